#pragma once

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
    juce::String stateBlobName; // for the warning when the blob is ignored
    std::optional<double> frequencyHz;
    std::optional<double> boostDb;
    std::optional<double> outputDb;
    bool bypass = false;
};

// Applies the configuration and returns what deserves a warning (an ignored
// blob, clamped values). Applying it twice to fresh processors gives the same
// parameter values and the same warnings.
juce::StringArray applyConfiguration (TessalyAudioProcessor& processor, const Configuration& configuration);

// "frequency 100.0 Hz, boost 10.00 dB, output 0.00 dB, bypass off", in the
// parameters' own text as a host would show it.
juce::String describeSettings (const TessalyAudioProcessor& processor);

// The same checks setStateInformation makes, so the tool can say
// that a blob was ignored, which the plug-in itself never reports.
bool processorWouldAcceptState (const TessalyAudioProcessor& processor, const juce::MemoryBlock& blob);
} // namespace kem19render
