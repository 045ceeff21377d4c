#pragma once

// What the plug-in and its panel, two binaries, both need of a host: its features and
// options, and a wall no exception crosses.

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <optional>

namespace lv2
{
// A host written in C cannot take an exception: at an entry point a host calls, one
// becomes the entry point's own failure value.
template <typename Result, typename Call>
Result guarded (Result onFailure, Call&& call) noexcept
{
    try
    {
        return call();
    }
    catch (...)
    {
        return onFailure;
    }
}

template <typename Call>
void guarded (Call&& call) noexcept
{
    try
    {
        call();
    }
    catch (...)
    {
    }
}

// The data of a host feature, or null when the host does not offer it.
const void* findFeature (const LV2_Feature* const* features, const char* uri);

// An option's value, whatever numeric atom the host gives it in; nothing when there is
// no such option or it is not a number.
std::optional<double> numericOption (const LV2_Options_Option* options, const LV2_URID_Map&, const char* key);
// The same, from the options among a host's features.
std::optional<double> numericOption (const LV2_Feature* const* features, const char* key);
} // namespace lv2
