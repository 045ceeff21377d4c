// Per-frame cost of the engine beside JUCE's own IIR filter and a bare
// recurrence loop on identical work, and of the processor's render callback.
// Ratios come from the same run; absolute times on a shared machine do not travel.

#include "PluginProcessor.h"
#include "dsp/DunmereDSP.h"
#include "dsp/FilterStep.h"

#include "MedianReporter.h"
#include "StereoNoise.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double frequencyHz = 100.0;

dunmere::DunmereDSP makeEngine (double boostDb)
{
    dunmere::DunmereDSP engine;
    engine.prepare (sampleRate);
    engine.setParameters (frequencyHz, boostDb, 0.0, false, true);
    return engine;
}

// The engine as the processor drives it: new targets before every block.
struct EngineKernel
{
    enum class Motion { steady, boostRamp, frequencyChange, bypassed };

    // plain: the portable path, for builds without the vector one.
    explicit EngineKernel (double boostDb, Motion m = Motion::steady, bool plain = false)
        : engine (makeEngine (boostDb)), boost (boostDb), motion (m), plainPath (plain) {}

    void process (float* const* ch, int frames)
    {
        flip = ! flip;
        switch (motion)
        {
            case Motion::steady:          engine.setParameters (frequencyHz, boost, 0.0, false, false); break;
            // A new target every block, so a 480-frame fade is always under way.
            case Motion::boostRamp:       engine.setParameters (frequencyHz, flip ? boost : 0.0, 0.0, false, false); break;
            case Motion::frequencyChange: engine.setParameters (flip ? frequencyHz : frequencyHz + 0.1, boost, 0.0, false, false); break;
            case Motion::bypassed:        engine.setParameters (frequencyHz, boost, 0.0, true, false); break;
        }
        if (plainPath)
            engine.processPlain (ch, 2, frames);
        else
            engine.process (ch, 2, frames);
    }

    dunmere::DunmereDSP engine;
    double boost;
    Motion motion;
    bool plainPath;
    bool flip = false;
};

using JuceFilter = juce::dsp::IIR::Filter<double>;

JuceFilter toJuce (const dunmere::DunmereDSP::Biquad& s)
{
    return JuceFilter (new juce::dsp::IIR::Coefficients<double> (s.b0, s.b1, s.b2, 1.0, s.a1, s.a2));
}

// JUCE's filter driven the way the engine runs: frame by frame, both channels.
struct JuceSampleKernel
{
    explicit JuceSampleKernel (const dunmere::DunmereDSP& e)
        : filters { { toJuce (e.getStage1()), toJuce (e.getStage2()) },
                    { toJuce (e.getStage1()), toJuce (e.getStage2()) } } {}

    void process (float* const* ch, int frames)
    {
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                ch[c][i] = static_cast<float> (filters[c][1].processSample (filters[c][0].processSample (ch[c][i])));

        // JUCE leaves denormal flushing to the caller when going sample by sample.
        for (auto& channel : filters)
            for (auto& f : channel)
                f.snapToZero();
    }

    JuceFilter filters[2][2];
};

// JUCE's filter driven the way it is usually used: whole blocks through
// each section, via a double copy of the float input.
struct JuceBlockKernel
{
    JuceBlockKernel (const dunmere::DunmereDSP& e, int maxFrames)
        : sample (e), scratch (2, maxFrames) {}

    void process (float* const* ch, int frames)
    {
        for (int c = 0; c < 2; ++c)
        {
            double* d = scratch.getWritePointer (c);
            std::copy_n (ch[c], frames, d);
            juce::dsp::AudioBlock<double> block (&d, 1, (size_t) frames);
            juce::dsp::ProcessContextReplacing<double> context (block);
            sample.filters[c][0].process (context);
            sample.filters[c][1].process (context);
            std::copy_n (d, frames, ch[c]);
        }
    }

    JuceSampleKernel sample; // only for its filters
    juce::AudioBuffer<double> scratch;
};

// The least the engine's arithmetic can cost: the engine's own step for both
// sections and both channels, without its guards, the mix or the fades.
struct FloorKernel
{
    explicit FloorKernel (const dunmere::DunmereDSP& e) : a (e.getStage1()), b (e.getStage2()) {}

    void process (float* const* ch, int frames)
    {
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
            {
                auto* z = state[c];
                const double y1 = dunmere::filter::advance (a, z[0], z[1], static_cast<double> (ch[c][i]), z[0], z[1]);
                ch[c][i] = static_cast<float> (dunmere::filter::advance (b, z[2], z[3], y1, z[2], z[3]));
            }
    }

    const dunmere::filter::Coefficients<double> a, b;
    double state[2][4] {};
};

void countFrames (benchmark::State& state, int frames)
{
    state.SetItemsProcessed (state.iterations() * frames);
    state.counters["per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsIterationInvariantRate
                                                                  | benchmark::Counter::kInvert);
}

template <typename Kernel>
void runKernel (benchmark::State& state, Kernel& kernel, int frames)
{
    StereoNoise block (frames);
    for (auto _ : state)
    {
        kernel.process (block.restore(), frames);
        // The output lives in the block; this makes every store to it count.
        benchmark::ClobberMemory();
    }
    countFrames (state, frames);
}

void setParameter (TessalyAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Whole calls, in milliseconds per iteration: what a host waits for.
void instantiateAndPrepareBench (benchmark::State& state, int frames)
{
    for (auto _ : state)
    {
        TessalyAudioProcessor processor;
        processor.prepareToPlay (sampleRate, frames);
        benchmark::DoNotOptimize (processor.prototypeActive.load());
    }
}

juce::MemoryBlock editedState()
{
    TessalyAudioProcessor processor;
    setParameter (processor, ParamIDs::frequency, 97.3f);
    setParameter (processor, ParamIDs::boost, 7.77f);
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

void saveBench (benchmark::State& state, int)
{
    TessalyAudioProcessor processor;
    const auto blob = editedState();
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    for (auto _ : state)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getData());
    }
}

void restoreBench (benchmark::State& state, int)
{
    TessalyAudioProcessor processor;
    const auto blob = editedState();
    for (auto _ : state)
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

void processBlockBench (benchmark::State& state, double boostDb, int frames)
{
    TessalyAudioProcessor processor;
    setParameter (processor, ParamIDs::frequency, (float) frequencyHz);
    setParameter (processor, ParamIDs::boost, (float) boostDb);
    processor.prepareToPlay (sampleRate, frames);

    StereoNoise block (frames);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        block.restore();
        processor.processBlock (block.work, midi);
        benchmark::ClobberMemory();
    }
    countFrames (state, frames);
}

// name -> frames per iteration, for the ratio table
std::map<std::string, int> framesPerRun;

template <typename Fn>
void add (const std::string& name, int frames, Fn fn)
{
    framesPerRun[name] = frames;
    benchmark::RegisterBenchmark (name.c_str(), [=] (benchmark::State& s) { fn (s, frames); })
        ->Unit (benchmark::kNanosecond);
}

void registerAll()
{
    for (double boost : { 10.0, 5.0 })
        for (int frames : { 512, 64 })
        {
            const std::string b = boost == 10.0 ? "boost10" : "boost5";
            const std::string n = std::to_string (frames);
            add ("engine/" + b + "/" + n, frames, [boost] (benchmark::State& s, int f) {
                EngineKernel k (boost);
                runKernel (s, k, f);
            });
            add ("processBlock/" + b + "/" + n, frames, [boost] (benchmark::State& s, int f) {
                processBlockBench (s, boost, f);
            });
        }

    add ("engine/plain/512", 512, [] (benchmark::State& s, int f) {
        EngineKernel k (10.0, EngineKernel::Motion::steady, true);
        runKernel (s, k, f);
    });

    // A silent track: zeros into a filter at rest.
    for (const bool plain : { false, true })
        add (plain ? "engine/plain/silence/512" : "engine/silence/512", 512, [plain] (benchmark::State& s, int f) {
            EngineKernel k (10.0, EngineKernel::Motion::steady, plain);
            juce::AudioBuffer<float> zeros (2, f);
            for (auto _ : s)
            {
                zeros.clear();
                k.process (zeros.getArrayOfWritePointers(), f);
                benchmark::ClobberMemory();
            }
            countFrames (s, f);
        });

    using Motion = EngineKernel::Motion;
    const std::pair<const char*, Motion> motions[] = {
        { "engine/boostRamp/512", Motion::boostRamp },
        { "engine/frequencyChange/512", Motion::frequencyChange },
        { "engine/bypassed/512", Motion::bypassed },
    };
    for (const auto& [name, motion] : motions)
        add (name, 512, [motion = motion] (benchmark::State& s, int f) {
            EngineKernel k (10.0, motion);
            runKernel (s, k, f);
        });

    // One "frame" each, so the table shows the time per call.
    add ("instantiateAndPrepare", 1, [] (benchmark::State& s, int) { instantiateAndPrepareBench (s, 512); });
    add ("saveState", 1, saveBench);
    add ("restoreState", 1, restoreBench);

    add ("juceIIR_sample/512", 512, [] (benchmark::State& s, int f) {
        JuceSampleKernel k (makeEngine (10.0));
        runKernel (s, k, f);
    });
    add ("juceIIR_block/512", 512, [] (benchmark::State& s, int f) {
        JuceBlockKernel k (makeEngine (10.0), f);
        runKernel (s, k, f);
    });
    add ("floor/512", 512, [] (benchmark::State& s, int f) {
        FloorKernel k (makeEngine (10.0));
        runKernel (s, k, f);
    });
}

// The baselines only mean something if they compute what the engine computes.
template <typename Kernel>
double maxDifferenceFromEngine (Kernel kernel)
{
    constexpr int frames = 4096;
    EngineKernel engine (10.0);
    StereoNoise expected (frames), actual (frames);
    engine.process (expected.restore(), frames);
    kernel.process (actual.restore(), frames);

    double worst = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            worst = std::max (worst, std::abs ((double) expected.work.getSample (c, i) - actual.work.getSample (c, i)));
    return worst;
}

// Keeps the console output and the median CPU time per frame of every case.
class RatioReporter : public MedianReporter
{
public:
    bool perFrame (const std::string& name, double& ns) const
    {
        double seconds = 0.0;
        if (! medianSeconds (name, seconds))
            return false;
        ns = seconds * 1e9 / framesPerRun.at (name);
        return true;
    }

    void printRatios() const
    {
        std::printf ("\nMedian CPU time per stereo frame, 48 kHz, f = 100 Hz\n");
        for (const auto& [name, frames] : framesPerRun)
            if (double ns; perFrame (name, ns))
                std::printf ("  %-26s %8.2f ns\n", name.c_str(), ns);

        // limit > 0: the ratio must not exceed it; 0: shown for information.
        struct Row { const char* label; const char* num; const char* den; double limit; };
        const Row rows[] = {
            { "engine / floor", "engine/boost10/512", "floor/512", 1.5 },
            { "engine / JUCE IIR, per sample", "engine/boost10/512", "juceIIR_sample/512", 0.5 },
            { "engine / JUCE IIR, per block", "engine/boost10/512", "juceIIR_block/512", 0.5 },
            { "boost ramp / steady", "engine/boostRamp/512", "engine/boost10/512", 1.2 },
            { "frequency change / steady", "engine/frequencyChange/512", "engine/boost10/512", 1.2 },
            { "bypassed / steady", "engine/bypassed/512", "engine/boost10/512", 1.2 },
            { "silence / steady", "engine/silence/512", "engine/boost10/512", 0.0 },
            { "plain path / vector path", "engine/plain/512", "engine/boost10/512", 0.0 },
            { "plain path / floor", "engine/plain/512", "floor/512", 0.0 },
            { "plain silence / plain steady", "engine/plain/silence/512", "engine/plain/512", 0.0 },
            { "engine boost 5 / floor", "engine/boost5/512", "floor/512", 0.0 },
            { "processBlock / engine, 512", "processBlock/boost10/512", "engine/boost10/512", 0.0 },
            { "processBlock / engine, 64", "processBlock/boost10/64", "engine/boost10/64", 0.0 },
            { "engine 64 / engine 512", "engine/boost10/64", "engine/boost10/512", 0.0 },
        };
        std::printf ("\nRatios (per frame, same run; boost 10 unless noted)\n");
        for (const auto& r : rows)
            if (double n, d; perFrame (r.num, n) && perFrame (r.den, d))
                report (r.label, n / d, r.limit, "");

        struct Call { const char* label; const char* name; double limitMs; };
        const Call calls[] = {
            { "instantiate + prepare", "instantiateAndPrepare", 20.0 },
            { "save state", "saveState", 1.0 },
            { "restore state", "restoreState", 1.0 },
        };
        std::printf ("\nWhole calls\n");
        for (const auto& c : calls)
            if (double ns; perFrame (c.name, ns))
                report (c.label, ns * 1e-6, c.limitMs, " ms");
    }

    bool allPassed() const { return failures == 0; }

private:
    void report (const char* label, double value, double limit, const char* unit) const
    {
        if (limit <= 0.0)
        {
            std::printf ("  %-30s %8.3f%s\n", label, value, unit);
            return;
        }
        const bool pass = value <= limit;
        failures += pass ? 0 : 1;
        std::printf ("  %-30s %8.3f%s  (at most %g%s)  %s\n", label, value, unit, limit, unit, pass ? "PASS" : "FAIL");
    }

    mutable int failures = 0;
};
} // namespace

int main (int argc, char** argv)
{
    // The processor's parameter tree expects a message manager to exist.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    const auto engine = makeEngine (10.0);
    std::printf ("Max |difference| from the engine at boost 10 over 4096 frames:"
                 " JUCE per sample %.3g, JUCE per block %.3g, floor %.3g\n\n",
                 maxDifferenceFromEngine (JuceSampleKernel (engine)),
                 maxDifferenceFromEngine (JuceBlockKernel (engine, 4096)),
                 maxDifferenceFromEngine (FloorKernel (engine)));

    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return reporter.allPassed() ? 0 : 1;
}
