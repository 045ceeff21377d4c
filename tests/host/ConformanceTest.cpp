// What a host does to a plug-in over a session, done to the built VST3 and LV2
// through JUCE's hosting; the audio is held to the in-process processor bit for bit.

#include "Audio.h"
#include "HostedFormats.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using testsupport::allFinite;
using testsupport::Format;
using testsupport::HeardChanges;
using testsupport::Host;
using testsupport::maxDifference;
using testsupport::render;

const char* const ourParameters[] { ParamIDs::frequency, ParamIDs::boost, ParamIDs::output, ParamIDs::bypass };

juce::AudioBuffer<float> noise (int samples, juce::int64 seed = 19) { return testsupport::noise (2, samples, seed); }

class Conformance : public testsupport::HostedTest
{
protected:
    void shape (juce::AudioPluginInstance& plugin, TessalyAudioProcessor& reference)
    {
        set (plugin, reference, ParamIDs::frequency, 100.0f);
        set (plugin, reference, ParamIDs::boost, 10.0f);
        set (plugin, reference, ParamIDs::output, -3.0f);
    }

    // The instance and the in-process reference, both prepared at 48 kHz and shaped alike.
    void prepareShaped (juce::AudioPluginInstance& plugin, TessalyAudioProcessor& reference)
    {
        // Both sides are prepared with the same rate and block size before any parameter is set,
        // so later renders of the same input can be compared exactly.
        plugin.prepareToPlay (48000.0, 256);
        reference.prepareToPlay (48000.0, 256);
        shape (plugin, reference);
    }

    // Returns null when loading fails, and in that case leaves the reference unprepared. Every
    // caller asserts on the result before it touches either object.
    std::unique_ptr<juce::AudioPluginInstance> loadShaped (TessalyAudioProcessor& reference)
    {
        // Loaded with the same rate and block size that prepareShaped then uses.
        auto plugin = load (48000.0, 256);
        if (plugin != nullptr)
            prepareShaped (*plugin, reference);
        return plugin;
    }
};

//==============================================================================
TEST_P (Conformance, InstantiatesAndDestroysRepeatedly)
{
    // A fixed seed, so the random parameter values set in each round are the same on every run.
    juce::Random random (5);
    for (int round = 0; round < 12; ++round)
    {
        // Each round builds and destroys one instance. With 12 rounds and three stages, each way
        // of tearing an instance down happens four times.
        SCOPED_TRACE ("round " + std::to_string (round));
        auto plugin = load (48000.0, 256);
        ASSERT_NE (plugin, nullptr);

        // Whatever the last instance was left at, a new one starts at the defaults.
        for (const auto* id : ourParameters)
            EXPECT_FLOAT_EQ (hosted (*plugin, id).getValue(), hosted (*plugin, id).getDefaultValue()) << id;

        // Hosts tear instances down in every state: fresh, running, released.
        const int stage = round % 3;
        // Stage 0 destroys the instance without ever preparing it. Stage 1 destroys it while it is
        // prepared and has just rendered. Stage 2 releases its resources first.
        if (stage == 0)
            continue;

        plugin->prepareToPlay (48000.0, 256);
        for (const auto* id : ourParameters)
            hosted (*plugin, id).setValueNotifyingHost (random.nextFloat());
        // The noise is seeded by the round number, so each round feeds the instance different
        // audio: 512 frames as two blocks of 256.
        EXPECT_TRUE (allFinite (render (*plugin, noise (512, round), 256)));
        if (stage == 2)
            plugin->releaseResources();
    }
}

//==============================================================================
struct Rate
{
    double hz;
    // Whether the hosted output should differ from its input at this rate; it decides which of the
    // two checks at the end of the loop applies.
    bool shapes; // the 48 kHz prototype runs within half a hertz; everything else passes through
};

TEST_P (Conformance, PreparesAtEveryRateAsTheProcessorDoes)
{
    // The rates 48000.4 and 47999.6 lie inside the half-hertz window, while 48000.5 and 47999.5
    // sit exactly on its edge and must pass through, so the edge itself is excluded. The final
    // 48000.0 checks that shaping comes back after the pass-through rates.
    const Rate rates[] { { 22050.0, false }, { 44100.0, false }, { 48000.0, true }, { 88200.0, false },
                         { 96000.0, false }, { 192000.0, false }, { 48000.4, true }, { 48000.5, false },
                         { 47999.6, true }, { 47999.5, false }, { 48000.0, true } };
    // Eight blocks of 512 frames, which is 4096 frames, reused unchanged at every rate.
    const auto input = noise (8 * 512);

    // One instance taken through every rate, as a host does when its device changes.
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto reference = std::make_unique<TessalyAudioProcessor>();
    bool first = true;

    for (const auto& rate : rates)
    {
        SCOPED_TRACE (juce::String (rate.hz, 1).toStdString() + " Hz");
        // Only hosts that rebuild the plug-in on each prepare trigger this. On the first rate
        // there is no earlier state to carry over, so the reference is simply prepared.
        if (GetParam().reinstantiatesOnPrepare && ! first)
        {
            // What that host does, done to the reference: a fresh processor, prepared,
            // then given the old one's state before its first block.
            juce::MemoryBlock state;
            reference->getStateInformation (state);
            reference = std::make_unique<TessalyAudioProcessor>();
            reference->prepareToPlay (rate.hz, 512);
            // Restoring after prepareToPlay, rather than before it, matches the order the host
            // uses, so both sides reach their first block by the same path.
            reference->setStateInformation (state.getData(), (int) state.getSize());
        }
        else
        {
            reference->prepareToPlay (rate.hz, 512);
        }
        plugin->prepareToPlay (rate.hz, 512);
        // std::exchange returns true only on the first pass and clears the flag. The parameters
        // are therefore set once; at later rates they persist, or in the rebuilding case they
        // travel through the saved state.
        if (std::exchange (first, false))
            shape (*plugin, *reference);

        const auto expected = render (*reference, input, 512);
        const auto actual = render (*plugin, input, 512);
        // Releasing after every rate means the next prepareToPlay always starts from the released
        // state.
        plugin->releaseResources();
        reference->releaseResources();

        // Zero means bit for bit. Any rounding difference between the hosted binary and the
        // in-process processor fails the test.
        EXPECT_EQ (maxDifference (expected, actual), 0.0f) << "hosted output strays from the processor";
        if (rate.shapes)
            EXPECT_GT (maxDifference (actual, input), 1.0e-2f) << "the prototype should shape the audio here";
        else
            EXPECT_EQ (maxDifference (actual, input), 0.0f) << "audio should pass through untouched here";
    }
}

//==============================================================================
struct BlockPlan
{
    const char* name;
    // The largest block size passed to load and prepareToPlay.
    int announced;
    // The block lengths rendered in turn. Zero-length blocks are mixed in among the others.
    std::vector<int> sizes;
    // Set on plans that contain blocks larger than the announced size; formats that do not accept
    // such blocks skip them.
    bool exceedsAnnounced;
};

// Lets gtest print a plan by its name in failure messages.
std::ostream& operator<< (std::ostream& os, const BlockPlan& p) { return os << p.name; }

const BlockPlan blockPlans[] {
    { "every_size_up_to_8192", 8192,
      { 0, 1, 2, 3, 5, 8, 13, 64, 100, 127, 128, 255, 256, 257, 511, 512, 0, 1000, 1024, 2048, 4095, 4096, 8191, 8192, 0, 7 },
      false },
    { "larger_than_announced", 512, { 512, 513, 1024, 0, 4096, 1, 8192, 600, 512 }, true },
};

// Each case pairs one built format with one block plan; the pairs come from the Combine at the
// bottom of the file.
class BlockSizes : public ::testing::TestWithParam<std::tuple<Format, BlockPlan>>
{
};

TEST_P (BlockSizes, RendersEveryBlockAsTheProcessorDoes)
{
    const auto& [format, plan] = GetParam();
    if (plan.exceedsAnnounced && ! format.acceptsBlocksLargerThanAnnounced)
        GTEST_SKIP() << "JUCE 7.0.5's VST3 client overruns its scratch buffer on such blocks; VST3 forbids them";

    Host host (format);
    auto plugin = host.load (48000.0, plan.announced);
    ASSERT_NE (plugin, nullptr) << host.error();
    TessalyAudioProcessor reference;
    plugin->prepareToPlay (48000.0, plan.announced);
    reference.prepareToPlay (48000.0, plan.announced);
    // The plain value is turned into a normalised one using the reference's range, and that same
    // normalised number goes to both sides. For example, 90 Hz becomes one value in 0 to 1, and
    // that exact float is what both receive.
    for (const auto& [id, plain] : { std::pair (ParamIDs::frequency, 90.0f), std::pair (ParamIDs::boost, 8.0f) })
    {
        const auto normalised = reference.parameters.getParameter (id)->convertTo0to1 (plain);
        reference.parameters.getParameter (id)->setValueNotifyingHost (normalised);
        host.find (*plugin, id)->setValueNotifyingHost (normalised);
    }

    // The input covers every block exactly once. For the larger_than_announced plan this is
    // 512+513+1024+0+4096+1+8192+600+512 = 15450 frames.
    int total = 0;
    for (int n : plan.sizes)
        total += n;
    const auto input = noise (total);
    // Both sides render the input split into the plan's sizes, in the plan's order, so every block
    // boundary falls at the same frame.
    const auto expected = render (reference, input, plan.sizes);
    const auto actual = render (*plugin, input, plan.sizes);

    int start = 0;
    for (int n : plan.sizes)
    {
        // Checking block by block, with the running frame offset in start, shows which size first
        // caused a divergence.
        EXPECT_EQ (maxDifference (expected, actual, start, n), 0.0f) << "block of " << n << " at frame " << start;
        start += n;
    }
    // Confirms the settings actually changed the audio, so a match on pass-through audio alone
    // cannot satisfy the test.
    EXPECT_GT (maxDifference (actual, input), 1.0e-2f);
}

//==============================================================================
TEST_P (Conformance, ParametersRoundTripThroughValueTextAndAudio)
{
    auto plugin = load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    TessalyAudioProcessor reference;
    plugin->prepareToPlay (48000.0, 256);
    reference.prepareToPlay (48000.0, 256);

    // The list covers both ends of the range, points in the middle and just below the top. Twelve
    // seeded random values are added, giving 21 in all.
    std::vector<float> values { 0.0f, 0.1f, 0.25f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 0.9f, 0.999f, 1.0f };
    juce::Random random (77);
    for (int i = 0; i < 12; ++i)
        values.push_back (random.nextFloat());

    constexpr int blocksPerValue = 4;
    // Sized for every parameter and value pair: 4 parameters × 21 values × 4 blocks × 256 frames =
    // 86016 frames. Values skipped for on/off switches simply leave their slices unused, because
    // block only advances when a value is rendered.
    const auto input = noise (256 * blocksPerValue * (int) (values.size() * std::size (ourParameters)));
    int block = 0;

    for (const auto* id : ourParameters)
    {
        auto& theirs = hosted (*plugin, id);
        auto& ours = *reference.parameters.getParameter (id);
        const auto range = ours.getNormalisableRange();
        // Text shows the value to its interval; reading it back may land anywhere in that step.
        const float textStep = range.interval > 0.0f ? range.interval / (range.end - range.start) : 1.0e-6f;

        for (float v : values)
        {
            // On formats that expose the switch only as on or off, values in between have no
            // meaning, so only 0 and 1 are tried.
            if (ours.isBoolean() && GetParam().switchIsOnOrOff && v != 0.0f && v != 1.0f)
                continue;
            SCOPED_TRACE (std::string (id) + " at " + std::to_string (v));
            theirs.setValueNotifyingHost (v);
            ours.setValueNotifyingHost (v);

            // A host reads back what it set, or the plug-in's nearest step to it.
            EXPECT_NEAR (theirs.getValue(), v, textStep * 0.5f + 1.0e-6f);

            // The text is derived from the value the host read back, not from v, so any snapping
            // to a step carries through into the text.
            const auto text = theirs.getText (theirs.getValue(), 64);
            const auto expectedText = ours.getText (ours.getValue(), 64);
            if (ours.isBoolean())
                EXPECT_EQ (text, expectedText);
            else
                EXPECT_NEAR (text.getFloatValue(), expectedText.getFloatValue(), range.interval * 0.5f + 1.0e-4f)
                    << "\"" << text << "\" against \"" << expectedText << "\"";
            // An on/off switch's text is the host's own there, and JUCE's LV2 host cannot read back its "On".
            if (! (ours.isBoolean() && GetParam().switchIsOnOrOff))
            {
                // Parsing the displayed text must land within half a step of the value the host
                // holds.
                EXPECT_NEAR (theirs.getValueForText (text), theirs.getValue(), textStep * 0.5f + 1.0e-6f) << "\"" << text << "\"";
            }

            // The plug-in itself must act on it exactly as the processor does.
            for (int b = 0; b < blocksPerValue; ++b, ++block)
            {
                // Each block copies the next 256-frame slice of the input, chosen by the running
                // block counter, so each value is heard on fresh audio. Both sides keep their
                // filter state from one block to the next.
                juce::AudioBuffer<float> in (2, 256);
                for (int ch = 0; ch < 2; ++ch)
                    in.copyFrom (ch, 0, input, ch, block * 256, 256);
                const auto expected = render (reference, in, 256);
                const auto actual = render (*plugin, in, 256);
                EXPECT_EQ (maxDifference (expected, actual), 0.0f);
            }
        }
    }
}

//==============================================================================
struct Settings
{
    const char* name;
    // Plain units: hertz, then decibels, then decibels.
    float frequencyHz, boostDb, outputDb;
    // Whether the host's bypass switch is engaged; the reference never receives it.
    bool hostBypass;
};

TEST_P (Conformance, StateSavedRestoredAndSavedAgainIsByteIdentical)
{
    // The rows cover the defaults, edges of the ranges, and values that fall off the parameters'
    // steps, each with and without bypass.
    const Settings table[] {
        { "defaults", 60.0f, 0.0f, 0.0f, false },
        { "edited", 123.4f, 7.25f, -4.5f, false },
        { "edited_bypassed", 123.4f, 7.25f, -4.5f, true },
        { "top_of_every_range_bypassed", 180.0f, 10.0f, 10.0f, true },
        { "bottom_of_every_range", 60.0f, 0.0f, -10.0f, false },
        { "odd_steps", 77.7f, 3.33f, 0.01f, true },
    };
    const auto input = noise (1024);

    for (const auto& s : table)
    {
        SCOPED_TRACE (s.name);
        auto original = load (48000.0, 512);
        ASSERT_NE (original, nullptr);
        original->prepareToPlay (48000.0, 512);
        TessalyAudioProcessor reference;
        set (*original, reference, ParamIDs::frequency, s.frequencyHz);
        set (*original, reference, ParamIDs::boost, s.boostDb);
        set (*original, reference, ParamIDs::output, s.outputDb);
        ASSERT_NE (original->getBypassParameter(), nullptr);
        original->getBypassParameter()->setValueNotifyingHost (s.hostBypass ? 1.0f : 0.0f);
        // LV2 hands parameter changes to the plug-in only while it runs.
        render (*original, input, 512);

        juce::MemoryBlock first;
        original->getStateInformation (first);
        // An empty save would trivially match itself on the byte comparisons below, so it is
        // rejected here.
        ASSERT_GT (first.getSize(), 0u);

        // Into a fresh instance, as a host reopening a session does, then into the same one.
        auto restored = load (48000.0, 512);
        ASSERT_NE (restored, nullptr);
        // The state is restored before prepareToPlay, as a host does when it reopens a session.
        restored->setStateInformation (first.getData(), (int) first.getSize());
        // LV2 reports restored values back to its host only from the next run.
        restored->prepareToPlay (48000.0, 512);
        const auto restoredOutput = render (*restored, input, 512);
        juce::MemoryBlock second;
        restored->getStateInformation (second);
        // Byte equality means restoring a state and saving it again must reproduce exactly the
        // same blob.
        EXPECT_TRUE (first == second) << "fresh instance: " << first.getSize() << " bytes saved, " << second.getSize()
                                      << " after restoring them";

        original->setStateInformation (first.getData(), (int) first.getSize());
        render (*original, input, 512);
        juce::MemoryBlock third;
        original->getStateInformation (third);
        EXPECT_TRUE (first == third) << "same instance: " << first.getSize() << " bytes saved, " << third.getSize()
                                     << " after restoring them";

        // The restored values are compared with the normalised values that set() gave the
        // reference, not with the plain values in the table.
        for (const auto* id : { ParamIDs::frequency, ParamIDs::boost, ParamIDs::output })
            EXPECT_NEAR (hosted (*restored, id).getValue(), reference.parameters.getParameter (id)->getValue(), 1.0e-6f) << id;
        EXPECT_EQ (restored->getBypassParameter()->getValue(), s.hostBypass ? 1.0f : 0.0f);
        if (s.hostBypass)
        {
            // Checked only for bypassed rows. The unbypassed output is not compared, since the
            // reference here was never rendered.
            EXPECT_EQ (maxDifference (restoredOutput, input), 0.0f) << "the restored instance should be bypassed";
        }
    }
}

//==============================================================================
TEST_P (Conformance, BypassesThroughTheHostsBypass)
{
    // A host either flips the plug-in's bypass parameter or calls processBlockBypassed.
    for (const bool throughProcessBlockBypassed : { false, true })
    {
        SCOPED_TRACE (throughProcessBlockBypassed ? "processBlockBypassed" : "the host's bypass parameter");
        // Formats where processBlockBypassed does not engage bypass run only the parameter path.
        if (throughProcessBlockBypassed && ! GetParam().processBlockBypassedEngagesBypass)
            continue;

        TessalyAudioProcessor reference;
        auto plugin = loadShaped (reference);
        ASSERT_NE (plugin, nullptr);

        auto* hostSwitch = plugin->getBypassParameter();
        ASSERT_NE (hostSwitch, nullptr);
        auto* referenceSwitch = reference.getBypassParameter();

        constexpr int blocks = 24;
        const auto input = noise (blocks * 256);
        // Both buffers start as copies of the input and are processed in place, one 256-frame
        // slice at a time.
        auto expected = input, actual = input;
        juce::MidiBuffer midi;
        // Bypass covers blocks 5 to 7, block 12, and blocks 18 to 23. State changes fall at blocks
        // 5, 8, 12, 13 and 18.
        const auto bypassedAt = [] (int b) { return (b >= 5 && b < 8) || b == 12 || b >= 18; };

        for (int b = 0; b < blocks; ++b)
        {
            const bool bypassed = bypassedAt (b);
            referenceSwitch->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
            // These buffers point into expected and actual at frame b * 256, so processing writes
            // straight into the full buffers.
            juce::AudioBuffer<float> e (expected.getArrayOfWritePointers(), 2, b * 256, 256);
            juce::AudioBuffer<float> a (actual.getArrayOfWritePointers(), 2, b * 256, 256);
            reference.processBlock (e, midi);

            // On this path the host switch is never moved; bypass is conveyed only by which
            // process call is made.
            if (throughProcessBlockBypassed && bypassed)
            {
                plugin->processBlockBypassed (a, midi);
            }
            else
            {
                if (! throughProcessBlockBypassed)
                    hostSwitch->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
                plugin->processBlock (a, midi);
            }
        }

        // Blocks within a fade of the host's switch are neither one thing nor the other.
        const auto fadeBlocks = throughProcessBlockBypassed ? 0 : (GetParam().hostSwitchFadeFrames + 255) / 256;
        // A block counts as fading if a state change happened in it or in one of the fadeBlocks −
        // 1 blocks before it. With 2 fade blocks, the change at block 5 excludes blocks 5 and 6.
        // The condition b − k > 0 keeps block 0 out, since it has no earlier block to compare
        // with.
        const auto fading = [&] (int b)
        {
            for (int k = 0; k < fadeBlocks; ++k)
                if (b - k > 0 && bypassedAt (b - k) != bypassedAt (b - k - 1))
                    return true;
            return false;
        };

        for (int b = 0; b < blocks; ++b)
        {
            SCOPED_TRACE ("block " + std::to_string (b));
            if (fading (b))
                continue;
            EXPECT_EQ (maxDifference (expected, actual, b * 256, 256), 0.0f);
            // Once a block is clear of any fade, it must be either exact pass-through or audibly
            // shaped.
            if (bypassedAt (b))
                EXPECT_EQ (maxDifference (actual, input, b * 256, 256), 0.0f) << "bypass should pass the input bit for bit";
            else
                EXPECT_GT (maxDifference (actual, input, b * 256, 256), 1.0e-3f) << "the shaping should come back";
        }
    }
}

//==============================================================================
TEST_P (Conformance, HostHearsOfBypassOnlyWhenItChanges)
{
    auto plugin = load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);
    const auto input = noise (16 * 256);
    // The first render flushes whatever a fresh instance reports, so that the counts below start
    // from zero.
    render (*plugin, input, 256); // what a fresh instance reports, it has now reported

    // The plug-in's own bypass parameter: what its panel button shows.
    auto& bypass = hosted (*plugin, ParamIDs::bypass);
    auto* hostSwitch = plugin->getBypassParameter();
    ASSERT_NE (hostSwitch, nullptr);

    // Starting at 0 checks that setting nothing reports nothing. The repeated 1 checks that an
    // unchanged state is not reported twice.
    for (const float state : { 0.0f, 1.0f, 1.0f, 0.0f })
    {
        SCOPED_TRACE ("host switch at " + std::to_string (state));
        // Created anew on each pass, so each count covers only one state of the switch.
        HeardChanges heard (bypass);
        // Decided from the switch's current value, so only a real flip gets sent to the plug-in.
        const bool changes = state != hostSwitch->getValue();
        if (changes)
            hostSwitch->setValueNotifyingHost (state);
        const auto output = render (*plugin, input, 256);

        if (GetParam().hostSwitchIsBypassParameter)
        {
            EXPECT_EQ (bypass.getValue(), state) << "the host's switch and the plug-in's bypass are one";
            EXPECT_EQ (heard.count(), changes ? 1 : 0) << "the host hears of a change once, and of nothing else";
        }
        else
        {
            // Without the panel open nothing may move a port but the host.
            EXPECT_EQ (bypass.getValue(), 0.0f) << "the bypass port moved by itself";
            EXPECT_EQ (heard.count(), 0) << "the host heard of a bypass port it did not move";
        }
        if (state == 1.0f)
        {
            // Just after a flip, the first fade frames are left out of the comparison; an
            // unchanged state is checked from frame 0.
            EXPECT_EQ (maxDifference (output, input, changes ? GetParam().hostSwitchFadeFrames : 0), 0.0f)
                << "bypass should pass the input bit for bit";
        }
    }
}

//==============================================================================
TEST_P (Conformance, EditorOpensAndClosesWhileAudioRuns)
{
    // Formats that cannot open an editor without a display skip the whole test.
    if (! GetParam().editorOpensHeadless)
        GTEST_SKIP() << "JUCE's LV2 host embeds plug-in windows through XEmbed, which needs an X display";

    auto plugin = load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->hasEditor());

    // Opens the panel, which must come up at its base size, lets its messages run and closes it.
    const auto openAndClose = [&plugin] (int round)
    {
        // The unique_ptr owns the editor here, so the editor is deleted in this lambda rather than
        // by the instance.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << "round " << round;
        // The expected base size is 1024 by 384.
        EXPECT_EQ (editor->getWidth(), 1024);
        EXPECT_EQ (editor->getHeight(), 384);
        testsupport::dispatchPendingMessages();
        editor.reset();
        // After deleting the editor itself, the code tells the instance its editor is gone;
        // messages are pumped after each step so the open and the close are fully handled.
        plugin->editorBeingDeleted (nullptr);
        testsupport::dispatchPendingMessages();
    };

    // A host may open the panel before it first prepares the plug-in.
    for (int round = 0; round < 2; ++round)
        openAndClose (round);

    TessalyAudioProcessor reference;
    prepareShaped (*plugin, reference);

    // 20000 blocks of 256 frames, which is 5,120,000 frames of audio on the worker thread.
    constexpr int blocks = 20000;
    constexpr int editorRounds = 25;
    const auto input = noise (blocks * 256);
    // The expected output is rendered on this thread before the audio thread starts, so the
    // reference is never shared between threads.
    const auto expected = render (reference, input, 256);

    // Audio on its own thread, the editor on this one (the message thread), as in a host.
    // The audio starts once the first round has begun and the rounds go on until it ends,
    // so they are sure to overlap it; a round counts if audio ran at any time during it.
    std::atomic<bool> audioStarted { false }, audioDone { false }, go { false };
    // Written only by the audio thread and read only after join, which orders the write before the
    // read.
    juce::AudioBuffer<float> actual;
    std::thread audio ([&]
    {
        // Spins until the first editor round has signalled go.
        while (! go)
            std::this_thread::yield();
        audioStarted = true;
        actual = render (*plugin, input, 256);
        audioDone = true;
    });

    int rounds = 0, roundsDuringAudio = 0;
    // Runs at least 25 rounds, and keeps going until the audio thread has finished.
    for (; rounds < editorRounds || ! audioDone; ++rounds)
    {
        // Sampled before the round begins. A round counts as overlapping if audio had not finished
        // when it started and had started by the time it ended.
        const bool doneBefore = audioDone;
        // Set at the start of the first round, so audio begins while that round is running; later
        // stores do not change it.
        go = true;
        openAndClose (rounds);
        roundsDuringAudio += audioStarted && ! doneBefore ? 1 : 0;
    }
    // Joined before actual is read, and before the lambda's captured locals go out of scope.
    audio.join();

    EXPECT_GT (roundsDuringAudio, 0) << "the editor must have opened and closed while audio ran";

    EXPECT_EQ (maxDifference (expected, actual), 0.0f) << "opening the editor must not disturb the audio";
    // Each parameter must still hold the normalised form of the value shape() set: 100 Hz, 10 dB
    // and −3 dB.
    for (const auto& [id, plain] : { std::pair (ParamIDs::frequency, 100.0f), std::pair (ParamIDs::boost, 10.0f), std::pair (ParamIDs::output, -3.0f) })
        EXPECT_NEAR (hosted (*plugin, id).getValue(), reference.parameters.getParameter (id)->convertTo0to1 (plain), 1.0e-6f)
            << "the editor must leave " << id << " where the host put it";
    std::cout << "  " << rounds << " editor rounds, " << roundsDuringAudio << " of them while audio ran\n";
}

// Runs every Conformance test once for each built format, named by FormatName.
INSTANTIATE_TEST_SUITE_P (BuiltBinaries, Conformance, testsupport::builtFormats(), testsupport::FormatName());

INSTANTIATE_TEST_SUITE_P (BuiltBinaries, BlockSizes,
                          ::testing::Combine (testsupport::builtFormats(), ::testing::ValuesIn (blockPlans)),
                          [] (const auto& testInfo)
                          {
                              // Test names join the format name and the plan name with an
                              // underscore.
                              return std::string (std::get<0> (testInfo.param).name) + "_" + std::get<1> (testInfo.param).name;
                          });
} // namespace
