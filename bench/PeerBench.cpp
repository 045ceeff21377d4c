// The whole plug-in as users get it, loaded through JUCE's hosting, beside two
// general EQs that Debian ships. The peers do different work: multi-band EQs with
// one band lifted and the rest idle at their defaults. The ratios say what a user
// pays per block for each, not whose filter is better.
//
//   kem19-peer-bench [--benchmark_...]            timed table, ratios, PASS/FAIL
//   kem19-peer-bench --callgrind-once NAME FRAMES [BLOCKS]
//                                                 one plug-in, a fixed number of blocks,
//                                                 for bench/peer-callgrind.sh
//   --kem19-lv2 BUNDLE, --kem19-vst3 BUNDLE       other artefacts than this tree's

#include "MedianReporter.h"
#include "StereoNoise.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSizes[] = { 64, 1024 };
// Debian installs its LV2 bundles here; JUCE's host ignores LV2_PATH.
constexpr const char* systemLv2Dir = "/usr/lib/lv2";

inline void processOne (juce::AudioPluginInstance& plugin, StereoNoise& block, juce::MidiBuffer& midi)
{
    block.restore();
    plugin.processBlock (block.work, midi);
    midi.clear();
}
} // namespace

// The only code callgrind counts (--toggle-collect=peerBenchTimedBlocks*), so it
// must stay a real call: no inlining, no clones under another name.
#if defined(__GNUC__) && ! defined(__clang__)
 #define KEM19_COUNTED_ENTRY __attribute__ ((noinline, noipa, used))
#else
 #define KEM19_COUNTED_ENTRY __attribute__ ((noinline, used))
#endif

extern "C" KEM19_COUNTED_ENTRY void peerBenchTimedBlocks (juce::AudioPluginInstance& plugin, StereoNoise& block,
                                                          juce::MidiBuffer& midi, int count)
{
    // A host's audio thread runs with denormals flushed.
    juce::ScopedNoDenormals noDenormals;
    for (int i = 0; i < count; ++i)
        processOne (plugin, block, midi);
}

namespace
{
// A parameter is found by any of its keys: JUCE's host ID ("sym:<port>" for LV2
// ports, "des:<uri>:<id>" for LV2 patch parameters), the tail of that ID, or its name.
struct Setting
{
    std::vector<juce::String> keys;
    juce::String text;
};

struct Subject
{
    std::string name;  // on the command line
    std::string label; // in the table
    bool lv2;
    juce::String fileOrUri;
    std::vector<Setting> settings;
    const char* work;
    bool isKem19;
};

std::vector<Subject> makeSubjects (const juce::String& kem19Vst3)
{
    const std::vector<Setting> kem19Settings {
        { { "frequencyHz", "Frequency" }, "100" },
        { { "boostDb", "Boost" }, "10" },
    };
    const char* kem19Work = "two second-order sections, boost cross-fade, output gain";
    return {
        { "kem19-lv2", "kem19 LV2", true, KEM19_LV2_URI, kem19Settings, kem19Work, true },
        { "kem19-vst3", "kem19 VST3", false, kem19Vst3, kem19Settings, kem19Work, true },
        { "fil4", "x42 fil4 stereo", true, "http://gareus.org/oss/lv2/fil4#stereo",
          { { { "sym:LSfreq" }, "100" }, { { "sym:LSgain" }, "10" } },
          "EQ: low shelf +10 dB at 100 Hz (bandwidth 1, default); four bells and the high shelf"
          " enabled at 0 dB, HP and LP off (defaults); input gain, peak meter",
          false },
        { "lsp", "LSP para EQ x16 st", true, "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo",
          { { { "sym:ft_0" }, "Lo-shelf" }, { { "sym:f_0" }, "100" }, { { "sym:g_0" }, "3.16228" } },
          "16-band EQ, IIR mode: band 0 low shelf at 100 Hz, gain 3.16228 (+10 dB), default"
          " mode and Q; bands 1-15 off, FFT analysis off (defaults); in/out gain, meters",
          false },
    };
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const Setting& setting)
{
    for (const auto& key : setting.keys)
        for (auto* p : plugin.getParameters())
        {
            const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
            const auto id = hosted != nullptr ? hosted->getParameterID() : juce::String();
            if (id == key || id.endsWith (":" + key) || p->getName (256) == key)
                return p;
        }
    return nullptr;
}

// Plug-in binaries mapped into this process, to show which bundle was really loaded.
std::set<std::string> mappedPluginBinaries()
{
    std::set<std::string> result;
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/maps").loadFileAsString());
    for (const auto& line : lines)
        if (const auto at = line.indexOfChar ('/'); at >= 0 && (line.contains (".lv2/") || line.contains (".vst3/")))
            result.insert (line.substring (at).toStdString());
    return result;
}

// Keeps both formats alive as long as the instances they made.
class Host
{
public:
    explicit Host (const juce::File& kem19Lv2Bundle)
    {
        // JUCE's LV2 host has already loaded its default folders (~/.lv2, /usr/lib/lv2, ...);
        // loading one twice only makes lilv complain about every plug-in in it.
        const auto defaults = lv2.getDefaultLocationsToSearch();
        juce::FileSearchPath extra;
        for (const auto& dir : { kem19Lv2Bundle.getParentDirectory(), juce::File (systemLv2Dir) })
        {
            bool loaded = false;
            for (int i = 0; i < defaults.getNumPaths(); ++i)
                loaded = loaded || defaults[i] == dir;
            if (! loaded)
                extra.add (dir);
        }
        if (extra.getNumPaths() > 0)
            lv2.searchPathsForPlugins (extra, false, false);

        searchPath = defaults;
        searchPath.addPath (extra);
    }

    // createdAt: when the instance began to be made, after the format found the plug-in
    // (a host scans once, then instantiates from its list).
    std::unique_ptr<juce::AudioPluginInstance> load (const Subject& s, juce::String& error, std::string& binaries,
                                                     double& createdAt)
    {
        juce::AudioPluginFormat& format = s.lv2 ? static_cast<juce::AudioPluginFormat&> (lv2) : vst3;
        const auto before = mappedPluginBinaries(); // VST3 scanning already maps the module
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, s.fileOrUri);
        if (types.isEmpty())
        {
            error = "not found: " + s.fileOrUri;
            return nullptr;
        }

        createdAt = juce::Time::getMillisecondCounterHiRes();
        auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSizes[1], error);
        for (const auto& lib : mappedPluginBinaries())
            if (before.count (lib) == 0)
                binaries += (binaries.empty() ? "" : " ") + lib;
        return instance;
    }

    juce::FileSearchPath searchPath;

private:
    juce::LV2PluginFormat lv2;
    juce::VST3PluginFormat vst3;
};

// One instance, prepared for one block size, with the subject's settings.
struct Instance
{
    const Subject* subject;
    int frames;
    std::unique_ptr<juce::AudioPluginInstance> plugin;

    bool prepare (bool print)
    {
        plugin->setRateAndBufferSizeDetails (sampleRate, frames);
        plugin->prepareToPlay (sampleRate, frames);
        // Only now: JUCE 7.0.5's LV2 host builds a new instance on every prepareToPlay and
        // restores it from saved state, which would hold port defaults until a block had run.
        return applySettings (print);
    }

    bool applySettings (bool print)
    {
        bool ok = true;
        for (const auto& s : subject->settings)
        {
            auto* p = findParameter (*plugin, s);
            if (p == nullptr)
            {
                std::printf ("    %-24s NOT FOUND\n", s.keys.front().toRawUTF8());
                ok = false;
                continue;
            }
            p->setValue (p->getValueForText (s.text));
            if (print)
            {
                const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
                std::printf ("    %-24s = %-10s (%s, asked %s)\n", p->getName (64).toRawUTF8(),
                             (p->getCurrentValueAsText() + " " + p->getLabel()).trim().toRawUTF8(),
                             hosted != nullptr ? hosted->getParameterID().toRawUTF8() : "?", s.text.toRawUTF8());
            }
        }
        return ok;
    }

    // Long enough for the settings to reach the DSP and kem19's 10 ms ramps to settle.
    void warmUp (StereoNoise& block, juce::MidiBuffer& midi)
    {
        for (int done = 0; done < (int) sampleRate / 5 || done < 16 * frames; done += frames)
            processOne (*plugin, block, midi);
    }

    // Steady-state gain of a sine on both channels: shows the settings took hold.
    double gainDb (double hz)
    {
        const int blocks = (int) sampleRate / frames, measured = blocks / 3;
        juce::AudioBuffer<float> buffer (2, frames);
        juce::MidiBuffer midi;
        double phase = 0.0, in = 0.0, out = 0.0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < frames; ++i, phase += hz / sampleRate)
            {
                const auto x = (float) (0.1 * std::sin (juce::MathConstants<double>::twoPi * phase));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
                if (b >= blocks - measured)
                    in += (double) x * x;
            }
            plugin->processBlock (buffer, midi);
            midi.clear();
            if (b >= blocks - measured)
                for (int i = 0; i < frames; ++i)
                    out += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
        }
        return 10.0 * std::log10 (out / in);
    }
};

// One instance per subject and block size, all made and prepared on the message thread.
std::vector<std::unique_ptr<Instance>> loadAll (Host& host, const std::vector<Subject>& subjects,
                                                const std::vector<int>& frameSizes, bool describe)
{
    std::vector<std::unique_ptr<Instance>> result;
    for (const auto& s : subjects)
        for (int frames : frameSizes)
        {
            const bool first = frames == frameSizes.front();
            juce::String error;
            std::string binaries;
            double started = 0.0;
            auto plugin = host.load (s, error, binaries, started);
            if (plugin == nullptr)
            {
                std::printf ("%s: could not load (%s)\n\n", s.label.c_str(), error.toRawUTF8());
                break;
            }
            if (plugin->getTotalNumInputChannels() != 2 || plugin->getTotalNumOutputChannels() != 2)
            {
                std::printf ("%s: %d in / %d out, not a stereo effect here; left out\n\n", s.label.c_str(),
                             plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
                break;
            }
            if (describe && first)
                std::printf ("%s  [%s]\n  id      %s\n  binary  %s\n  set:\n", s.label.c_str(), s.name.c_str(),
                             s.fileOrUri.toRawUTF8(), binaries.empty() ? "(mapped already)" : binaries.c_str());

            auto instance = std::make_unique<Instance> (Instance { &s, frames, std::move (plugin) });
            if (! instance->prepare (describe && first))
                std::printf ("  %s: a setting was not applied\n", s.label.c_str());
            // What a host waits for when it adds the plug-in to a track; the first time
            // also loads the binary.
            if (describe)
            {
                const double ms = juce::Time::getMillisecondCounterHiRes() - started;
                std::printf ("  ready   %.2f ms to instantiate and prepare (%s)", ms,
                             first ? "first instance" : "another instance");
                if (s.isKem19)
                    std::printf ("  (at most 20 ms)  %s", ms <= 20.0 ? "PASS" : "FAIL");
                std::printf ("\n");
            }
            if (describe && frames == frameSizes.back())
            {
                const double low = instance->gainDb (80.0), mid = instance->gainDb (1000.0);
                std::printf ("  work    %s\n  gain    %+.2f dB at 80 Hz, %+.2f dB at 1 kHz (sine, steady state)\n\n",
                             s.work, low, mid);
            }
            result.push_back (std::move (instance));
        }
    return result;
}

void timeBlocks (benchmark::State& state, Instance& instance)
{
    StereoNoise block (instance.frames);
    juce::MidiBuffer midi;
    instance.warmUp (block, midi);
    for (auto _ : state)
    {
        peerBenchTimedBlocks (*instance.plugin, block, midi, 1);
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter (instance.frames, benchmark::Counter::kIsIterationInvariantRate
                                                                           | benchmark::Counter::kInvert);
}

std::string caseName (const Instance& i) { return i.subject->name + "/" + std::to_string (i.frames); }

void printTable (const MedianReporter& reporter, const std::vector<Subject>& subjects,
                 const std::vector<std::unique_ptr<Instance>>& instances)
{
    std::map<std::string, double> nsPerBlock;
    for (const auto& i : instances)
        if (double s; reporter.medianSeconds (caseName (*i), s))
            nsPerBlock[caseName (*i)] = s * 1e9;
    const auto find = [&] (const Subject& s, int frames, double& ns)
    {
        const auto it = nsPerBlock.find (s.name + "/" + std::to_string (frames));
        return it != nsPerBlock.end() && (ns = it->second, true);
    };

    std::printf ("\nMedian CPU time of one stereo processBlock through JUCE's hosting, 48 kHz, same noise input\n");
    std::printf ("%-20s %12s %10s %12s %10s\n", "plug-in", "64 ns/block", "ns/frame", "1024 ns/blk", "ns/frame");
    for (const auto& s : subjects)
    {
        std::printf ("%-20s", s.label.c_str());
        for (int frames : blockSizes)
            if (double ns; find (s, frames, ns))
                std::printf (" %12.0f %10.2f", ns, ns / frames);
            else
                std::printf (" %12s %10s", "-", "-");
        std::printf ("\n");
    }

    std::printf ("\nkem19 / peer, time per block (PASS: kem19 cheaper). The peers do different work.\n");
    for (const auto& k : subjects)
        for (const auto& p : subjects)
        {
            if (! k.isKem19 || p.isKem19)
                continue;
            std::printf ("%-11s / %-19s", k.label.c_str(), p.label.c_str());
            for (int frames : blockSizes)
                if (double kn, pn; find (k, frames, kn) && find (p, frames, pn))
                    std::printf ("  %4d: %5.2f %s", frames, kn / pn, kn < pn ? "PASS" : "FAIL");
                else
                    std::printf ("  %4d:   -       ", frames);
            std::printf ("\n");
        }
}

// Single-threaded, so the count repeats exactly. Nothing drains JUCE's LV2 host queue
// to the (absent) editor meanwhile; over a thousand blocks its growth costs little.
int callgrindOnce (Host& host, const std::vector<Subject>& subjects, const std::vector<std::string>& args)
{
    const auto* name = args.empty() ? "" : args[0].c_str();
    const int frames = args.size() > 1 ? std::atoi (args[1].c_str()) : 0;
    const int blocks = args.size() > 2 ? std::atoi (args[2].c_str()) : 1000;
    const Subject* subject = nullptr;
    for (const auto& s : subjects)
        if (s.name == name)
            subject = &s;
    if (subject == nullptr || frames <= 0 || blocks <= 0)
    {
        std::fprintf (stderr, "--callgrind-once NAME FRAMES [BLOCKS]; NAME is one of:");
        for (const auto& s : subjects)
            std::fprintf (stderr, " %s", s.name.c_str());
        std::fprintf (stderr, "\n");
        return 2;
    }

    auto instances = loadAll (host, { *subject }, { frames }, false);
    if (instances.empty())
        return 1;
    auto& instance = *instances.front();
    StereoNoise block (frames);
    juce::MidiBuffer midi;
    instance.warmUp (block, midi);
    peerBenchTimedBlocks (*instance.plugin, block, midi, blocks);
    std::printf ("%s: %d blocks of %d frames\n", subject->name.c_str(), blocks, frames);
    return 0;
}

int run (int argc, char** argv)
{
    juce::String kem19Lv2 = KEM19_LV2_BUNDLE, kem19Vst3 = KEM19_VST3_BUNDLE;
    std::vector<char*> rest { argv[0] };
    bool onceMode = false;
    std::vector<std::string> once;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--kem19-lv2" && i + 1 < argc)
            kem19Lv2 = argv[++i];
        else if (a == "--kem19-vst3" && i + 1 < argc)
            kem19Vst3 = argv[++i];
        else if (a == "--callgrind-once")
        {
            onceMode = true;
            while (i + 1 < argc && std::string (argv[i + 1]).rfind ("--", 0) != 0)
                once.push_back (argv[++i]);
        }
        else
            rest.push_back (argv[i]);
    }

    // This thread is the message thread: hosting, loading and preparing happen here.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    Host host { juce::File (kem19Lv2) };
    const auto subjects = makeSubjects (kem19Vst3);

    if (onceMode)
        return callgrindOnce (host, subjects, once);

    int restCount = (int) rest.size();
    benchmark::Initialize (&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments (restCount, rest.data()))
        return 2;

    std::printf ("kem19: frequency 100 Hz, boost 10 dB. The peers are general EQs doing different work:\n"
                 "each has one comparable low band lifted and everything else at its defaults.\n"
                 "LV2 search path: %s\n\n",
                 host.searchPath.toString().toRawUTF8());
    const auto instances = loadAll (host, subjects, { std::begin (blockSizes), std::end (blockSizes) }, true);

    for (const auto& i : instances)
        benchmark::RegisterBenchmark (caseName (*i).c_str(), [&i] (benchmark::State& s) { timeBlocks (s, *i); })
            ->Unit (benchmark::kNanosecond)
            ->Repetitions (9)
            ->DisplayAggregatesOnly (true);

    // Blocks run on their own thread while this one runs the message loop, as in a host:
    // JUCE's LV2 host queues each block's plug-in events for the editor and drains the
    // queue from a 60 Hz timer; left undrained it grows without bound.
    MedianReporter reporter;
    std::thread audio ([&reporter]
    {
        benchmark::RunSpecifiedBenchmarks (&reporter);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    audio.join();

    printTable (reporter, subjects, instances);
    benchmark::Shutdown();
    return instances.size() == subjects.size() * std::size (blockSizes) ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    // JUCE's LV2 host scans ~/.lv2 before anything else, where an installed kem19
    // would shadow the bundle under test; an empty home keeps it out of sight.
    const auto home = juce::File::createTempFile ("kem19-peer-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const int result = run (argc, argv);
    home.deleteRecursively();
    return result;
}
