#include "CommandLine.h"
#include "Decimal.h"
#include "SoundFile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace kem19render
{
namespace
{
// Each option either sets something and returns an empty string, or returns
// the complaint about its value.
using Apply = std::function<std::string (Options&, const std::string& value)>;

struct OptionDef
{
    const char* name;
    bool takesValue;
    Apply apply;
};

std::string setNumber (std::optional<TypedNumber>& target, const char* name, const std::string& value)
{
    if (auto number = parseDecimal (value))
    {
        target = TypedNumber { *number, juce::String (value) };
        return {};
    }
    return std::string (name) + ": '" + value + "' is not a number";
}

std::string setPath (Path& target, const char* name, const std::string& value)
{
    if (value.empty())
        return std::string (name) + ": the file name is empty";
    target = value;
    return {};
}

std::string setBlockSize (Options& options, const std::string& value)
{
    auto size = parseStrictInteger (value);
    if (! size || *size < 1 || *size > maxBlockSize)
        return "--block-size: '" + value + "' is not a whole number from 1 to " + std::to_string (maxBlockSize);
    options.blockSize = *size;
    return {};
}

std::string setBits (Options& options, const std::string& value)
{
    auto bits = parseStrictInteger (value);
    if (! bits || (*bits != 8 && *bits != 16 && *bits != 24 && *bits != 32))
        return "--bits: '" + value + "' is not 8, 16, 24 or 32";
    options.bitsPerSample = *bits;
    return {};
}

std::string setResponseRate (Options& options, const std::string& value)
{
    auto rate = parseDecimal (value);
    if (! rate || *rate < 8000.0 || *rate > 768000.0)
        return "--rate: '" + value + "' is not a sample rate from 8000 to 768000 Hz";
    options.responseRate = *rate;
    return {};
}

const std::vector<OptionDef>& optionTable()
{
    using V = const std::string&;
    static const std::vector<OptionDef> table {
        { "--frequency", true, [] (Options& o, V v) { return setNumber (o.frequencyHz, "--frequency", v); } },
        { "--boost", true, [] (Options& o, V v) { return setNumber (o.boostDb, "--boost", v); } },
        { "--output", true, [] (Options& o, V v) { return setNumber (o.outputDb, "--output", v); } },
        { "--bypass", false, [] (Options& o, V) { o.bypass = true; return std::string(); } },
        { "--block-size", true, setBlockSize },
        { "--bits", true, setBits },
        { "--float", false, [] (Options& o, V) { o.floatSamples = true; return std::string(); } },
        { "--resample", false, [] (Options& o, V) { o.resample = true; return std::string(); } },
        { "--rate", true, setResponseRate },
        { "--state", true, [] (Options& o, V v) { return setPath (o.stateInPath, "--state", v); } },
        { "--save-state", true, [] (Options& o, V v) { return setPath (o.stateOutPath, "--save-state", v); } },
        { "--response", true, [] (Options& o, V v) { return setPath (o.responsePngPath, "--response", v); } },
        { "--response-csv", true, [] (Options& o, V v) { return setPath (o.responseCsvPath, "--response-csv", v); } },
        { "--demo", false, [] (Options& o, V) { o.demo = true; return std::string(); } },
        { "--version", false, [] (Options& o, V) { o.showVersion = true; return std::string(); } },
    };
    return table;
}

const OptionDef* findOption (const std::string& name)
{
    for (const auto& option : optionTable())
        if (name == option.name)
            return &option;
    return nullptr;
}

bool isHelpRequest (const std::vector<std::string>& arguments)
{
    for (const auto& argument : arguments)
    {
        if (argument == "--")
            return false;
        if (argument == "-h" || argument == "--help")
            return true;
    }
    return false;
}

bool looksLikeOption (const std::string& argument)
{
    return argument.size() > 1 && argument[0] == '-';
}

// Decides what the file arguments mean once all options are known.
std::string assignFiles (Options& options, const std::vector<std::string>& files)
{
    // An empty argument is usually an unset shell variable: never a file to read or replace.
    const bool demoOrNoInput = options.demo || files.size() < 2;
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].empty())
            return std::string (i == 0 && ! demoOrNoInput ? "IN" : "OUT") + " is an empty file name";

    if (options.demo)
    {
        if (files.size() != 1)
            return "--demo takes exactly one file, OUT (got " + std::to_string (files.size()) + ")";
        if (files[0] == "-")
            return "writing audio to standard output ('-') is not supported; give OUT as a file";
        options.outputPath = files[0];
        return {};
    }

    switch (files.size())
    {
        case 0:
            if (options.responsePngPath.empty() && options.responseCsvPath.empty() && options.stateOutPath.empty())
                return "nothing to do: give IN and OUT, or --demo OUT, --response, --response-csv or --save-state (see --help)";
            return {};
        case 1:
            return "missing OUT: give an input and an output file, e.g. kem19-render in.wav out.wav";
        case 2:
            if (files[0] == "-")
                return "reading audio from standard input ('-') is not supported; give IN as a file";
            if (files[1] == "-")
                return "writing audio to standard output ('-') is not supported; give OUT as a file";
            options.inputPath = files[0];
            options.outputPath = files[1];
            return {};
        default:
            return "too many file arguments (" + std::to_string (files.size()) + "); expected IN OUT";
    }
}
// "x.wav/" names a directory to the system; writing "x.wav" instead would be a guess.
std::string checkOutputNames (const Options& options)
{
    const std::pair<const char*, const Path*> outputs[] = {
        { "OUT", &options.outputPath },
        { "--save-state", &options.stateOutPath },
        { "--response", &options.responsePngPath },
        { "--response-csv", &options.responseCsvPath },
    };
    for (const auto& [label, path] : outputs)
        if (! path->empty() && path->back() == '/')
            return std::string (label) + " '" + *path + "' ends in '/', which names a directory; give a file name";
    return {};
}
} // namespace

std::optional<int> parseStrictInteger (const std::string& s)
{
    if (s.empty() || ! (std::isdigit (static_cast<unsigned char> (s.front())) || s.front() == '-' || s.front() == '+'))
        return std::nullopt;

    errno = 0;
    char* end = nullptr;
    const long value = std::strtol (s.c_str(), &end, 10);
    if (end != s.c_str() + s.size() || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int> (value);
}

ParsedCommandLine parseCommandLine (const std::vector<std::string>& arguments)
{
    ParsedCommandLine result;
    auto& options = result.options;

    // --help wins over everything else, even over mistakes elsewhere on the line.
    if (isHelpRequest (arguments))
    {
        options.showHelp = true;
        return result;
    }

    std::vector<std::string> files;
    bool optionsEnded = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (optionsEnded || ! looksLikeOption (argument))
        {
            files.push_back (argument);
            continue;
        }
        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Both "--boost 6" and "--boost=6" are accepted.
        const bool hasInlineValue = argument.rfind ("--", 0) == 0 && argument.find ('=') != std::string::npos;
        const auto name = hasInlineValue ? argument.substr (0, argument.find ('=')) : argument;
        const auto* option = findOption (name);

        if (option == nullptr)
        {
            result.error = "unknown option '" + name + "' (see --help)";
            return result;
        }

        std::string value;
        if (option->takesValue)
        {
            if (hasInlineValue)
                value = argument.substr (argument.find ('=') + 1);
            else if (i + 1 < arguments.size())
                value = arguments[++i]; // taken as is, so "--output -6" works
            else
            {
                result.error = name + " needs a value (see --help)";
                return result;
            }
        }
        else if (hasInlineValue)
        {
            result.error = name + " takes no value";
            return result;
        }

        if (auto complaint = option->apply (options, value); ! complaint.empty())
        {
            result.error = complaint;
            return result;
        }
    }

    if (options.showVersion)
        return result;

    result.error = assignFiles (options, files);
    if (result.error.empty())
        result.error = checkOutputNames (options);
    return result;
}

namespace
{
// A comma- or space-separated list, broken into lines indented by `indent`.
std::string wrapped (const std::string& list, int indent)
{
    const auto width = 78 - (size_t) indent;
    std::string text, line;
    for (const auto& word : juce::StringArray::fromTokens (list, " ", ""))
    {
        if (! line.empty() && line.size() + 1 + (size_t) word.length() > width)
        {
            text += line + "\n" + std::string ((size_t) indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word.toStdString();
    }
    return text + line;
}
} // namespace

juce::String usageText()
{
    return R"(kem19-render - run audio through the kem19 bass shaper offline

Usage:
  kem19-render IN OUT [options]      render an audio file
  kem19-render --demo OUT [options]  render the built-in bass demo
  kem19-render [options] --response PNG | --response-csv CSV | --save-state BLOB
                                     no audio: plot, tabulate or save the settings

The audio runs through TessalyAudioProcessor, the same processor code that
hosts load, in blocks as a host would call it.

Settings (the plug-in's parameters; a value outside the range is clamped as
the plug-in clamps it, with a warning):
  --frequency HZ      frequency, 60 to 180 Hz (default 60)
  --boost DB          boost, 0 to 10 dB (default 0)
  --output DB         output level, -10 to +10 dB (default 0)
  --bypass            bypass on: the audio passes unchanged
  --state BLOB        load a saved-state blob first, as a host restores a
                      project; the options above then override it. A missing
                      file, or one the plug-in would ignore, is an error; a
                      parameter the blob lacks or holds out of range is named
                      in a warning.

Audio (files are read and written with libsndfile):
  IN                  any file libsndfile reads, recognised by its content
                      whatever its name, in any encoding it decodes there
                      (PCM, float, A-law, mu-law, ADPCM, GSM, DWVW, ALAC,
                      Vorbis, Opus, MPEG); mono or stereo; a regular file,
                      not a pipe or standard input. The formats:
                      )" + wrapped (readableFormats(), 22) + R"(.
                      A damaged file is refused with libsndfile's reason;
                      one that holds less audio than its header says, or
                      shrinks while read, renders what it holds (exit 3)
  OUT                 format from the extension:
                      )" + wrapped (outputExtensions(), 22) + R"(;
                      same sample rate and channels as IN; IN's format where
                      it shares the extension (RF64, WAVEX, AIFF-C, MAT5 stay
                      what they are) and IN's encoding where OUT holds it,
                      else the nearest OUT holds, with a warning; a WAV that
                      would pass 4 GiB is written as RF64, with a note; an
                      OUT that cannot hold the audio (an AIFF over 4 GiB, a
                      rate or channel count the format refuses) is refused
                      before rendering. IN's metadata (strings, broadcast
                      info, cue points, loops and instrument, iXML, AIFF
                      markers) goes into every OUT that holds it, with a
                      warning naming any item OUT does not hold
  --bits N            integer samples of N bits (8, 16, 24, 32) in OUT
  --float             32-bit float samples in OUT
  --resample          IN not at 48 kHz: convert it to 48 kHz (libsoxr, very
                      high quality), shape it, and convert it back; OUT keeps
                      IN's rate and length. Without it such a file passes
                      through unchanged, as in the plug-in
  --block-size N      frames per processBlock call, 1 to 65536 (default 512)
  --demo              instead of IN, synthesise 8 s of 48 kHz stereo bass
                      line with kick drum; unless set by options or --state
                      it renders with frequency 100 Hz and boost 10 dB

Other outputs (each works with or without audio):
  --response PNG      plot the magnitude response of the settings, 20 Hz to
                      20 kHz, measured through the processor at 48 kHz
  --response-csv CSV  the same measurement as "frequency_hz,gain_db" rows,
                      48 points per octave
  --rate HZ           measure the response of a render with --resample of a
                      file at HZ instead (up to 20 kHz or just below HZ / 2)
  --save-state BLOB   write the settings as the plug-in's saved-state blob
                      (for these three, "-" is standard output)

  -h, --help          this text
  --version           the version

kem19 is a 48 kHz prototype: at any other sample rate the plug-in passes the
audio through unchanged and its panel says "48 kHz REQUIRED / DRY SAFE MODE";
this tool does the same and warns. Samples that are not numbers (NaN,
infinity) are named in a warning; with --resample they are silenced first.

All or nothing: every output of a run is prepared in full, then all are put
in place together; if any fails, none replaces anything. A file is written
to an unnamed file beside it and renamed over the old one only when complete,
so a failed or killed run never leaves a partial file; a replaced file keeps
its permissions, owner and group. A destination the user may not write is
refused, as a shell redirection would refuse it. A symbolic link is followed
where the kernel would follow it for an open (in a sticky world-writable
directory such as /tmp, only the user's own or the directory owner's). A
destination that is not a file (a device such as /dev/null, a FIFO, standard
output under any name: -, /dev/stdout, /dev/fd/1) is written, never replaced
or truncated. Names are bytes: any name Linux allows is an output. A progress
bar appears on stderr for audio longer than 5 s when stderr is a terminal.

Exit status: 0 done; 1 the work failed (a file, a format, a write) and
nothing was written; 2 the command line could not be parsed; 3 done, but the
input held less audio than its header claimed (a truncated or damaged file,
or one that shrank while read): only the audio it really holds was rendered,
with a warning.

Examples:
  kem19-render bass.wav shaped.wav --frequency 90 --boost 8
  kem19-render --demo demo.flac --response demo.png
  kem19-render --boost 10 --frequency 100 --response r.png --response-csv r.csv
)";
}
} // namespace kem19render
