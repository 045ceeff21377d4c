// The built VST3 and LV2 binaries, driven through JUCE's hosting: nothing inside the
// plug-in binary may allocate, free, lock, wait or make a system call on the audio
// thread, whatever the host moves. Built twice: headless, and with KEM19_PANEL_OPEN on
// an X display with each plug-in's panel open, its timers and attachments running.

#include "HostedFormats.h"
#include "MessageLoop.h"
#include "RealtimeProbe.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string_view>

namespace
{
using testsupport::Host;

// A drive's events, from the plug-in binary's point of view.
struct Tally
{
    int ours = 0;                          // events beneath our processor's code
    std::map<std::string, int> framework;  // innermost plug-in frame + call -> count
    std::vector<std::string> oursWhere;
};

void classify (const rtprobe::Event& e, const juce::File& bundle, Tally& tally)
{
    std::string innermost;
    bool beneathOurs = false;
    for (auto* frame : e.stack)
    {
        const juce::File module (rtprobe::moduleOf (static_cast<char*> (frame) - 1));
        if (! module.isAChildOf (bundle))
            continue;
        auto name = rtprobe::describe (frame);
        name = name.substr (0, name.rfind (" ("));
        if (innermost.empty())
            innermost = name;
        if (name.rfind ("TessalyAudioProcessor::", 0) == 0 || name.rfind ("dunmere::", 0) == 0)
            beneathOurs = true;
    }
    if (innermost.empty())
        return; // the host's side, in this executable

    if (beneathOurs)
    {
        ++tally.ours;
        if (tally.oursWhere.size() < 4)
            tally.oursWhere.push_back (rtprobe::describe (e));
    }
    else
    {
        ++tally.framework[std::string (e.call) + " in " + innermost];
    }
}

struct Drive
{
    const char* name;
    int announcedBlock;
    bool exceedsAnnouncedBlock;
    void (*run) (Host&, juce::AudioPluginInstance&, const std::function<void (int samples)>& process);
};

const Drive drives[] {
    { "steady", 512, false, [] (Host&, juce::AudioPluginInstance&, const auto& process) { for (int b = 0; b < 20; ++b) process (512); } },
    { "automation_every_block", 256, false,
      [] (Host& host, juce::AudioPluginInstance& plugin, const auto& process)
      {
          juce::Random random (7);
          for (int b = 0; b < 20; ++b)
          {
              for (const auto* id : { ParamIDs::frequency, ParamIDs::boost, ParamIDs::output })
                  if (auto* p = host.find (plugin, id))
                      p->setValueNotifyingHost (random.nextFloat());
              process (256);
          }
      } },
    { "host_bypass_toggles", 256, false,
      [] (Host&, juce::AudioPluginInstance& plugin, const auto& process)
      {
          for (int b = 0; b < 20; ++b)
          {
              if (auto* p = plugin.getBypassParameter())
                  p->setValueNotifyingHost ((float) (b % 2));
              process (256);
          }
      } },
    { "everything_every_block", 256, false,
      [] (Host& host, juce::AudioPluginInstance& plugin, const auto& process)
      {
          juce::Random random (11);
          for (int b = 0; b < 20; ++b)
          {
              for (const auto* id : { ParamIDs::frequency, ParamIDs::boost, ParamIDs::output, ParamIDs::bypass })
                  if (auto* p = host.find (plugin, id))
                      p->setValueNotifyingHost (random.nextFloat());
              if (auto* p = plugin.getBypassParameter())
                  p->setValueNotifyingHost ((float) random.nextInt (2));
              process (256);
          }
      } },
    { "blocks_larger_than_announced", 64, true, [] (Host&, juce::AudioPluginInstance&, const auto& process) { for (int b = 0; b < 4; ++b) process (4096); } },
};

#if KEM19_PANEL_OPEN
// The panel open as a host shows it, its own timers and the host's UI loop running.
struct OpenPanel
{
    explicit OpenPanel (juce::AudioPluginInstance& p) : plugin (p), editor (p.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        editor->addToDesktop (0);
        editor->setVisible (true);
        testsupport::runMessageLoopFor (300);
    }

    ~OpenPanel()
    {
        editor.reset();
        plugin.editorBeingDeleted (nullptr);
        testsupport::dispatchPendingMessages();
    }

    juce::AudioPluginInstance& plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
#endif

class HostedRealtime : public testsupport::HostedTest
{
};

TEST_P (HostedRealtime, NothingBeneathOurProcessorAllocatesOrBlocks)
{
    const auto bundle = GetParam().bundle();
    std::cout << "  " << GetParam().name << " wrapper, per drive (calls on the audio thread inside the plug-in binary):\n";

    for (const auto& drive : drives)
    {
        if (drive.exceedsAnnouncedBlock && ! GetParam().acceptsBlocksLargerThanAnnounced)
            continue;
        SCOPED_TRACE (drive.name);
        auto plugin = load (48000.0, drive.announcedBlock);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, drive.announcedBlock);
#if KEM19_PANEL_OPEN
        const OpenPanel panel (*plugin);
        ASSERT_NE (panel.editor, nullptr) << "the host could not open the panel";
#endif

        juce::AudioBuffer<float> buffer (2, 8192);
        juce::MidiBuffer midi;
        juce::Random random (3);
        Tally tally;
        int blocks = 0;

        drive.run (*host, *plugin, [&] (int samples)
                   {
                       juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, samples);
                       for (int ch = 0; ch < 2; ++ch)
                           for (int i = 0; i < samples; ++i)
                               block.setSample (ch, i, random.nextFloat() - 0.5f);
                       midi.clear();

                       rtprobe::Window window;
                       plugin->processBlock (block, midi);
                       window.close();
#if KEM19_PANEL_OPEN
                       testsupport::runMessageLoopFor (5);
#endif

                       ++blocks;
                       ASSERT_EQ ((int) window.events().size(), window.counts().total()) << "events went unrecorded";
                       for (const auto& e : window.events())
                           classify (e, bundle, tally);
                   });
        plugin->releaseResources();

        std::string where;
        for (const auto& w : tally.oursWhere)
            where += "\n  " + w;
        EXPECT_EQ (tally.ours, 0) << where;
        // Blocks longer than the host announced included: the LV2 runs them in slices. Not
        // one lock: the parameters change at once, their listeners hear of it later.
        int events = 0;
        for (const auto& [what, count] : tally.framework)
            events += count;
        EXPECT_EQ (events, 0) << "the " << GetParam().name << " wrapper locks, waits, allocates or makes a system call";

        std::cout << "    " << drive.name << " (" << blocks << " blocks):";
        if (tally.framework.empty())
            std::cout << " none";
        for (const auto& [what, count] : tally.framework)
            std::cout << "\n      " << count << "x " << what;
        std::cout << '\n';
    }
}

// Saving takes the value tree's lock in the framework's code inside the plug-in binary
// (never on the audio thread); seeing it there proves the replacements reach into the
// loaded binary, so the zeros above mean something.
TEST_P (HostedRealtime, ProbeReachesIntoThePluginBinary)
{
    const auto bundle = GetParam().bundle();
    auto plugin = load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);

    juce::MemoryBlock state;
    rtprobe::Window window;
    plugin->getStateInformation (state);
    window.close();

    int locks = 0;
    for (const auto& e : window.events())
    {
        Tally tally;
        classify (e, bundle, tally);
        locks += (tally.ours > 0 || ! tally.framework.empty()) && std::string_view (e.call) == "pthread_mutex_lock";
    }
    EXPECT_GE (locks, 1);
}

INSTANTIATE_TEST_SUITE_P (BuiltBinaries, HostedRealtime, testsupport::builtFormats(), testsupport::FormatName());
} // namespace
