#include "Lv2Plugin.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lv2
{
const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

namespace
{
template <typename Number>
double read (const void* data)
{
    Number n;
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

    for (const auto* o = options; o != nullptr && (o->key != 0 || o->value != nullptr); ++o)
    {
        if (o->key != wanted || o->value == nullptr)
            continue;
        // Hosts disagree on the type: an atom:Int is 4 bytes by the book, 8 in some hosts.
        if ((o->type == atomInt || o->type == atomLong) && o->size == sizeof (int32_t))
            return read<int32_t> (o->value);
        if ((o->type == atomInt || o->type == atomLong) && o->size == sizeof (int64_t))
            return read<int64_t> (o->value);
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
    if (map == nullptr || options == nullptr)
        return std::nullopt;
    return numericOption (options, *map, key);
}

Plugin::Plugin (double rate, const LV2_Feature* const* features)
    : processor (static_cast<TessalyAudioProcessor*> (
          juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_LV2).release())),
      map (static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map))),
      sampleRate (rate)
{
    // Without a promise of a largest block a modest one is prepared; run slices longer ones.
    const auto promised = numericOption (features, LV2_BUF_SIZE__maxBlockLength).value_or (0.0);
    preparedBlockLength = promised >= 1.0 ? (int) std::min<double> (promised, largestPreparedBlock) : defaultBlockLength;

    if (map != nullptr)
    {
        stateKeyUrid = map->map (map->handle, stateKey);
        atomString = map->map (map->handle, LV2_ATOM__String);
    }

    for (uint32_t i = 0; i < numControlPorts; ++i)
    {
        const auto port = (Port) (firstControlPort + i);
        parameters[i] = &parameterOf (port);
        // Until run sees otherwise, a port holds its declared default.
        const auto& p = *parameters[i];
        const auto defaultValue = p.convertFrom0to1 (p.getDefaultValue());
        seen[i].store (port == enabled ? (defaultValue > 0.5f ? 0.0f : 1.0f) : defaultValue);
    }

    scratch.setSize (numChannels, preparedBlockLength);
    processor->setRateAndBufferSizeDetails (sampleRate, preparedBlockLength);
    processor->prepareToPlay (sampleRate, preparedBlockLength);
}

Plugin::~Plugin()
{
    processor->releaseResources();
}

juce::RangedAudioParameter& Plugin::parameterOf (Port port)
{
    const auto id = port == enabled ? ParamIDs::bypass : parameterPorts[port - firstControlPort].parameterID;
    return *processor->parameters.getParameter (id);
}

float Plugin::parameterValueFor (Port port, float portValue, const juce::RangedAudioParameter& parameter)
{
    // LV2 switches are on above zero.
    if (port == enabled)
        return portValue > 0.0f ? 0.0f : 1.0f;
    if (port == bypass)
        return portValue > 0.0f ? 1.0f : 0.0f;
    return parameter.convertTo0to1 (portValue);
}

void Plugin::connect (uint32_t port, void* data)
{
    if (port < audioOut1)
        inputs[port - audioIn1] = static_cast<const float*> (data);
    else if (port < firstControlPort)
        outputs[port - audioOut1] = static_cast<float*> (data);
    else if (port < numPorts)
        controls[port - firstControlPort] = static_cast<const float*> (data);
}

void Plugin::activate()
{
    // A host activates after a deactivate to start afresh: no filter memory, no ramps.
    processor->prepareToPlay (sampleRate, preparedBlockLength);
}

void Plugin::deactivate()
{
    processor->releaseResources();
}

// Only a port the host has moved since the last block is news: a port left alone still
// holds what the host had before a state was restored or the panel moved a knob.
void Plugin::followControlPorts()
{
    for (uint32_t i = 0; i < numControlPorts; ++i)
    {
        if (controls[i] == nullptr)
            continue;
        const float value = *controls[i];
        if (! std::isfinite (value) || value == seen[i].load (std::memory_order_relaxed))
            continue;
        seen[i].store (value, std::memory_order_relaxed);

        auto& parameter = *parameters[i];
        const auto normalised = parameterValueFor ((Port) (firstControlPort + i), value, parameter);
        if (normalised != parameter.getValue())
            parameter.setValueNotifyingHost (normalised);
    }
}

void Plugin::run (uint32_t frames)
{
    runCount.fetch_add (1, std::memory_order_relaxed);
    followControlPorts();

    // The processor takes every block, even an empty one, as it does in every format.
    uint32_t done = 0;
    do
    {
        const auto n = std::min<uint32_t> (frames - done, (uint32_t) preparedBlockLength);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            if (inputs[(size_t) ch] != nullptr)
                scratch.copyFrom (ch, 0, inputs[(size_t) ch] + done, (int) n);
            else
                scratch.clear (ch, 0, (int) n);
        }

        juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), numChannels, (int) n);
        processor->processBlock (block, noMidi);

        for (int ch = 0; ch < numChannels; ++ch)
            if (auto* out = outputs[(size_t) ch])
                std::copy_n (scratch.getReadPointer (ch), n, out + done);
        done += n;
    } while (done < frames);
}

LV2_State_Status Plugin::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    if (map == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    // As 0.2.0 stored it, so sessions saved by either version open in both.
    const auto text = block.toBase64Encoding();
    return store (handle, stateKeyUrid, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, atomString,
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    if (map == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;

    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const auto* data = static_cast<const char*> (retrieve (handle, stateKeyUrid, &size, &type, &flags));
    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != atomString)
        return LV2_STATE_ERR_BAD_TYPE;

    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (juce::String::fromUTF8 (data, (int) strnlen (data, size))))
        return LV2_STATE_ERR_UNKNOWN;
    processor->setStateInformation (block.getData(), (int) block.getSize());
    return LV2_STATE_SUCCESS;
}
} // namespace lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    using lv2::Plugin;
    static const LV2_State_Interface stateInterface {
        [] (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
            const LV2_Feature* const*) { return static_cast<Plugin*> (instance)->save (store, handle); },
        [] (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
            const LV2_Feature* const*) { return static_cast<Plugin*> (instance)->restore (retrieve, handle); },
    };

    static const LV2_Descriptor descriptor {
        lv2::pluginUri,
        [] (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features) -> LV2_Handle
        {
            if (! (sampleRate > 0.0))
                return nullptr;
            return new Plugin (sampleRate, features);
        },
        [] (LV2_Handle instance, uint32_t port, void* data) { static_cast<Plugin*> (instance)->connect (port, data); },
        [] (LV2_Handle instance) { static_cast<Plugin*> (instance)->activate(); },
        [] (LV2_Handle instance, uint32_t frames) { static_cast<Plugin*> (instance)->run (frames); },
        [] (LV2_Handle instance) { static_cast<Plugin*> (instance)->deactivate(); },
        [] (LV2_Handle instance) { delete static_cast<Plugin*> (instance); },
        [] (const char* uri) -> const void*
        { return std::strcmp (uri, LV2_STATE__interface) == 0 ? &stateInterface : nullptr; },
    };
    return index == 0 ? &descriptor : nullptr;
}
