#pragma once

#include "Configuration.h"
#include "SoundFile.h"

#include <functional>
#include <optional>

// Rendering audio through the processor the way a host does: prepareToPlay at the
// source's rate, processBlock over fixed-size blocks, releaseResources.
namespace kem19render
{
// Where the samples come from: an audio file or the synthesised demo.
struct AudioSource
{
    std::string name; // for messages
    double sampleRate = 0.0;
    int channels = 0;
    std::optional<juce::int64> length; // when known
    // Up to `frames` interleaved frames; fewer only at the end.
    std::function<juce::int64 (double* interleaved, juce::int64 frames)> read;
};

AudioSource makeSource (AudioFileReader& reader, const std::string& name);
AudioSource makeSource (const juce::AudioBuffer<float>& buffer, double sampleRate, const std::string& name);

struct RenderSummary
{
    juce::int64 frames = 0;       // written
    bool prototypeActive = false; // false: the processor passed the audio through (not 48 kHz)
    juce::int64 nonFiniteInput = 0; // with --resample: input samples that were no numbers, rendered as silence
};

// Runs `source` through a processor set up by `configuration` into `writer`.
// With `resample`, a source at another rate than the processor's design rate is
// converted to it and back, and written at its own rate and length.
juce::Result render (const AudioSource& source, const Configuration& configuration, int blockSize, bool resample,
                     AudioFileWriter& writer, RenderSummary& summary);
} // namespace kem19render
