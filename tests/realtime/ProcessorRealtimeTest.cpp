// processBlock runs on the host's audio thread: it must never allocate, free,
// take a lock or wait, on any path a host can drive it down.

#include "PluginProcessor.h"
#include "RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Capacity of the harness's preallocated input. The widest path uses all 8 channels and the
// longest block uses all 8192 samples.
constexpr int maxChannels = 8;
constexpr int maxSamples = 8192;

// Drives one processor the way a host would; only processBlock is inside the window.
class Harness
{
public:
    // Allocates all input storage once, here. Later blocks only overwrite it, so processBlock
    // always gets pointers into memory that lives as long as the harness.
    Harness() : storage (maxChannels, std::vector<float> (maxSamples)) {}

    // Runs outside any window, so whatever prepareToPlay or releaseResources allocates is never
    // counted.
    void prepare (double rate, int announcedBlock) { processor.prepareToPlay (rate, announcedBlock); }
    void release() { processor.releaseResources(); }

    void setLayout (const juce::AudioChannelSet& set)
    {
        // Uses the same set for the single input bus and the single output bus. A rejected layout
        // fails with the set's description.
        ASSERT_TRUE (processor.setBusesLayout ({ { set }, { set } })) << set.getDescription();
    }

    // Plain units, with the begin/end gesture a host sends around an automation move.
    void set (const char* id, float plain)
    {
        // Converts the value from the parameter's own units to 0..1 before sending, so callers
        // pass values such as 133.3f for frequency.
        auto* p = processor.parameters.getParameter (id);
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
        p->endChangeGesture();
    }

    // Sends the value as given, with no conversion and no gesture, so values outside 0..1, and
    // NaN, reach the parameter unchanged.
    void setNormalised (const char* id, float value)
    {
        processor.parameters.getParameter (id)->setValueNotifyingHost (value);
    }

    // Uses the same seeded generator as the input noise, so parameter values and samples form one
    // fixed sequence and each path runs identically every time.
    float uniform() { return random.nextFloat(); }

    enum class Input { noise, nonFinite };

    // Fills the first channels of storage, wraps them in an AudioBuffer and creates an empty
    // MidiBuffer, all before the window opens, so processBlock is the only call counted. Counts
    // add up in seen across every block of a path.
    void process (int channels, int samples, Input input = Input::noise)
    {
        // Only the first channels entries are filled and passed on, and the rest stay null.
        float* pointers[maxChannels] {};
        for (int ch = 0; ch < channels; ++ch)
        {
            pointers[ch] = storage[(size_t) ch].data();
            // Noise lies in [-0.5, 0.5). nonFinite cycles through NaN, +infinity and 1e30, so
            // samples 0, 1 and 2 get those three values and sample 3 starts the cycle again.
            for (int i = 0; i < samples; ++i)
                storage[(size_t) ch][(size_t) i] = input == Input::noise ? random.nextFloat() - 0.5f
                                                   : (i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                                 : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : 1.0e30f));
        }
        juce::AudioBuffer<float> buffer (pointers, channels, samples);
        juce::MidiBuffer midi;

        // Counts only this thread, from construction to close(). Closing before the bookkeeping
        // below keeps the push_back calls out of the counts.
        rtprobe::Window window;
        processor.processBlock (buffer, midi);
        window.close();

        ++blocks;
        const auto c = window.counts();
        seen.allocations += c.allocations;
        seen.frees += c.frees;
        seen.blocking += c.blocking;
        // Keeps at most 8 events across all blocks of a path, enough to show where a failure came
        // from.
        for (const auto& e : window.events())
            if (events.size() < 8)
                events.push_back (e);
    }

    // Public so that the path lambdas and the test body can reach them directly.
    TessalyAudioProcessor processor;
    rtprobe::Counts seen;
    std::vector<rtprobe::Event> events;
    int blocks = 0;

private:
    std::vector<std::vector<float>> storage;
    juce::Random random { 1919 };
};

using ParamIDs::boost;
using ParamIDs::bypass;
using ParamIDs::frequency;
using ParamIDs::output;

// One host scenario. drive calls the harness in the order a host would, and name becomes the
// suffix of the test's name.
struct Path
{
    const char* name;
    void (*drive) (Harness&);
};

// Each entry runs on a fresh Harness in the parameterised test below.
const Path paths[] {
    { "first_block_after_prepare_48k", [] (Harness& h) { h.prepare (48000.0, 512); h.process (2, 512); } },
    { "first_block_after_prepare_44k1_dry", [] (Harness& h) { h.prepare (44100.0, 512); h.process (2, 512); } },
    { "first_block_after_prepare_with_settings",
      [] (Harness& h)
      {
          // Parameters are set before prepare, so the first block meets values that arrived while
          // the processor was unprepared.
          h.set (frequency, 133.3f);
          h.set (boost, 8.0f);
          h.set (output, -6.0f);
          h.prepare (48000.0, 512);
          h.process (2, 512);
      } },
    { "first_block_after_preparing_again_at_other_rates",
      [] (Harness& h)
      {
          // Prepares the same processor again at several rates, including two fractional ones near
          // 48000, with one block after each.
          for (double rate : { 44100.0, 48000.0, 96000.0, 48000.4, 48000.5, 48000.0 })
          {
              h.prepare (rate, 256);
              h.process (2, 256);
          }
      } },
    { "frequency_changes_every_block",
      [] (Harness& h)
      {
          h.prepare (48000.0, 256);
          h.set (boost, 10.0f);
          for (int b = 0; b < 200; ++b)
          {
              // 60 + 120 * u falls in [60, 180), and a new value arrives before every block.
              h.set (frequency, 60.0f + 120.0f * h.uniform());
              h.process (2, 256);
          }
      } },
    { "frequency_changes_every_block_at_a_dry_rate",
      [] (Harness& h)
      {
          h.prepare (44100.0, 256);
          for (int b = 0; b < 50; ++b)
          {
              h.set (frequency, 60.0f + 120.0f * h.uniform());
              h.process (2, 256);
          }
      } },
    { "boost_sweep",
      [] (Harness& h)
      {
          h.prepare (48000.0, 128);
          for (int b = 0; b <= 200; ++b)
          {
              // 10 * |1 - b / 100| is 10 at b = 0, falls to 0 at b = 100 and climbs back to 10 at
              // b = 200.
              h.set (boost, 10.0f * (float) std::abs (1.0 - b / 100.0));
              h.process (2, 128);
          }
      } },
    { "output_sweep",
      [] (Harness& h)
      {
          h.prepare (48000.0, 128);
          h.set (boost, 5.0f);
          for (int b = 0; b <= 200; ++b)
          {
              // -10 + 20 * |1 - b / 100| starts at 10, falls to -10 at b = 100 and returns to 10.
              h.set (output, -10.0f + 20.0f * (float) std::abs (1.0 - b / 100.0));
              h.process (2, 128);
          }
      } },
    { "every_parameter_every_block",
      [] (Harness& h)
      {
          h.prepare (48000.0, 64);
          for (int b = 0; b < 300; ++b)
          {
              h.set (frequency, 60.0f + 120.0f * h.uniform());
              h.set (boost, 10.0f * h.uniform());
              h.set (output, -10.0f + 20.0f * h.uniform());
              h.set (bypass, h.uniform() < 0.5f ? 1.0f : 0.0f);
              // 1 + (int) (u * 63) gives 1 to 63 samples, never more than the 64 announced, so the
              // block length changes every block as well.
              h.process (2, 1 + (int) (h.uniform() * 63.0f));
          }
      } },
    { "bypass_toggles_every_block",
      [] (Harness& h)
      {
          h.prepare (48000.0, 256);
          h.set (boost, 10.0f);
          for (int b = 0; b < 100; ++b)
          {
              // b % 2 alternates between 0 and 1, so bypass toggles on every block.
              h.set (bypass, (float) (b % 2));
              h.process (2, 256);
          }
      } },
    { "automation_beyond_the_ranges",
      [] (Harness& h)
      {
          h.prepare (48000.0, 256);
          // -1 and 2 lie outside 0..1 and NaN is no number at all. The final 0.5 puts every
          // parameter back inside the range.
          for (float v : { -1.0f, 2.0f, 0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f })
          {
              for (const auto* id : { frequency, boost, output, bypass })
                  h.setNormalised (id, v);
              h.process (2, 256);
          }
      } },
    { "zero_length_blocks",
      [] (Harness& h)
      {
          h.prepare (48000.0, 256);
          for (int b = 0; b < 50; ++b)
          {
              h.set (frequency, 60.0f + 120.0f * h.uniform());
              h.set (bypass, (float) (b % 2));
              // Two channels with no samples, while frequency and bypass still change.
              h.process (2, 0);
          }
      } },
    { "zero_channel_blocks",
      [] (Harness& h)
      {
          h.prepare (48000.0, 256);
          for (int b = 0; b < 50; ++b)
          {
              h.set (frequency, 60.0f + 120.0f * h.uniform());
              // 256 samples with no channels, so the processor gets no channel pointers at all.
              h.process (0, 256);
          }
      } },
    { "wider_than_stereo_buffers",
      [] (Harness& h)
      {
          h.prepare (48000.0, 512);
          h.set (boost, 10.0f);
          // Buffers wider than the stereo default layout, up to maxChannels.
          for (int channels : { 3, 4, 6, 8 })
              for (int b = 0; b < 10; ++b)
                  h.process (channels, 512);
      } },
    { "mono_layout",
      [] (Harness& h)
      {
          // The mono layout is set before prepare, then blocks of one channel follow.
          h.setLayout (juce::AudioChannelSet::mono());
          h.prepare (48000.0, 512);
          h.set (boost, 10.0f);
          for (int b = 0; b < 20; ++b)
              h.process (1, 512);
      } },
    { "blocks_larger_than_announced",
      [] (Harness& h)
      {
          // Announces 32 samples, then sends blocks of up to 8192, the harness's maxSamples.
          h.prepare (48000.0, 32);
          for (int samples : { 33, 1024, 4096, 8192 })
              h.process (2, samples);
      } },
    { "non_finite_input",
      [] (Harness& h)
      {
          h.prepare (48000.0, 256);
          h.set (boost, 10.0f);
          for (int b = 0; b < 10; ++b)
              h.process (2, 256, Harness::Input::nonFinite);
          // One ordinary noise block after the non-finite run.
          h.process (2, 256);
      } },
    { "after_release_resources",
      [] (Harness& h)
      {
          h.prepare (48000.0, 256);
          h.process (2, 256);
          // Blocks keep arriving after releaseResources, with frequency still changing.
          h.release();
          for (int b = 0; b < 20; ++b)
          {
              h.set (frequency, 60.0f + 120.0f * h.uniform());
              h.process (2, 256);
          }
      } },
    { "before_any_prepare", [] (Harness& h) { h.process (2, 256); } },
};

// Lets gtest print a Path parameter by its name.
std::ostream& operator<< (std::ostream& os, const Path& p) { return os << p.name; }

class RealtimePath : public ::testing::TestWithParam<Path>
{
};

TEST_P (RealtimePath, NeitherAllocatesNorBlocksInProcessBlock)
{
    Harness h;
    GetParam().drive (h);
    // Makes sure the path reached processBlock at least once, since the zero counts below prove
    // nothing otherwise.
    ASSERT_GT (h.blocks, 0);

    // Built after every window has closed, so the string's growth is not counted.
    std::string where;
    for (const auto& e : h.events)
        where += "\n  " + rtprobe::describe (e);

    EXPECT_EQ (h.seen.allocations, 0) << where;
    EXPECT_EQ (h.seen.frees, 0) << where;
    EXPECT_EQ (h.seen.blocking, 0) << where;

    // Records the block count in the test's XML properties and prints one summary line per path.
    RecordProperty ("blocks", h.blocks);
    std::cout << "  " << GetParam().name << ": " << h.blocks << " blocks, allocations " << h.seen.allocations
              << ", frees " << h.seen.frees << ", locks/waits " << h.seen.blocking << '\n';
}

// Each instance is named after its path, so a failure names the scenario.
INSTANTIATE_TEST_SUITE_P (Processor, RealtimePath, ::testing::ValuesIn (paths),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// The probe itself must see each kind of call, or a zero above proves nothing.
void* volatile sink = nullptr;

// atLeast values are minimums, because one library call may lock or allocate more than once.
struct Probe
{
    const char* name;
    void (*act)();
    rtprobe::Counts atLeast;
};

// calloc_realloc expects two allocations (calloc and realloc) and one free. condition_wait expects
// two blocking calls: the lock and the wait.
const Probe probes[] {
    { "new_and_delete", [] { sink = new int (1); delete static_cast<int*> (sink); }, { 1, 1, 0 } },
    { "aligned_new", [] { auto* p = new (std::align_val_t (64)) char; sink = p; ::operator delete (p, std::align_val_t (64)); }, { 1, 1, 0 } },
    { "vector_growth", [] { std::vector<double> v (1000); sink = v.data(); }, { 1, 1, 0 } },
    { "juce_string", [] { juce::String s (123456789); sink = &s; }, { 1, 1, 0 } },
    { "calloc_realloc", [] { void* p = std::calloc (4, 8); p = std::realloc (p, 4096); sink = p; std::free (p); }, { 2, 1, 0 } },
    { "std_mutex", [] { static std::mutex m; std::lock_guard<std::mutex> l (m); }, { 0, 0, 1 } },
    { "juce_critical_section", [] { static juce::CriticalSection c; const juce::ScopedLock l (c); }, { 0, 0, 1 } },
    { "juce_try_lock", [] { static juce::CriticalSection c; if (c.tryEnter()) c.exit(); }, { 0, 0, 1 } },
    { "condition_wait", [] { static std::mutex m; static std::condition_variable cv; std::unique_lock<std::mutex> l (m); cv.wait_for (l, std::chrono::microseconds (10)); }, { 0, 0, 2 } },
    { "juce_sleep", [] { juce::Thread::sleep (1); }, { 0, 0, 1 } },
    { "juce_yield", [] { juce::Thread::yield(); }, { 0, 0, 1 } },
};

std::ostream& operator<< (std::ostream& os, const Probe& p) { return os << p.name; }

class ProbeSees : public ::testing::TestWithParam<Probe>
{
};

TEST_P (ProbeSees, EveryKindOfCall)
{
    GetParam().act(); // first-use work (statics, lazy binding) stays out of the window

    // The second act() is the only one counted.
    rtprobe::Window window;
    GetParam().act();
    window.close();

    const auto c = window.counts();
    const auto& want = GetParam().atLeast;
    // Each kind only needs to meet its floor, so extra calls made by the library do not fail the
    // test.
    EXPECT_GE (c.allocations, want.allocations);
    EXPECT_GE (c.frees, want.frees);
    EXPECT_GE (c.blocking, want.blocking);
    // Each event must carry a stack that names where it came from.
    for (const auto& e : window.events())
        EXPECT_NE (rtprobe::describe (e).find ("ProbeSees"), std::string::npos) << rtprobe::describe (e);
}

// Because counts are kept per thread, work done on another thread while this window is open must
// not appear in it.
TEST (ProbeSees, OnlyTheThreadThatOpenedTheWindow)
{
    rtprobe::Window window;
    // sink is volatile, so the compiler cannot drop these allocations.
    std::thread other ([] { for (int i = 0; i < 100; ++i) { std::vector<int> v (100); sink = v.data(); } });
    other.join();
    window.close();
    // Starting the thread allocates its state here; the hundred vectors are the other thread's.
    EXPECT_LT (window.counts().allocations, 100);
    // pthread_join is one of the forwarded blocking calls, so joining counts at least once.
    EXPECT_GE (window.counts().blocking, 1) << "join waits";
}

// Each probe instance is named after its probe.
INSTANTIATE_TEST_SUITE_P (Calls, ProbeSees, ::testing::ValuesIn (probes),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
