#include "Lv2Plugin.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include "SavedState.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

namespace lv2
{
namespace
{
std::mutex frameworkUsers;
int numFrameworkUsers = 0;
} // namespace

Plugin::FrameworkUse::FrameworkUse()
{
    const std::scoped_lock lock (frameworkUsers);
    ++numFrameworkUsers;
}

Plugin::FrameworkUse::~FrameworkUse()
{
    const std::scoped_lock lock (frameworkUsers);
    if (--numFrameworkUsers == 0)
        juce::DeletedAtShutdown::deleteAll();
}

Plugin::Plugin (double rate, const LV2_Feature* const* features)
    : processor (static_cast<TessalyAudioProcessor*> (
          juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_LV2).release())),
      map (static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map))),
      logFeature (static_cast<const LV2_Log_Log*> (findFeature (features, LV2_LOG__log))),
      sampleRate (rate)
{
    // Without a promise of a largest block a modest one is prepared; run slices longer ones.
    const auto promised = numericOption (features, LV2_BUF_SIZE__maxBlockLength).value_or (0.0);
    preparedBlockLength = promised >= 1.0 ? (int) std::min<double> (promised, largestPreparedBlock) : defaultBlockLength;

    if (map != nullptr && map->map != nullptr)
    {
        stateKeyUrid = map->map (map->handle, stateKey);
        atomString = map->map (map->handle, LV2_ATOM__String);
        logWarning = map->map (map->handle, LV2_LOG__Warning);
    }

    // Until run sees otherwise, a port holds its declared default.
    for (size_t i = 0; i < parameterPorts.size(); ++i)
    {
        parameters[i] = &parameterOf (*processor, parameterPorts[i].port);
        const auto& p = *parameters[i];
        seen[i] = p.convertFrom0to1 (p.getDefaultValue());
    }
    seen[enabled - firstControlPort] = 1.0f;

    // As long as the processor's own fades; a rate no host runs at must not overflow it.
    fadeLength = (int) juce::jlimit (1.0, 1.0e6, std::round (sampleRate * 0.01));

    scratch.setSize (numChannels, preparedBlockLength);
    dry.setSize (numChannels, preparedBlockLength);
    processor->setRateAndBufferSizeDetails (sampleRate, preparedBlockLength);
    processor->prepareToPlay (sampleRate, preparedBlockLength);
}

Plugin::~Plugin()
{
    processor->releaseResources();
}

float Plugin::valueInForce (uint32_t port) const
{
    if (port == active)
        return processor->prototypeActive.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
    if (port < firstControlPort || port >= enabled)
        return NAN;
    const auto& parameter = parameterOf (*processor, (Port) port);
    return parameter.convertFrom0to1 (parameter.getValue());
}

void Plugin::connect (uint32_t port, void* data)
{
    if (port < audioOut1)
        inputs[port - audioIn1] = static_cast<const float*> (data);
    else if (port < firstControlPort)
        outputs[port - audioOut1] = static_cast<float*> (data);
    else if (port < active)
        controls[port - firstControlPort] = static_cast<const float*> (data);
    else if (port == active)
        activeOut = static_cast<float*> (data);
}

void Plugin::activate()
{
    // A host activates after a deactivate to start afresh: no filter memory, no ramps.
    processor->prepareToPlay (sampleRate, preparedBlockLength);
    awaitingFirstRun = true;
}

void Plugin::deactivate()
{
    processor->releaseResources();
}

// Only a port the host has moved since the last block is news: a port left alone still
// holds what the host had before a state was restored. The
// parameter changes at once; its listeners hear of it later, off the audio thread.
void Plugin::followControlPorts()
{
    for (size_t i = 0; i < parameterPorts.size(); ++i)
    {
        if (controls[i] == nullptr)
            continue;
        const float value = *controls[i];
        const auto port = parameterPorts[i].port;
        // An infinite toggle is still plainly on or off; an infinite number means nothing.
        const bool meaningful = port == bypass ? ! std::isnan (value) : std::isfinite (value);
        if (! meaningful || value == seen[i])
            continue;
        seen[i] = value;

        auto& parameter = *parameters[i];
        const auto normalised = parameterValueFor (port, value, parameter);
        if (normalised != parameter.getValue())
        {
            parameter.setValue (normalised);
            unannounced.fetch_or (1u << i, std::memory_order_release);
        }
    }
}

void Plugin::announceParameterChanges()
{
    auto changed = unannounced.exchange (0, std::memory_order_acquire);
    for (size_t i = 0; changed != 0; ++i, changed >>= 1)
        if ((changed & 1u) != 0)
            parameters[i]->sendValueChangedMessageToListeners (parameters[i]->getValue());
}

// The host's word, followed on every block: it is never the panel's to overrule.
void Plugin::followHostSwitch()
{
    constexpr auto i = enabled - firstControlPort;
    if (controls[i] != nullptr && ! std::isnan (*controls[i]))
    {
        seen[i] = *controls[i];
        hostSwitchOn = isOn (*controls[i]);
    }
    if (awaitingFirstRun)
    {
        fadePosition = hostSwitchOn ? fadeLength : 0;
        awaitingFirstRun = false;
    }
    processor->hostSwitchedOff.store (! hostSwitchOn, std::memory_order_relaxed);
}

// The processed block (scratch) or the input (dry), cross-faded while the host's switch
// moves. At either end the output is exactly one of them, bit for bit.
void Plugin::writeOutput (uint32_t offset, uint32_t frames)
{
    const int direction = hostSwitchOn ? 1 : -1;
    const int target = hostSwitchOn ? fadeLength : 0;
    const auto fading = (uint32_t) std::min<int64_t> (frames, std::abs (target - fadePosition));

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* out = outputs[(size_t) ch];
        if (out == nullptr)
            continue;
        out += offset;
        const auto* wet = scratch.getReadPointer (ch);
        const auto* input = dry.getReadPointer (ch);

        for (uint32_t i = 0; i < fading; ++i)
        {
            const int position = fadePosition + direction * (int) (i + 1);
            out[i] = position == target ? (hostSwitchOn ? wet[i] : input[i])
                                        : input[i] + ((float) position / (float) fadeLength) * (wet[i] - input[i]);
        }
        std::copy_n ((hostSwitchOn ? wet : input) + fading, frames - fading, out + fading);
    }
    fadePosition += direction * (int) fading;
}

void Plugin::run (uint32_t frames)
{
    followControlPorts();
    followHostSwitch();

    // The processor takes every block, even an empty one, as it does in every format.
    uint32_t done = 0;
    do
    {
        const auto n = std::min<uint32_t> (frames - done, (uint32_t) preparedBlockLength);
        const bool needsDry = ! (hostSwitchOn && fadePosition == fadeLength);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            if (inputs[(size_t) ch] != nullptr)
                scratch.copyFrom (ch, 0, inputs[(size_t) ch] + done, (int) n);
            else
                scratch.clear (ch, 0, (int) n);
            if (needsDry)
                dry.copyFrom (ch, 0, scratch, ch, 0, (int) n);
        }

        juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), numChannels, (int) n);
        processor->processBlock (block, noMidi);
        writeOutput (done, n);
        done += n;
    } while (done < frames);

    if (activeOut != nullptr)
        *activeOut = processor->prototypeActive.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
}

void Plugin::log (const juce::String& message) const
{
    if (logFeature != nullptr && logFeature->printf != nullptr && logWarning != 0)
        logFeature->printf (logFeature->handle, logWarning, "kem19: %s\n", message.toRawUTF8());
}

LV2_State_Status Plugin::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    // A key the host could not map would be stored under nothing, and lost.
    if (stateKeyUrid == 0 || atomString == 0 || store == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;

    announceParameterChanges();
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    // As 0.2.0 stored it, so sessions saved by either version open in both.
    const auto text = block.toBase64Encoding();
    return store (handle, stateKeyUrid, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, atomString,
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// A session file is outside input: whatever it holds, nothing is allocated by a length
// it claims, and a state not restored says so and why.
LV2_State_Status Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    if (stateKeyUrid == 0 || atomString == 0 || retrieve == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;

    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const auto* data = static_cast<const char*> (retrieve (handle, stateKeyUrid, &size, &type, &flags));
    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != atomString)
    {
        log ("the saved state was not restored: it is not text");
        return LV2_STATE_ERR_BAD_TYPE;
    }

    // The value tree skips a value it believes a parameter already has.
    announceParameterChanges();
    const auto decoded = savedstate::decodeText (std::string_view (data, strnlen (data, size)));
    const auto refusal = decoded.bytes ? processor->restoreState (decoded.bytes->getData(), (int) decoded.bytes->getSize())
                                       : decoded.refusal;
    if (refusal.isNotEmpty())
    {
        log ("the saved state was not restored: " + refusal);
        return LV2_STATE_ERR_UNKNOWN;
    }
    restoreCount.fetch_add (1, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}
} // namespace lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    using lv2::guarded;
    using lv2::Plugin;
    static const LV2_State_Interface stateInterface {
        [] (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
            const LV2_Feature* const*) noexcept
        { return guarded (LV2_STATE_ERR_UNKNOWN, [&] { return static_cast<Plugin*> (instance)->save (store, handle); }); },
        [] (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
            const LV2_Feature* const*) noexcept
        { return guarded (LV2_STATE_ERR_UNKNOWN, [&] { return static_cast<Plugin*> (instance)->restore (retrieve, handle); }); },
    };

    static const lv2::InstanceView instanceView {
        [] (LV2_Handle instance) noexcept { return static_cast<Plugin*> (instance)->getRestoreCount(); },
        [] (LV2_Handle instance, uint32_t port) noexcept
        { return guarded (NAN, [&] { return static_cast<Plugin*> (instance)->valueInForce (port); }); },
    };

    static const LV2_Descriptor descriptor {
        lv2::pluginUri,
        [] (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features) noexcept -> LV2_Handle
        {
            return guarded<LV2_Handle> (nullptr, [&]() -> LV2_Handle
                                        { return sampleRate > 0.0 ? new Plugin (sampleRate, features) : nullptr; });
        },
        [] (LV2_Handle instance, uint32_t port, void* data) noexcept { static_cast<Plugin*> (instance)->connect (port, data); },
        [] (LV2_Handle instance) noexcept { guarded ([&] { static_cast<Plugin*> (instance)->activate(); }); },
        [] (LV2_Handle instance, uint32_t frames) noexcept { guarded ([&] { static_cast<Plugin*> (instance)->run (frames); }); },
        [] (LV2_Handle instance) noexcept { guarded ([&] { static_cast<Plugin*> (instance)->deactivate(); }); },
        [] (LV2_Handle instance) noexcept { guarded ([&] { delete static_cast<Plugin*> (instance); }); },
        [] (const char* uri) noexcept -> const void*
        {
            if (uri == nullptr)
                return nullptr;
            if (std::strcmp (uri, LV2_STATE__interface) == 0)
                return &stateInterface;
            return std::strcmp (uri, lv2::instanceViewUri) == 0 ? &instanceView : nullptr;
        },
    };
    return index == 0 ? &descriptor : nullptr;
}
