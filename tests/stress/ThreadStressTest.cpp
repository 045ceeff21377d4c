// One processor, every thread a host uses at once: an audio thread in
// processBlock, automation threads moving all four parameters inside gestures,
// a thread saving and restoring state, and the editor repainting on the
// message thread. Built under ThreadSanitizer by scripts/tsan; any race report
// fails the run.

#include "MessageLoop.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr int audioBlocks = 12000;
constexpr int blockSize = 256;
constexpr int gesturesPerParameter = 6000;
constexpr int movesPerGesture = 8;
constexpr int stateRounds = 3000;
constexpr int minimumPaints = 20;

TEST (ThreadStress, AudioAutomationStateAndEditorAtOnce)
{
    TessalyAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // The smallest size paints fastest, so more paints overlap the other threads.
    editor->setSize (640, 240);
    // Fonts and the panel image load on the first paint; later paints are the steady state.
    ASSERT_TRUE (editor->createComponentSnapshot (editor->getLocalBounds()).isValid());

    std::atomic<int> running { 0 };
    std::atomic<long> nonFinite { 0 };
    std::atomic<int> emptyStates { 0 };
    std::vector<std::thread> threads;
    // The threads wait until the editor paints, so its paints are sure to overlap them.
    std::atomic<bool> go { false };
    const auto start = [&] (auto body)
    {
        ++running;
        threads.emplace_back ([&running, &go, body]
        {
            while (! go)
                std::this_thread::yield();
            body();
            --running;
        });
    };

    start ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (1);
        for (int b = 0; b < audioBlocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    nonFinite += std::isfinite (buffer.getSample (ch, i)) ? 0 : 1;
        }
    });

    // Two automation threads, two parameters each, so gestures on different
    // parameters overlap as they do when a host plays back several lanes.
    const std::pair<const char*, const char*> lanes[] { { ParamIDs::frequency, ParamIDs::bypass }, { ParamIDs::boost, ParamIDs::output } };
    for (int lane = 0; lane < 2; ++lane)
        start ([&processor, pair = lanes[lane], lane]
        {
            juce::Random random (100 + lane);
            for (int g = 0; g < gesturesPerParameter; ++g)
                for (const auto* id : { pair.first, pair.second })
                {
                    auto* p = processor.parameters.getParameter (id);
                    p->beginChangeGesture();
                    for (int m = 0; m < movesPerGesture; ++m)
                        p->setValueNotifyingHost (random.nextFloat());
                    p->endChangeGesture();
                }
        });

    start ([&]
    {
        juce::MemoryBlock blob, older;
        for (int r = 0; r < stateRounds; ++r)
        {
            processor.getStateInformation (blob);
            emptyStates += blob.getSize() == 0 ? 1 : 0;
            // Alternate between the state just taken and one from a while ago.
            const auto& restore = (r % 3 == 2 && older.getSize() > 0) ? older : blob;
            processor.setStateInformation (restore.getData(), (int) restore.getSize());
            if (r % 10 == 0)
                older = blob;
        }
    });

    int paints = 0, paintsUnderLoad = 0;
    go = true;
    while (running.load() > 0 || paints < minimumPaints)
    {
        paintsUnderLoad += running.load() > 0 ? 1 : 0;
        testsupport::dispatchPendingMessages(); // timers, parameter attachments' async updates, repaint requests
        EXPECT_TRUE (editor->createComponentSnapshot (editor->getLocalBounds()).isValid());
        ++paints;
    }
    for (auto& t : threads)
        t.join();
    testsupport::dispatchPendingMessages();

    EXPECT_GT (paintsUnderLoad, 0) << "the editor must have painted while the other threads ran";
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (emptyStates.load(), 0);

    // Once everything is quiet, each control must show where its parameter ended up:
    // an update lost between threads would leave a knob stale.
    for (auto* child : editor->getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
        {
            const auto id = slider->getName() == "Frequency" ? ParamIDs::frequency
                          : slider->getName() == "Boost"     ? ParamIDs::boost
                                                             : ParamIDs::output;
            EXPECT_FLOAT_EQ ((float) slider->getValue(), processor.parameters.getRawParameterValue (id)->load())
                << slider->getName();
        }
        else if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            EXPECT_EQ (button->getToggleState(), processor.parameters.getRawParameterValue (ParamIDs::bypass)->load() >= 0.5f);
        }

    std::cout << "  " << audioBlocks << " audio blocks, " << 4 * gesturesPerParameter << " gestures, "
              << stateRounds << " state round trips, " << paints << " editor paints (" << paintsUnderLoad
              << " while the other threads ran)\n";

    editor.reset();
}
} // namespace
