// kem19-render: the kem19 plug-in's processor, driven from the command line.
//
// main() only parses and sets up JUCE; run() checks everything that can be
// checked before any output is written (paths, formats, input, state blob),
// then renders the audio, measures the response and saves the state.

#include "AudioRender.h"
#include "CommandLine.h"
#include "Configuration.h"
#include "DemoSignal.h"
#include "Diagnostics.h"
#include "Response.h"
#include "SafeOutputFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <iterator>
#include <utility>
#include <sys/stat.h>

namespace kem19render
{
namespace
{
// The files of one run, resolved against the working directory; a default
// juce::File where the option was not given.
struct Files
{
    juce::File input, output, stateIn, stateOut, responsePng, responseCsv;
};

juce::File resolve (const juce::String& path)
{
    return path.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::File resolveOutput (const juce::String& path)
{
    return isStandardOutputName (path) ? standardOutputFile() : resolve (path);
}

Files resolveFiles (const Options& options)
{
    return { resolve (options.inputPath),           resolve (options.outputPath),
             resolve (options.stateInPath),         resolveOutput (options.stateOutPath),
             resolveOutput (options.responsePngPath), resolveOutput (options.responseCsvPath) };
}

bool isCharacterDevice (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISCHR (info.st_mode);
}

// Outputs must be writable places, distinct from each other and from the input,
// so that no run can overwrite its own source or write two things to one file.
juce::Result checkOutputPaths (const Files& files)
{
    const std::pair<const char*, juce::File> outputs[] = {
        { "OUT", files.output },
        { "--save-state", files.stateOut },
        { "--response", files.responsePng },
        { "--response-csv", files.responseCsv },
    };

    for (size_t i = 0; i < std::size (outputs); ++i)
    {
        const auto& [label, file] = outputs[i];
        if (file == juce::File())
            continue;

        if (file.isDirectory())
            return juce::Result::fail (juce::String (label) + " is a directory: " + file.getFullPathName());
        if (! file.getParentDirectory().isDirectory())
            return juce::Result::fail ("cannot write " + file.getFullPathName() + ": the directory "
                                       + file.getParentDirectory().getFullPathName() + " does not exist");
        if (files.input != juce::File() && isSameFile (files.input, file))
            return juce::Result::fail (juce::String (label) + " is the same file as the input ("
                                       + files.input.getFullPathName() + "); choose another output file");

        // Two outputs into one file would leave only the last; into /dev/null, nothing is lost.
        for (size_t j = 0; j < i; ++j)
            if (outputs[j].second != juce::File() && isSameFile (outputs[j].second, file) && ! isCharacterDevice (file))
                return juce::Result::fail (juce::String (outputs[j].first) + " and " + label
                                           + " name the same file: " + file.getFullPathName());
    }
    return juce::Result::ok();
}

// Far above any saved state (a few hundred bytes); a damaged or wrong file must
// not be read whole into memory just to be refused.
constexpr juce::int64 maxStateBlobBytes = 1 << 20;

juce::Result loadStateBlob (const juce::File& file, Configuration& configuration)
{
    const auto path = file.getFullPathName();
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return juce::Result::fail ("state blob not found: " + path);
    if (! S_ISREG (info.st_mode))
        return juce::Result::fail ("state blob " + path + " is not a regular file");
    if (info.st_size > maxStateBlobBytes)
        return juce::Result::fail ("state blob " + path + " is " + juce::String ((juce::int64) info.st_size)
                                   + " bytes; a saved state is at most 1 MiB, so this is not one");

    juce::MemoryBlock blob;
    if (! file.loadFileAsData (blob))
        return juce::Result::fail ("cannot read state blob " + path);

    configuration.stateBlob = std::move (blob);
    configuration.stateBlobName = path;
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
    if (options.demo && options.stateInPath.isEmpty())
    {
        if (! configuration.frequencyHz)
            configuration.frequencyHz = TypedNumber { 100.0, "100" };
        if (! configuration.boostDb)
            configuration.boostDb = TypedNumber { 10.0, "10" };
    }
    return configuration;
}

juce::String describeFormat (const AudioSource& source, const RenderSummary& summary)
{
    auto text = summary.formatName + ", " + juce::String (source.sampleRate, 0) + " Hz, "
              + juce::String (source.numChannels) + " ch, "
              + juce::String ((double) source.lengthInFrames / source.sampleRate, 3) + " s";
    if (! summary.lossy)
        text << ", " << summary.bitsPerSample << "-bit" << (summary.floatingPoint ? " float" : "");
    return text;
}

// Everything that touches the disk or the audio, in order; stops at the first failure.
class Run
{
public:
    Run (const Options& opts, const Files& f, const Configuration& config)
        : options (opts), files (f), configuration (config)
    {
        formats.registerBasicFormats();
    }

    juce::Result check()
    {
        if (auto paths = checkOutputPaths (files); paths.failed())
            return paths;

        if (options.rendersAudio())
        {
            juce::AudioFormat* format = nullptr;
            if (auto found = findOutputFormat (files.output, formats, format); found.failed())
                return found;
        }

        if (files.input != juce::File())
            if (auto opened = openInputFile (files.input, formats, input); opened.failed())
                return opened;

        // A sample format OUT cannot take stops the run before anything is written.
        if (options.rendersAudio() && (options.bitsPerSample || options.floatSamples))
        {
            AudioSource source;
            if (input.reader != nullptr)
                source = makeSource (input, {});
            SampleFormat unused;
            if (auto chosen = chooseSampleFormat (*formats.findFormatForFileExtension (files.output.getFileExtension()), source,
                                                  { options.bitsPerSample, options.floatSamples }, unused);
                chosen.failed())
                return chosen;
        }

        if (files.stateIn != juce::File())
        {
            if (auto loaded = loadStateBlob (files.stateIn, configuration); loaded.failed())
                return loaded;
            if (auto acceptable = checkStateBlob (settings, configuration); acceptable.failed())
                return acceptable;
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

        juce::AudioBuffer<float> demo;
        AudioSource source;
        if (options.demo)
        {
            demo = makeDemoSignal();
            source = makeSource (demo, demoSampleRate, "the built-in demo");
        }
        else
        {
            source = makeSource (input, files.input.getFileName());
        }

        RenderSummary summary;
        const SampleFormatRequest request { options.bitsPerSample, options.floatSamples };
        if (auto rendered = renderToFile (source, configuration, options.blockSize, request, options.resample, files.output,
                                          formats, summary);
            rendered.failed())
            return rendered;

        printInfo ("wrote " + files.output.getFullPathName() + ": " + describeFormat (source, summary) + "; "
                   + (summary.prototypeActive ? describeSettings (settings) : juce::String ("passed through unchanged")));
        if (input.reader != nullptr && input.truncated())
            printWarning (describeTruncation (input));
        return juce::Result::ok();
    }

    juce::Result writeResponse()
    {
        if (files.responsePng == juce::File() && files.responseCsv == juce::File())
            return juce::Result::ok();

        const auto points = measureResponse (configuration, options.blockSize,
                                             options.responseRate.value_or (responseSampleRate));
        const auto rateNote = options.responseRate ? "; a " + juce::String (*options.responseRate, 0)
                                                         + " Hz file rendered with --resample"
                                                   : juce::String();

        if (files.responseCsv != juce::File())
        {
            if (auto written = writeResponseCsv (points, files.responseCsv); written.failed())
                return written;
            printInfo ("wrote " + files.responseCsv.getFullPathName() + ": " + juce::String ((int) points.size())
                       + " points, " + summariseResponse (points));
        }

        if (files.responsePng != juce::File())
        {
            const double frequencyHz = settings.parameters.getRawParameterValue (ParamIDs::frequency)->load();
            if (auto written = writeResponsePng (points, describeSettings (settings) + rateNote, frequencyHz, files.responsePng); written.failed())
                return written;
            printInfo ("wrote " + files.responsePng.getFullPathName() + ": " + summariseResponse (points));
        }
        return juce::Result::ok();
    }

    juce::Result saveState()
    {
        if (files.stateOut == juce::File())
            return juce::Result::ok();

        juce::MemoryBlock blob;
        settings.getStateInformation (blob);
        if (auto written = writeFileSafely (files.stateOut, blob.getData(), blob.getSize()); written.failed())
            return written;

        printInfo ("wrote " + files.stateOut.getFullPathName() + ": " + describeSettings (settings));
        return juce::Result::ok();
    }

    bool inputWasTruncated() const { return input.reader != nullptr && input.truncated(); }

private:
    const Options& options;
    Files files;
    Configuration configuration;
    juce::AudioFormatManager formats;
    InputFile input;
    TessalyAudioProcessor settings; // holds the settings for texts and the saved state
};

int run (const Options& options)
{
    const auto files = resolveFiles (options);
    // What was written is reported on stdout, unless an output goes there.
    if (files.stateOut == standardOutputFile() || files.responsePng == standardOutputFile()
        || files.responseCsv == standardOutputFile())
        sendInfoToStandardError();

    Run run (options, files, makeConfiguration (options));

    if (auto checked = run.check(); checked.failed())
    {
        printError (checked.getErrorMessage());
        return exitFailure;
    }

    run.settle();

    for (auto step : { &Run::renderAudio, &Run::writeResponse, &Run::saveState })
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

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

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
    if (parsed.error.isNotEmpty())
    {
        printError (parsed.error);
        return exitUsage;
    }

    // Message manager and font support for the processor and the plot. Only
    // images are drawn, never windows, so no display is needed.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    installTemporaryFileCleanup();

    return run (parsed.options);
}
