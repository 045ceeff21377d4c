#pragma once

#include "Paths.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

// The command line, parsed into plain values. Parsing only checks the form of
// the arguments; whether files exist or can be written is decided later.
namespace kem19render
{
// A number as the user typed it: messages quote the text, not the parsed value.
struct TypedNumber
{
    double value = 0.0;
    juce::String text;
};

struct Options
{
    Path inputPath;  // empty with --demo or without audio
    Path outputPath; // empty without audio
    bool demo = false;

    // Settings as typed; unset ones keep the plug-in's (or the state blob's) value.
    std::optional<TypedNumber> frequencyHz;
    std::optional<TypedNumber> boostDb;
    std::optional<TypedNumber> outputDb;
    bool bypass = false;

    int blockSize = 512;
    std::optional<int> bitsPerSample; // --bits
    bool floatSamples = false;        // --float
    bool resample = false;            // --resample
    std::optional<double> responseRate; // --rate

    Path stateInPath;
    Path stateOutPath;
    Path responsePngPath;
    Path responseCsvPath;

    bool showHelp = false;
    bool showVersion = false;

    bool rendersAudio() const { return ! outputPath.empty(); }
};

struct ParsedCommandLine
{
    Options options;
    std::string error; // empty when the command line is usable
};

// The arguments as the system passed them: bytes, file names in whatever encoding.
ParsedCommandLine parseCommandLine (const std::vector<std::string>& arguments);

juce::String usageText();

// Strict integer parsing: the whole text must be the number ("12abc", "" and " 1"
// are rejected), so a typo can never become a silent default. Numbers with a
// fraction go through parseDecimal.
std::optional<int> parseStrictInteger (const std::string& text);

constexpr int maxBlockSize = 65536;
} // namespace kem19render
