// Several processor instances in parallel threads, each under its own random
// automation for a fixed number of blocks: finite input must give finite,
// denormal-free output, and every instance must render exactly what it renders
// alone on one thread.

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int numInstances = 4;
constexpr int blocksPerInstance = 20000;
constexpr int maxBlock = 1024;

// What one instance sees, derived from its seed alone, so a second run can replay it.
class Script
{
public:
    explicit Script (juce::int64 seed) : random (seed) {}

    enum class Signal { noise, bass, silence, nearSmallestNormal, impulse };

    struct Step
    {
        int samples;
        bool reprepare;
        double rate;
        bool saveState, restoreState;
        struct Move { const char* id; float normalised; } moves[4];
        int numMoves;
    };

    Step next()
    {
        Step s {};
        s.samples = random.nextInt (10) == 0 ? random.nextInt (4) : 1 + random.nextInt (maxBlock);
        s.reprepare = random.nextInt (400) == 0;
        static constexpr double rates[] { 48000.0, 48000.0, 48000.0, 44100.0, 96000.0, 48000.4, 22050.0 };
        s.rate = rates[random.nextInt ((int) std::size (rates))];
        s.saveState = random.nextInt (150) == 0;
        s.restoreState = random.nextInt (150) == 0;

        for (const auto* id : { ParamIDs::frequency, ParamIDs::boost, ParamIDs::output, ParamIDs::bypass })
        {
            if (random.nextInt (3) != 0)
                continue;
            const int pick = random.nextInt (8);
            const float v = pick == 0 ? 0.0f : (pick == 1 ? 1.0f : random.nextFloat());
            s.moves[s.numMoves++] = { id, std::strcmp (id, ParamIDs::bypass) == 0 ? (random.nextInt (8) == 0 ? 1.0f : 0.0f) : v };
        }

        if (random.nextInt (40) == 0)
            signal = static_cast<Signal> (random.nextInt (5));
        return s;
    }

    void fill (juce::AudioBuffer<float>& buffer, int samples)
    {
        for (int i = 0; i < samples; ++i)
        {
            const float n = random.nextFloat() - 0.5f;
            float x = 0.0f;
            switch (signal)
            {
                case Signal::noise: x = n; break;
                case Signal::bass: x = 0.8f * (float) std::sin (phase += 0.0131); break;
                case Signal::silence: x = 0.0f; break;
                // Quiet enough that any gain below unity lands in the subnormal range.
                case Signal::nearSmallestNormal: x = std::copysign (std::numeric_limits<float>::min() * (1.0f + std::abs (n)), n); break;
                case Signal::impulse: x = (++sinceImpulse % 9000 == 0) ? 1.0f : 0.0f; break;
            }
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, signal == Signal::noise ? random.nextFloat() - 0.5f : x);
        }
    }

private:
    juce::Random random;
    Signal signal = Signal::bass;
    double phase = 0.0;
    int sinceImpulse = 0;
};

struct Result
{
    std::vector<std::uint64_t> blockHashes;
    long nonFinite = 0;
    long subnormal = 0;
    long samples = 0;
};

std::uint64_t hashBits (const juce::AudioBuffer<float>& b, int samples)
{
    std::uint64_t h = 1469598103934665603ull;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < samples; ++i)
        {
            std::uint32_t bits;
            const float v = b.getSample (ch, i);
            std::memcpy (&bits, &v, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    return h;
}

void run (TessalyAudioProcessor& processor, juce::int64 seed, Result& result)
{
    Script script (seed);
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    juce::MemoryBlock saved;

    processor.prepareToPlay (48000.0, maxBlock);
    result.blockHashes.reserve (blocksPerInstance);

    for (int b = 0; b < blocksPerInstance; ++b)
    {
        const auto step = script.next();
        if (step.reprepare)
        {
            processor.releaseResources();
            processor.prepareToPlay (step.rate, maxBlock);
        }
        for (int m = 0; m < step.numMoves; ++m)
        {
            auto* p = processor.parameters.getParameter (step.moves[m].id);
            p->beginChangeGesture();
            p->setValueNotifyingHost (step.moves[m].normalised);
            p->endChangeGesture();
        }
        if (step.saveState)
            processor.getStateInformation (saved);
        if (step.restoreState && saved.getSize() > 0)
            processor.setStateInformation (saved.getData(), (int) saved.getSize());

        script.fill (buffer, step.samples);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, step.samples);
        processor.processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < step.samples; ++i)
            {
                const float y = block.getSample (ch, i);
                result.nonFinite += std::isfinite (y) ? 0 : 1;
                result.subnormal += std::fpclassify (y) == FP_SUBNORMAL ? 1 : 0;
            }
        result.samples += step.samples;
        result.blockHashes.push_back (hashBits (block, step.samples));
    }
}

TEST (Soak, ParallelInstancesMatchSingleThreadedRuns)
{
    // Created here, on the message thread, as a host would.
    std::vector<std::unique_ptr<TessalyAudioProcessor>> parallel, alone;
    for (int i = 0; i < numInstances; ++i)
    {
        parallel.push_back (std::make_unique<TessalyAudioProcessor>());
        alone.push_back (std::make_unique<TessalyAudioProcessor>());
    }

    std::vector<Result> together (numInstances), single (numInstances);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < numInstances; ++i)
            threads.emplace_back ([&, i] { run (*parallel[(size_t) i], 1000 + i, together[(size_t) i]); });
        for (auto& t : threads)
            t.join();
    }
    for (int i = 0; i < numInstances; ++i)
        run (*alone[(size_t) i], 1000 + i, single[(size_t) i]);

    long totalSamples = 0;
    for (int i = 0; i < numInstances; ++i)
    {
        SCOPED_TRACE ("instance " + std::to_string (i));
        const auto& t = together[(size_t) i];
        const auto& s = single[(size_t) i];
        totalSamples += t.samples;

        EXPECT_EQ (t.nonFinite, 0) << "of " << t.samples << " frames";
        EXPECT_EQ (t.subnormal, 0) << "of " << t.samples << " frames";
        ASSERT_EQ (t.blockHashes.size(), s.blockHashes.size());
        for (size_t b = 0; b < t.blockHashes.size(); ++b)
            if (t.blockHashes[b] != s.blockHashes[b])
            {
                ADD_FAILURE() << "block " << b << " differs from the single-threaded run";
                break;
            }
    }
    std::cout << "  " << numInstances << " instances x " << blocksPerInstance << " blocks, "
              << totalSamples << " frames in parallel, then again one at a time\n";
}
} // namespace
