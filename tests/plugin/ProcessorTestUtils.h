/*
 * Helpers the plug-in tests share: they reach a processor's parameters by ID, set them in plain
 * units as a host would, read the raw value, compare buffers exactly and run one block with an
 * empty MIDI buffer.
 */
#pragma once

#include "Audio.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace testutils
{
using testsupport::noise;

// Throws instead of returning null, so a mistyped ID fails the test with its name rather than
// crashing on a null reference.
inline juce::RangedAudioParameter& param (TessalyAudioProcessor& p, const char* id)
{
    auto* parameter = p.parameters.getParameter (id);
    if (parameter == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *parameter;
}

// Sets a parameter in its own units, the way a host or the editor would.
inline void setPlain (TessalyAudioProcessor& p, const char* id, float value)
{
    auto& parameter = param (p, id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

inline float raw (TessalyAudioProcessor& p, const char* id)
{
    // The returned pointer is used unchecked, so the ID must exist.
    return p.parameters.getRawParameterValue (id)->load();
}

// Exact float comparison over the first numChannels channels, counting samples from a; b must have
// at least that many channels and samples.
inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int numChannels)
{
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}

inline void process (TessalyAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
} // namespace testutils
