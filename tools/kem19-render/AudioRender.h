#pragma once

#include "Configuration.h"
#include "InputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <optional>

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
    juce::String formatName;           // the reader's ("WAV file", ...); empty for the demo
    juce::StringPairArray metadata;    // what the reader found besides the samples
    juce::StringArray commentsNotRead; // what it did not

    // Fills all of `block` with the frames starting at `startFrame`; false on a read error.
    std::function<bool (juce::AudioBuffer<float>& block, juce::int64 startFrame)> read;
};

// The file's real frames, read in large chunks whatever the block size.
AudioSource makeSource (InputFile& input, const juce::String& name);
AudioSource makeSource (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::String& name);

// The writer format for a file, chosen by its extension, or a failure naming
// the extensions that are supported.
juce::Result findOutputFormat (const juce::File& file, juce::AudioFormatManager& formats, juce::AudioFormat*& format);

// The samples to write: what the user asked for with --bits and --float, or else the
// input's own where the format's writer has them.
struct SampleFormat
{
    int bitsPerSample = 0;
    juce::String note; // why the input's own could not be kept, when it could not
};

struct SampleFormatRequest
{
    std::optional<int> bitsPerSample;
    bool floatingPoint = false;
};

juce::Result chooseSampleFormat (juce::AudioFormat& format, const AudioSource& source,
                                 const SampleFormatRequest& request, SampleFormat& chosen);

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
// With `resample`, a source at another rate than the processor's design rate is
// converted to it and back, and written at its own rate and length.
juce::Result renderToFile (const AudioSource& source, const Configuration& configuration, int blockSize,
                           const SampleFormatRequest& request, bool resample, const juce::File& outputFile,
                           juce::AudioFormatManager& formats, RenderSummary& summary);
} // namespace kem19render
