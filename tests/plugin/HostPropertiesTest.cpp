#include "ProcessorTestUtils.h"

using namespace testutils;

TEST (HostProperties, IdentityMidiTailAndPrograms)
{
    TessalyAudioProcessor p;
    EXPECT_EQ (p.getName(), "kem19");
    EXPECT_EQ (p.getName(), "kem19");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);

    EXPECT_EQ (p.getNumPrograms(), 1);
    for (int index : { 0, 3, -1 })
    {
        p.setCurrentProgram (index);
        EXPECT_EQ (p.getCurrentProgram(), 0);
        EXPECT_TRUE (p.getProgramName (index).isEmpty());
        p.changeProgramName (index, "renamed");
        EXPECT_TRUE (p.getProgramName (index).isEmpty());
    }

    for (double rate : { 44100.0, 48000.0 })
    {
        p.prepareToPlay (rate, 512);
        EXPECT_EQ (p.getLatencySamples(), 0);
        EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    }
}

TEST (HostProperties, BusLayoutsAreMonoOrStereoOnBothSides)
{
    using Set = juce::AudioChannelSet;
    struct Row { const char* name; Set in, out; bool supported; };
    const Row rows[] = {
        { "mono/mono", Set::mono(), Set::mono(), true },
        { "stereo/stereo", Set::stereo(), Set::stereo(), true },
        { "stereo/mono", Set::stereo(), Set::mono(), false },
        { "mono/stereo", Set::mono(), Set::stereo(), false },
        { "disabled/stereo", Set::disabled(), Set::stereo(), false },
        { "disabled/disabled", Set::disabled(), Set::disabled(), false },
        { "5.1/5.1", Set::create5point1(), Set::create5point1(), false },
        { "LCR/LCR", Set::createLCR(), Set::createLCR(), false },
    };

    TessalyAudioProcessor p;
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (p.canAddBus (true));
    EXPECT_FALSE (p.canRemoveBus (false));

    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.in);
        layout.outputBuses.add (row.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), row.supported) << row.name;
    }

    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE (p.checkBusesLayoutSupported (noBuses));
}

TEST (HostProperties, HostBypassIsTheBypassParameter)
{
    TessalyAudioProcessor p;
    auto* bypass = p.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, p.parameters.getParameter ("bypass"));

    p.prepareToPlay (48000.0, 256);
    setPlain (p, "boostDb", 10.0f);
    bypass->setValueNotifyingHost (1.0f);
    const auto input = noise (2, 256, 42);
    auto buffer = input;
    process (p, buffer);
    EXPECT_TRUE (identical (buffer, input, 2));
}
