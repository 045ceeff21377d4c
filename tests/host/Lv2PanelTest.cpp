// The built LV2's panel, open in JUCE's LV2 host on an X display: it tells the host of
// a parameter change only the panel's side can know of (a restored state), through the
// parameter's port, echoes nothing the host set, and never overrules the host's switch.

#include "Audio.h"
#include "HostedFormats.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
class Lv2Panel : public testsupport::HostedTest
{
protected:
    void SetUp() override
    {
        HostedTest::SetUp();
        plugin = load (48000.0, 256);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 256);
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << "the host could not open the panel";
        editor->addToDesktop (0);
        editor->setVisible (true);
        runFor (300);
    }

    void TearDown() override
    {
        if (editor != nullptr)
        {
            editor.reset();
            plugin->editorBeingDeleted (nullptr);
            testsupport::dispatchPendingMessages();
        }
    }

    // Audio and the host's UI loop, as a host runs them, for a while.
    void runFor (int milliseconds)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < until)
        {
            testsupport::render (*plugin, block, 256);
            testsupport::runMessageLoopFor (10);
        }
    }

    // Runs until the condition holds, for at most ten seconds (the whole suite runs
    // beside host sessions that can take both cores); whether it did.
    bool runUntil (const std::function<bool()>& condition)
    {
        const auto until = juce::Time::getMillisecondCounter() + 10000u;
        while (! condition() && juce::Time::getMillisecondCounter() < until)
            runFor (20);
        return condition();
    }

    // The port's value at the host: JUCE's LV2 host shows it as its text.
    float plain (const char* id) { return hosted (*plugin, id).getCurrentValueAsText().getFloatValue(); }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::AudioBuffer<float> block = testsupport::noise (2, 256, 5);
};

// The host's switch is the host's: the panel shows it, and writes nothing for it. While
// it is off the audio is dry, whatever the bypass port does.
TEST_P (Lv2Panel, LeavesTheHostsSwitchToTheHost)
{
    auto* hostSwitch = plugin->getBypassParameter();
    ASSERT_NE (hostSwitch, nullptr);
    auto& bypass = hosted (*plugin, ParamIDs::bypass);
    hosted (*plugin, ParamIDs::boost).setValueNotifyingHost (1.0f);
    testsupport::HeardChanges bypassHeard (bypass);

    hostSwitch->setValueNotifyingHost (1.0f); // JUCE's host: its bypass is lv2:enabled at 0
    runFor (300);
    for (const float bypassPort : { 1.0f, 0.0f })
    {
        SCOPED_TRACE ("bypass port at " + std::to_string (bypassPort));
        bypass.setValueNotifyingHost (bypassPort);
        runFor (100);
        EXPECT_EQ (testsupport::maxDifference (testsupport::render (*plugin, block, 256), block), 0.0f)
            << "the audio is not dry while the host's switch is off";
    }

    hostSwitch->setValueNotifyingHost (0.0f);
    runFor (300);
    EXPECT_GT (testsupport::maxDifference (testsupport::render (*plugin, block, 256), block), 1.0e-3f)
        << "the host's switch on, and the shaping is not back";
    EXPECT_EQ (bypassHeard.count(), 2) << "the panel wrote the bypass port for the host's switch";
}

TEST_P (Lv2Panel, TellsTheHostOfARestoredState)
{
    // A state of the plug-in's own alone, as sessions from before its ports hold.
    TessalyAudioProcessor source;
    for (const auto& [id, value] : { std::pair (ParamIDs::frequency, 120.0f), std::pair (ParamIDs::boost, 7.5f),
                                     std::pair (ParamIDs::output, -2.5f) })
        source.parameters.getParameter (id)->setValueNotifyingHost (source.parameters.getParameter (id)->convertTo0to1 (value));
    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    // As JUCE's LV2 host writes a state, less the port values.
    const auto preset = "<" KEM19_LV2_URI "/savedState>\n"
                        "\ta pset:Preset ;\n"
                        "\tlv2:appliesTo <" KEM19_LV2_URI "> ;\n"
                        "\tstate:state [ <" KEM19_LV2_URI ":StateString> \""
                        + blob.toBase64Encoding() + "\" ] .\n";
    plugin->setStateInformation (preset.toRawUTF8(), (int) preset.getNumBytesAsUTF8() + 1);

    for (const auto& [id, value] : { std::pair (ParamIDs::frequency, 120.0f), std::pair (ParamIDs::boost, 7.5f),
                                     std::pair (ParamIDs::output, -2.5f) })
        EXPECT_TRUE (runUntil ([&, id = id, value = value] { return std::abs (plain (id) - value) < 1.0e-3f; }))
            << id << " reads " << plain (id) << " at the host";
}

TEST_P (Lv2Panel, EchoesNothingTheHostSet)
{
    auto& boost = hosted (*plugin, ParamIDs::boost);
    auto& frequency = hosted (*plugin, ParamIDs::frequency);
    testsupport::HeardChanges boostHeard (boost), frequencyHeard (frequency);

    juce::Random random (9);
    for (int i = 0; i < 20; ++i)
    {
        boost.setValueNotifyingHost (random.nextFloat());
        runFor (40);
    }
    EXPECT_EQ (boostHeard.count(), 20) << "the panel wrote back what the host had set";
    EXPECT_EQ (frequencyHeard.count(), 0) << "the panel wrote a port nothing had changed";
}

INSTANTIATE_TEST_SUITE_P (BuiltBinaries, Lv2Panel, ::testing::Values (testsupport::lv2), testsupport::FormatName());
} // namespace
