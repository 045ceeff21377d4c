#pragma once

#include "CommandLine.h"
#include "PluginProcessor.h"

#include <optional>

// The settings a run applies to every processor it makes (the one that renders
// the audio, the one that measures the response, the one whose state is saved),
// always the same way: state blob first, then the explicit options, each set
// through the processor's own parameters so that they snap and clamp exactly as
// a host's automation would.
namespace kem19render
{
struct Configuration
{
    std::optional<juce::MemoryBlock> stateBlob;
    juce::String stateBlobName; // for messages about the blob
    std::optional<TypedNumber> frequencyHz;
    std::optional<TypedNumber> boostDb;
    std::optional<TypedNumber> outputDb;
    bool bypass = false;
};

// A blob the plug-in would ignore fails here, with the reason: whoever names a
// preset wants it applied, not silently replaced by the defaults.
juce::Result checkStateBlob (const TessalyAudioProcessor& processor, const Configuration& configuration);

// Applies the configuration and returns what deserves a warning (a preset that
// leaves a parameter unset or out of range, clamped values). Applying it twice
// to fresh processors gives the same parameter values and the same warnings.
juce::StringArray applyConfiguration (TessalyAudioProcessor& processor, const Configuration& configuration);

// "frequency 100.0 Hz, boost 10.00 dB, output 0.00 dB, bypass off", in the
// parameters' own text as a host would show it.
juce::String describeSettings (const TessalyAudioProcessor& processor);
} // namespace kem19render
