/*
 * Finds host features by URI and reads one numeric option as a double, whatever numeric atom type
 * and size the host gives it. The feature-list overload first finds the URID map and options
 * features, then passes both to the options-list overload, which maps each atom type URI once
 * before scanning.
 */
#include "Lv2Features.h"

#include <lv2/atom/atom.h>

#include <cstdint>
#include <cstring>

namespace lv2
{
const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    // A null list or the null terminator ends the scan, entries without a URI are skipped, and the
    // first match wins.
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

namespace
{
template <typename Number>
double read (const void* data)
{
    Number n;
    // Copying avoids assuming the host's value pointer is aligned for the type.
    std::memcpy (&n, data, sizeof n);
    return (double) n;
}
} // namespace

std::optional<double> numericOption (const LV2_Options_Option* options, const LV2_URID_Map& map, const char* key)
{
    const auto urid = [&map] (const char* uri) { return map.map (map.handle, uri); };
    const auto wanted = urid (key);
    const auto atomInt = urid (LV2_ATOM__Int), atomLong = urid (LV2_ATOM__Long);
    const auto atomFloat = urid (LV2_ATOM__Float), atomDouble = urid (LV2_ATOM__Double);

    // An entry with key 0 and a null value ends the array.
    for (const auto* o = options; o != nullptr && (o->key != 0 || o->value != nullptr); ++o)
    {
        if (o->key != wanted || o->value == nullptr)
            continue;
        // Hosts disagree on the type: an atom:Int is 4 bytes by the book, 8 in some hosts.
        if ((o->type == atomInt || o->type == atomLong) && o->size == sizeof (int32_t))
            return read<int32_t> (o->value);
        // For example, 48000 stored in 8 bytes under either integer type reads as 48000.0.
        if ((o->type == atomInt || o->type == atomLong) && o->size == sizeof (int64_t))
            return read<int64_t> (o->value);
        // A type whose size does not match falls through, and the scan goes on to any later entry
        // with the same key.
        if (o->type == atomFloat && o->size == sizeof (float))
            return read<float> (o->value);
        if (o->type == atomDouble && o->size == sizeof (double))
            return read<double> (o->value);
    }
    return std::nullopt;
}

std::optional<double> numericOption (const LV2_Feature* const* features, const char* key)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));
    // Without either feature no option can be read.
    if (map == nullptr || options == nullptr)
        return std::nullopt;
    return numericOption (options, *map, key);
}
} // namespace lv2
