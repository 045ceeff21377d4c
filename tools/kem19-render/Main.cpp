// kem19-render: the kem19 plug-in's processor, driven from the command line.
//
// main() only parses and sets up JUCE; run() checks everything that can be
// checked before any output is written (paths, formats, input, state blob),
// then prepares every output and puts them in place together.

#include "AudioRender.h"
#include "CommandLine.h"
#include "Configuration.h"
#include "DemoSignal.h"
#include "Diagnostics.h"
#include "Outputs.h"
#include "Response.h"
#include "SavedState.h"
#include "SoundFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <iostream>
#include <sys/stat.h>

namespace kem19render
{
namespace
{
// The files of one run, as given; empty where the option was not given.
struct Files
{
    Path input, output, stateIn, stateOut, responsePng, responseCsv;
};

// What a name stands for, for telling names apart: standard output under its own name.
Path comparable (const Path& name)
{
    return isStandardOutputName (name) ? Path ("/dev/stdout") : absolutePath (name);
}

bool isCharacterDevice (const Path& path)
{
    struct stat info {};
    return ::stat (path.c_str(), &info) == 0 && S_ISCHR (info.st_mode);
}

// Outputs must be writable places, distinct from each other and from every file the
// run reads, so that no run can overwrite its own source or write two things to one file.
juce::Result checkOutputPaths (const Files& files)
{
    const std::pair<const char*, Path> outputs[] = {
        { "OUT", files.output },
        { "--save-state", files.stateOut },
        { "--response", files.responsePng },
        { "--response-csv", files.responseCsv },
    };
    const std::pair<const char*, Path> sources[] = {
        { "the input", files.input },
        { "--state", files.stateIn },
    };

    for (size_t i = 0; i < std::size (outputs); ++i)
    {
        const auto& [label, name] = outputs[i];
        if (name.empty())
            continue;
        const auto path = comparable (name);

        struct stat info {};
        if (::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            return juce::Result::fail (std::string (label) + " is a directory: " + path);
        if (! isStandardOutputName (name) && ::stat (directoryOf (path).c_str(), &info) != 0)
            return juce::Result::fail ("cannot write " + path + ": the directory " + directoryOf (path) + " does not exist");

        for (const auto& [source, sourceName] : sources)
            if (! sourceName.empty() && isSameFile (absolutePath (sourceName), path))
                return juce::Result::fail (std::string (label) + " is the same file as " + source + " ("
                                           + absolutePath (sourceName) + "); choose another output file");

        // Two outputs into one file would leave only the last; into /dev/null, nothing is lost.
        for (size_t j = 0; j < i; ++j)
            if (! outputs[j].second.empty() && isSameFile (comparable (outputs[j].second), path) && ! isCharacterDevice (path))
                return juce::Result::fail (std::string (outputs[j].first) + " and " + label + " name the same file: " + path);
    }
    return juce::Result::ok();
}

juce::Result loadStateBlob (const Path& name, Configuration& configuration)
{
    const auto path = absolutePath (name);
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
        return juce::Result::fail ("state blob not found: " + path);
    if (! S_ISREG (info.st_mode))
        return juce::Result::fail ("state blob " + path + " is not a regular file");
    // A damaged or wrong file must not be read whole into memory just to be refused.
    if (info.st_size > (juce::int64) savedstate::maxStateBytes)
        return juce::Result::fail ("state blob " + path + " is " + std::to_string ((long long) info.st_size)
                                   + " bytes; a saved state is at most 1 MiB, so this is not one");

    std::string bytes;
    if (auto* f = std::fopen (path.c_str(), "rb"))
    {
        char chunk[4096];
        for (size_t n; (n = std::fread (chunk, 1, sizeof chunk, f)) > 0;)
            bytes.append (chunk, n);
        const bool failed = std::ferror (f) != 0;
        std::fclose (f);
        if (failed)
            return juce::Result::fail ("cannot read state blob " + path);
    }
    else
    {
        return juce::Result::fail ("cannot read state blob " + path + ": " + describeError (errno));
    }

    configuration.stateBlob = juce::MemoryBlock (bytes.data(), bytes.size());
    configuration.stateBlobName = juce::String (path);
    return juce::Result::ok();
}

Configuration makeConfiguration (const Options& options)
{
    Configuration configuration;
    configuration.frequencyHz = options.frequencyHz;
    configuration.boostDb = options.boostDb;
    configuration.outputDb = options.outputDb;
    configuration.bypass = options.bypass;

    // The demo should show what kem19 does, so it is not rendered at the
    // plug-in's neutral defaults; a state blob or explicit options still win.
    if (options.demo && options.stateInPath.empty())
    {
        if (! configuration.frequencyHz)
            configuration.frequencyHz = TypedNumber { 100.0, "100" };
        if (! configuration.boostDb)
            configuration.boostDb = TypedNumber { 10.0, "10" };
    }
    return configuration;
}

// Everything that touches the disk or the audio, in order; stops at the first failure.
class Run
{
public:
    Run (const Options& opts, const Files& f, const Configuration& config)
        : options (opts), files (f), configuration (config)
    {
    }

    juce::Result check()
    {
        if (auto paths = checkOutputPaths (files); paths.failed())
            return paths;

        if (! files.input.empty())
            if (auto opened = input.open (absolutePath (files.input)); opened.failed())
                return opened;

        if (options.rendersAudio())
        {
            // The demo is 32-bit float stereo at 48 kHz; a file says what it is.
            const int format = options.demo ? SF_FORMAT_WAV | SF_FORMAT_FLOAT : input.format();
            const int channels = options.demo ? 2 : input.channels();
            const double rate = options.demo ? demoSampleRate : input.sampleRate();
            const auto length = options.demo ? std::optional<juce::int64> ((juce::int64) (demoSeconds * demoSampleRate)) : input.length();
            if (auto planned = planOutput (files.output, format, channels, rate, length,
                                           { options.bitsPerSample, options.floatSamples }, plan);
                planned.failed())
                return planned;
        }

        if (! files.stateIn.empty())
        {
            if (auto loaded = loadStateBlob (files.stateIn, configuration); loaded.failed())
                return loaded;
            if (auto acceptable = checkStateBlob (settings, configuration); acceptable.failed())
                return acceptable;
        }

        // Every destination is looked at before any work: one that cannot be written fails the run now.
        for (const auto& [label, name] : { std::pair<const char*, Path> { "OUT", files.output },
                                           { "--response", files.responsePng },
                                           { "--response-csv", files.responseCsv },
                                           { "--save-state", files.stateOut } })
            if (! name.empty())
            {
                outputs.push_back (std::make_unique<PendingOutput> (label, name));
                if (auto opened = outputs.back()->open(); opened.failed())
                    return opened;
            }
        return juce::Result::ok();
    }

    // Shows the warnings of the settings once; every processor made later gets the same settings.
    void settle()
    {
        for (const auto& warning : applyConfiguration (settings, configuration))
            printWarning (warning);
    }

    juce::Result renderAudio()
    {
        if (! options.rendersAudio())
            return juce::Result::ok();

        auto& output = find ("OUT");
        juce::AudioBuffer<float> demo;
        AudioSource source;
        if (options.demo)
        {
            demo = makeDemoSignal();
            source = makeSource (demo, demoSampleRate, "the built-in demo");
        }
        else
        {
            source = makeSource (input, fileNameOf (files.input));
        }

        const auto name = fileNameOf (output.path());
        if (! plan.note.empty())
            printWarning (name + ": " + plan.note);

        std::vector<std::string> notCarried;
        AudioFileWriter writer;
        const Metadata noMetadata;
        if (auto opened = writer.open (output.descriptor(), output.path(), plan, source.sampleRate, source.channels,
                                       options.demo ? noMetadata : input.metadata(), options.demo ? 0 : input.format(),
                                       notCarried);
            opened.failed())
            return opened;

        RenderSummary summary;
        if (auto rendered = render (source, configuration, options.blockSize, options.resample, writer, summary); rendered.failed())
            return rendered;
        if (auto closed = writer.close(); closed.failed())
            return closed;

        if (! notCarried.empty())
        {
            std::string list;
            for (const auto& item : notCarried)
                list += (list.empty() ? "" : ", ") + item;
            printWarning (name + ": the input's metadata " + list + " not carried: " + majorName (plan.format)
                          + " does not hold " + (notCarried.size() > 1 ? "them" : "it"));
        }
        warnAboutSamples (name, writer, summary);
        audioReport = output.path() + ": " + majorName (plan.format) + ", " + juce::String (source.sampleRate, 0).toStdString()
                    + " Hz, " + std::to_string (source.channels) + " ch, "
                    + juce::String ((double) summary.frames / source.sampleRate, 3).toStdString() + " s"
                    + (isLossy (plan.format) ? std::string() : ", " + subtypeName (plan.format)) + "; "
                    + (summary.prototypeActive ? describeSettings (settings).toStdString() : std::string ("passed through unchanged"));
        return juce::Result::ok();
    }

    juce::Result writeResponse()
    {
        if (files.responsePng.empty() && files.responseCsv.empty())
            return juce::Result::ok();

        const auto points = measureResponse (configuration, options.blockSize, options.responseRate.value_or (responseSampleRate));
        const auto rateNote = options.responseRate ? "; a " + juce::String (*options.responseRate, 0)
                                                         + " Hz file rendered with --resample"
                                                   : juce::String();

        if (! files.responseCsv.empty())
        {
            auto& output = find ("--response-csv");
            writeResponseCsv (points, output.stream());
            reports.push_back (output.path() + ": " + std::to_string (points.size()) + " points, "
                               + summariseResponse (points).toStdString());
        }

        if (! files.responsePng.empty())
        {
            auto& output = find ("--response");
            const double frequencyHz = settings.parameters.getRawParameterValue (ParamIDs::frequency)->load();
            if (auto written = writeResponsePng (points, describeSettings (settings) + rateNote, frequencyHz, output.stream());
                written.failed())
                return written;
            reports.push_back (output.path() + ": " + summariseResponse (points).toStdString());
        }
        return juce::Result::ok();
    }

    juce::Result saveState()
    {
        if (files.stateOut.empty())
            return juce::Result::ok();

        auto& output = find ("--save-state");
        juce::MemoryBlock blob;
        settings.getStateInformation (blob);
        output.stream().write (blob.getData(), blob.getSize());
        reports.push_back (output.path() + ": " + describeSettings (settings).toStdString());
        return juce::Result::ok();
    }

    // All or nothing: every output is ready before the first takes its place.
    juce::Result putInPlace()
    {
        std::vector<PendingOutput*> all;
        for (auto& output : outputs)
            all.push_back (output.get());
        if (auto committed = commitAll (all); committed.failed())
            return juce::Result::fail (committed.getErrorMessage()
                                       + (std::none_of (all.begin(), all.end(), [] (auto* o) { return o->committed(); })
                                              ? "; nothing written" : ""));

        if (! audioReport.empty())
            printInfo ("wrote " + audioReport);
        for (const auto& report : reports)
            printInfo ("wrote " + report);
        if (inputWasTruncated())
            printWarning (input.describeTruncation());
        return juce::Result::ok();
    }

    bool inputWasTruncated() const { return ! files.input.empty() && options.rendersAudio() && input.truncated(); }

private:
    PendingOutput& find (const std::string& label)
    {
        for (auto& output : outputs)
            if (output->label() == label)
                return *output;
        jassertfalse;
        return *outputs.front();
    }

    static std::string samplesOfTheInput (juce::int64 count)
    {
        return std::to_string (count) + (count == 1 ? " sample of the input is" : " samples of the input are");
    }

    static void warnAboutSamples (const std::string& name, const AudioFileWriter& writer, const RenderSummary& summary)
    {
        if (summary.nonFiniteInput > 0)
            printWarning (name + ": " + samplesOfTheInput (summary.nonFiniteInput) + " not finite; rendered as silence");
        if (writer.holdsIntegers())
        {
            const auto where = " in a " + subtypeName (writer.format()) + " file";
            if (writer.nonFinite() > 0)
                printWarning (name + ": " + samplesOfTheInput (writer.nonFinite()) + " NaN or infinite and pass through kem19 "
                              "unchanged; written as silence (NaN) or full scale (infinity)" + where);
            if (writer.peak() > 1.0)
                printWarning (name + " clipped: the output peaks at +"
                              + juce::String (juce::Decibels::gainToDecibels (writer.peak()), 1).toStdString() + " dBFS" + where
                              + "; lower --output or write a .wav (32-bit float)");
        }
        else if (isLossy (writer.format()) && writer.peak() > 1.0)
        {
            printWarning (name + " peaks at +" + juce::String (juce::Decibels::gainToDecibels (writer.peak()), 1).toStdString()
                          + " dBFS: " + majorName (writer.format()) + " keeps it, but players will clip it; lower --output");
        }
    }

    const Options& options;
    Files files;
    Configuration configuration;
    AudioFileReader input;
    OutputPlan plan;
    TessalyAudioProcessor settings; // holds the settings for texts and the saved state
    std::vector<std::unique_ptr<PendingOutput>> outputs;
    std::string audioReport;
    std::vector<std::string> reports;
};

int run (const Options& options)
{
    const Files files { options.inputPath,  options.outputPath,      options.stateInPath,
                        options.stateOutPath, options.responsePngPath, options.responseCsvPath };

    // What was written is reported on stdout, unless an output goes there under any of its names.
    struct stat out {};
    const bool haveOut = ::fstat (STDOUT_FILENO, &out) == 0;
    for (const auto* name : { &files.stateOut, &files.responsePng, &files.responseCsv, &files.output })
    {
        struct stat info {};
        if (isStandardOutputName (*name)
            || (haveOut && ! name->empty() && ::stat (name->c_str(), &info) == 0 && info.st_dev == out.st_dev && info.st_ino == out.st_ino))
            sendInfoToStandardError();
    }

    Run run (options, files, makeConfiguration (options));
    if (auto checked = run.check(); checked.failed())
    {
        printError (checked.getErrorMessage());
        return exitFailure;
    }

    run.settle();

    for (auto step : { &Run::renderAudio, &Run::writeResponse, &Run::saveState, &Run::putInPlace })
    {
        if (auto result = (run.*step)(); result.failed())
        {
            printError (result.getErrorMessage());
            return exitFailure;
        }
    }
    return run.inputWasTruncated() ? exitTruncated : exitOk;
}
} // namespace
} // namespace kem19render

int main (int argc, char* argv[])
{
    using namespace kem19render;

    const std::vector<std::string> arguments (argv + 1, argv + argc);
    const auto parsed = parseCommandLine (arguments);
    if (parsed.options.showHelp)
    {
        std::cout << usageText();
        return exitOk;
    }
    if (parsed.options.showVersion)
    {
        std::cout << "kem19-render " << KEM19_VERSION << std::endl;
        return exitOk;
    }
    if (! parsed.error.empty())
    {
        printError (parsed.error);
        return exitUsage;
    }

    // Message manager and font support for the processor and the plot. Only
    // images are drawn, never windows, so no display is needed.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    installSignalHandling();

    // What a library throws (out of memory, a bad allocation size) is a failed run like
    // any other: one error line and status 1, not an abort with a core dump.
    try
    {
        return run (parsed.options);
    }
    catch (const std::exception& e)
    {
        printError (std::string ("unexpected failure: ") + e.what());
    }
    catch (...)
    {
        printError (std::string ("unexpected failure"));
    }
    return exitFailure;
}
