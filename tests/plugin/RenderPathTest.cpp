/*
 * Checks how the processor turns parameter values into audio. It covers which sample rates switch
 * the shaping prototype on, and pass-through when unprepared, bypassed or beyond stereo. It also
 * covers how boost changes fade across blocks, and what prepare, release, reset and unnotified
 * parameter writes leave for the next block. Most tests compare the processor's output sample for
 * sample with an engine driven directly through engineAt. Any difference in smoothing, filter
 * state or parameter values therefore fails the comparison.
 */
#include "ProcessorTestUtils.h"

using namespace testutils;

namespace
{
// A processor at the given rate, with stereo blocks of 256 frames.
struct Rig
{
    // Settings are applied before prepareToPlay. Tests rely on this to get values that are in
    // force from the first sample, with no fade from the defaults.
    explicit Rig (double rate, std::initializer_list<std::pair<const char*, float>> settings = {})
    {
        for (const auto& [id, value] : settings)
            setPlain (processor, id, value);
        processor.prepareToPlay (rate, blockSize);
    }

    // Processes a copy so the caller's input stays intact for comparison.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input)
    {
        auto buffer = input;
        process (processor, buffer);
        return buffer;
    }

    static constexpr int blockSize = 256;
    TessalyAudioProcessor processor;
};

// The engine alone, driven exactly as the processor should drive it.
dunmere::DunmereDSP engineAt (double frequency, double boost, double output)
{
    // The reference is always prepared at 48 kHz and always gets false and true for the two
    // boolean arguments, so it only stands for unbypassed processing at that rate.
    dunmere::DunmereDSP dsp;
    dsp.prepare (48000.0);
    dsp.setParameters (frequency, boost, output, false, true);
    return dsp;
}
} // namespace

TEST (RenderPath, OnlyThe48kPrototypeShapesTheAudio)
{
    struct Row { double rate; bool active; };
    // The last two rows pin the rate boundary: 48000.4 still counts as 48 kHz and 48000.5 no
    // longer does. Rates like 44100 and 96000 leave the audio untouched.
    const Row rows[] = { { 44100.0, false }, { 96000.0, false }, { 48000.0, true }, { 48000.4, true }, { 48000.5, false } };

    const auto input = noise (2, Rig::blockSize, 42);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        Rig rig (row.rate, { { "boostDb", 10.0f }, { "frequencyHz", 120.0f }, { "outputDb", 4.0f } });
        EXPECT_EQ (rig.processor.prototypeActive.load(), row.active);
        // Active means the output differs from the input; inactive means it is bit-identical to
        // it.
        EXPECT_EQ (identical (rig.run (input), input, 2), ! row.active);
    }

    // Preparing again at 48 kHz switches the prototype on for the same instance.
    Rig rig (44100.0, { { "boostDb", 10.0f } });
    // A second prepare on the same instance must re-evaluate the rate, not keep the result of the
    // first.
    rig.processor.prepareToPlay (48000.0, Rig::blockSize);
    EXPECT_TRUE (rig.processor.prototypeActive.load());
    EXPECT_FALSE (identical (rig.run (input), input, 2));
}

TEST (RenderPath, UnpreparedProcessorPassesAudioThrough)
{
    // prepareToPlay is never called, yet processBlock must pass the audio through unchanged and
    // keep the prototype off.
    TessalyAudioProcessor p;
    setPlain (p, "boostDb", 10.0f);
    const auto input = noise (2, 128, 42);
    auto buffer = input;
    process (p, buffer);
    EXPECT_TRUE (identical (buffer, input, 2));
    EXPECT_FALSE (p.prototypeActive.load());
}

TEST (RenderPath, FirstBlockAfterPrepareIsFullyShapedWithoutFadeIn)
{
    Rig rig (48000.0, { { "frequencyHz", 120.0f }, { "boostDb", 10.0f }, { "outputDb", 0.0f } });
    const auto input = noise (2, Rig::blockSize, 42);
    const auto output = rig.run (input);

    // Same settings as the rig, run through a fresh engine. Matching it exactly means the first
    // block carried no fade from defaults and no leftover state.
    auto expected = input;
    auto engine = engineAt (120.0, 10.0, 0.0);
    engine.process (expected.getArrayOfWritePointers(), 2, expected.getNumSamples());
    EXPECT_TRUE (identical (output, expected, 2));
}

TEST (RenderPath, BoostChangeFadesOverTenMillisecondsAcrossBlocks)
{
    Rig rig (48000.0, { { "frequencyHz", 100.0f } });
    const auto input = noise (2, Rig::blockSize, 42);
    // One block at the defaults first, so the processor has sounded and the later boost change has
    // to fade.
    rig.run (input);

    setPlain (rig.processor, "boostDb", 10.0f);
    rig.run (input);
    const auto& wet = rig.processor.getEngine().getWetRamp();
    // 10 ms at 48 kHz is 480 frames; one 256-frame block leaves 480 - 256 = 224 steps, with the
    // wet mix strictly between 0 and 1.
    EXPECT_EQ (wet.stepsLeft, 480 - Rig::blockSize);
    EXPECT_GT (wet.current, 0.0);
    EXPECT_LT (wet.current, 1.0);

    // The second block covers the remaining 224 frames, so the ramp lands exactly on its target.
    rig.run (input);
    EXPECT_EQ (wet.current, 1.0) << "the fade spans 480 frames, finished within the second block";
}

TEST (RenderPath, EmptyBlockStillTakesNewTargetsAndBypass)
{
    Rig rig (48000.0, { { "frequencyHz", 100.0f } });
    rig.run (noise (2, Rig::blockSize, 42));
    setPlain (rig.processor, "boostDb", 10.0f);
    setPlain (rig.processor, "bypass", 1.0f);

    juce::AudioBuffer<float> empty (2, 0);
    // A zero-frame block still reads the new values: bypass is taken and the wet target becomes 1.
    // With no frames, though, the ramp keeps all 480 steps.
    process (rig.processor, empty);
    EXPECT_TRUE (rig.processor.getEngine().isBypassed());
    EXPECT_EQ (rig.processor.getEngine().getWetRamp().target, 1.0);
    EXPECT_EQ (rig.processor.getEngine().getWetRamp().stepsLeft, 480) << "ramps move only with frames";
}

TEST (RenderPath, BypassFollowsTheRawValue)
{
    struct Row { float bypass; bool passesUnchanged; };
    const Row rows[] = { { 1.0f, true }, { 0.0f, false } };

    const auto input = noise (2, Rig::blockSize, 3);
    for (const auto& row : rows)
    {
        // A raw bypass value of 1 must pass audio unchanged even with boost set; 0 must shape it.
        Rig rig (48000.0, { { "boostDb", 10.0f }, { "bypass", row.bypass } });
        EXPECT_EQ (identical (rig.run (input), input, 2), row.passesUnchanged) << "bypass " << row.bypass;
    }
}

TEST (RenderPath, ReleaseSilencesTheFiltersButKeepsTheSettings)
{
    Rig rig (48000.0, { { "frequencyHz", 90.0f }, { "boostDb", 10.0f } });
    rig.run (noise (2, Rig::blockSize, 5));
    // releaseResources must keep the prototype flag and the settings. The next block then matches
    // a fresh engine, which shows the filters hold nothing from the earlier block.
    rig.processor.releaseResources();
    EXPECT_TRUE (rig.processor.prototypeActive.load());

    const auto input = noise (2, Rig::blockSize, 6);
    auto expected = input;
    auto fresh = engineAt (90.0, 10.0, 0.0);
    fresh.process (expected.getArrayOfWritePointers(), 2, expected.getNumSamples());
    EXPECT_TRUE (identical (rig.run (input), expected, 2));
}

TEST (RenderPath, BufferShapesBeyondStereoAndMidiAreLeftAlone)
{
    Rig rig (48000.0, { { "boostDb", 10.0f } });

    // With four channels, only the first two are processed; channels 2 and 3 must come out as they
    // went in.
    const auto wide = noise (4, Rig::blockSize, 8);
    const auto out = rig.run (wide);
    for (int ch : { 2, 3 })
        for (int i = 0; i < wide.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (ch, i), wide.getSample (ch, i)) << "channel " << ch;

    // A buffer without channels carrying a MIDI note: the event, its position 3 and its note
    // number 60 must stay as given.
    juce::AudioBuffer<float> noChannels (0, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    rig.processor.processBlock (noChannels, midi);
    EXPECT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ ((*midi.begin()).samplePosition, 3);
    EXPECT_EQ ((*midi.begin()).getMessage().getNoteNumber(), 60);
}

// LV2 hosts prepare before they restore a project: nothing has sounded yet, so the
// restored values must not fade in from the defaults.
TEST (RenderPath, ValuesSetBetweenPrepareAndTheFirstSamplesApplyAtOnce)
{
    const auto input = noise (2, Rig::blockSize, 42);
    // restoredFirst has every value set before prepare. preparedFirst gets them after prepare,
    // with an empty block in between. Both must render the same first block.
    Rig restoredFirst (48000.0, { { "frequencyHz", 120.0f }, { "boostDb", 10.0f }, { "outputDb", 3.0f } });

    Rig preparedFirst (48000.0);
    setPlain (preparedFirst.processor, "frequencyHz", 120.0f);
    setPlain (preparedFirst.processor, "boostDb", 10.0f);
    auto empty = juce::AudioBuffer<float> (2, 0);
    process (preparedFirst.processor, empty); // an empty block has not sounded either
    setPlain (preparedFirst.processor, "outputDb", 3.0f);

    EXPECT_TRUE (identical (preparedFirst.run (input), restoredFirst.run (input), 2));

    // Once samples have gone out, changes fade again.
    setPlain (preparedFirst.processor, "boostDb", 0.0f);
    // Now that a block has gone out, boost back to 0 fades, so after one block the wet mix is
    // still above 0.
    preparedFirst.run (input);
    EXPECT_GT (preparedFirst.processor.getEngine().getWetRamp().current, 0.0);
}

// What a host's flush must give: nothing of the last block rings on, and a boost that
// was still fading in is in force at once, exactly as after a fresh prepare.
TEST (RenderPath, ResetClearsTheFiltersAndSettlesTheFades)
{
    Rig rig (48000.0, { { "frequencyHz", 90.0f } });
    rig.run (noise (2, Rig::blockSize, 5));
    setPlain (rig.processor, "boostDb", 10.0f); // starts a 10 ms fade at the next block
    auto loud = noise (2, Rig::blockSize, 7);
    // Gain of 8 makes the block loud, so any filter tail left after reset would show in the
    // silence below.
    loud.applyGain (8.0f);
    rig.run (loud);

    // Four blocks of silence after reset must come out as exact zeros, so no filter memory
    // survives it.
    rig.processor.reset();
    juce::AudioBuffer<float> silence (2, 4 * Rig::blockSize);
    silence.clear();
    EXPECT_TRUE (identical (rig.run (silence), silence, 2)) << "the filters still ring after reset";

    // After this reset the block must equal a fresh engine at 90 Hz and 10 dB, which holds only if
    // no fade is left running.
    rig.processor.reset();
    const auto input = noise (2, Rig::blockSize, 6);
    auto expected = input;
    auto fresh = engineAt (90.0, 10.0, 0.0);
    fresh.process (expected.getArrayOfWritePointers(), 2, expected.getNumSamples());
    EXPECT_TRUE (identical (rig.run (input), expected, 2)) << "reset left a fade running";
}

// A wrapper's audio thread sets a parameter without telling anyone (telling locks); the
// very next block must hear it all the same.
TEST (RenderPath, AParameterSetWithoutNotificationTakesEffectAtTheNextBlock)
{
    Rig rig (48000.0, { { "frequencyHz", 90.0f } });
    auto& boost = param (rig.processor, "boostDb");
    auto& bypass = param (rig.processor, "bypass");
    const auto input = noise (2, Rig::blockSize, 8);

    // setValue skips notification, so the raw value in the value tree stays 0, as checked below.
    // The processor must read the parameter object itself to hear the change.
    boost.setValue (boost.convertTo0to1 (10.0f));
    rig.processor.reset(); // no fade, so the block compares with a fresh engine
    auto expected = input;
    auto fresh = engineAt (90.0, 10.0, 0.0);
    fresh.process (expected.getArrayOfWritePointers(), 2, expected.getNumSamples());
    EXPECT_TRUE (identical (rig.run (input), expected, 2));
    EXPECT_EQ (raw (rig.processor, "boostDb"), 0.0f) << "the value tree was told; the test means nothing";

    // Bypass written the same unnotified way must also take effect on the very next block.
    bypass.setValue (1.0f);
    EXPECT_TRUE (identical (rig.run (input), input, 2));
}
