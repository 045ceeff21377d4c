#pragma once

#include "Configuration.h"
#include "InputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

// Rendering audio through the processor the way a host does: prepareToPlay at
// the source's rate, processBlock over fixed-size blocks, releaseResources.
namespace kem19render
{
// Where the samples come from: an audio file or the synthesised demo.
struct AudioSource
{
    juce::String name; // for messages
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 lengthInFrames = 0;
    int bitsPerSample = 32;
    bool isFloatingPoint = true;

    // Fills all of `block` with the frames starting at `startFrame`; false on a read error.
    std::function<bool (juce::AudioBuffer<float>& block, juce::int64 startFrame)> read;
};

// The file's real frames, read in large chunks whatever the block size.
AudioSource makeSource (InputFile& input, const juce::String& name);
AudioSource makeSource (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::String& name);

// The writer format for a file, chosen by its extension, or a failure naming
// the extensions that are supported.
juce::Result findOutputFormat (const juce::File& file, juce::AudioFormatManager& formats, juce::AudioFormat*& format);

struct RenderSummary
{
    juce::String formatName; // "WAV file", "FLAC file", ...
    bool lossy = false;      // Ogg Vorbis: bit depth means nothing
    int bitsPerSample = 0;
    bool floatingPoint = false;
    float peak = 0.0f;            // largest finite output magnitude before an integer file's limits
    juce::int64 nonFiniteSamples = 0; // NaN or infinite output samples written to an integer file
    bool prototypeActive = false; // false: the processor passed the audio through (not 48 kHz)
};

// Runs `source` through a processor set up by `configuration` and writes the
// result to `outputFile` (safely: temporary file, then rename).
juce::Result renderToFile (const AudioSource& source, const Configuration& configuration, int blockSize,
                           const juce::File& outputFile, juce::AudioFormatManager& formats, RenderSummary& summary);
} // namespace kem19render
