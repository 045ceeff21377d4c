#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Opening an input file by what it holds, not by its name, and never trusting
// the length its header claims: a half-copied file renders what it really holds.
namespace kem19render
{
// What a file's own bytes say it is, read without trusting the sizes they claim.
struct FileKind
{
    juce::String container; // "WAV", "RF64", "AIFF", "AIFF-C", "FLAC", "Ogg"; empty when unknown
    juce::String encoding;  // for WAV and AIFF: "16-bit PCM", "32-bit float", "µ-law", ...
    bool decodable = true;  // false for an encoding JUCE's readers do not take
    int channels = 0;       // from the header, as stored (JUCE reads 16-bit counts as signed)

    // Uncompressed containers: where the samples start and how many whole frames follow.
    juce::int64 dataStart = -1;
    juce::int64 framesPresent = -1; // -1 where only decoding can tell

    juce::String describe() const; // "WAV, µ-law encoding"
};

FileKind identifyFile (const juce::File& file);

struct InputFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    FileKind kind;
    juce::int64 claimedFrames = 0; // what the header says
    juce::int64 frames = 0;        // what the file really holds, and what is rendered
    // FLAC and Ogg comments the format's reader does not report (it cannot carry them either).
    juce::StringArray commentsNotRead;
    bool truncated() const { return frames < claimedFrames; }
};

// Checks and opens an input: a regular readable file that one of the formats
// decodes, mono or stereo, with its real length.
juce::Result openInputFile (const juce::File& file, juce::AudioFormatManager& formats, InputFile& input);

// "input is truncated: header says 11184.8 s, file holds 4.0 s; rendered 4.0 s"
juce::String describeTruncation (const InputFile& input);
} // namespace kem19render
