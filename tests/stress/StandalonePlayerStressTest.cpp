// The Standalone's audio path, whose audio thread takes no lock: a device thread runs
// blocks while the message thread changes what they read (the guard alone, then the
// framework's player with the processor swapped and the device restarted). Under
// ThreadSanitizer a change that does not wait for the block in progress is a race.

#include "PluginProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
TEST (StandaloneAudioPath, AChangeWaitsForTheBlockInProgressAndABlockSkipsAChange)
{
    juce::AudioCallbackGuard guard;
    std::vector<int> shared (64, 0); // read and written whole, by both threads
    std::atomic<bool> done { false };
    std::atomic<int> entered { 0 };

    std::thread audio ([&]
    {
        while (! done)
        {
            const juce::AudioCallbackGuard::Block block (guard);
            if (! block.isEntered())
                continue;
            ++entered;
            const int first = shared.front();
            for (auto& v : shared)
            {
                EXPECT_EQ (v, first) << "a change ran during a block";
                ++v;
            }
        }
    });

    for (int i = 0; i < 20000; ++i)
    {
        const juce::AudioCallbackGuard::Change change (guard);
        for (auto& v : shared)
            v = i;
    }
    while (entered == 0) // at least one block, whatever the scheduler did
        std::this_thread::yield();
    done = true;
    audio.join();
}

// A change made from inside a block, on the audio thread itself, must not wait for itself.
TEST (StandaloneAudioPath, AChangeFromInsideABlockDoesNotWaitForItself)
{
    juce::AudioCallbackGuard guard;
    const juce::AudioCallbackGuard::Block block (guard);
    ASSERT_TRUE (block.isEntered());
    const juce::AudioCallbackGuard::Change change (guard);
}

// Just enough of a device for the player to prepare itself.
class StereoDevice final : public juce::AudioIODevice
{
public:
    StereoDevice() : juce::AudioIODevice ("stereo", "test") {}

    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    static constexpr int blockSize = 256;
};

TEST (StandaloneAudioPath, ThePlayerRunsBlocksWhileItsProcessorIsSwappedAndItsDeviceRestarted)
{
    TessalyAudioProcessor first, second;
    StereoDevice device;
    juce::AudioProcessorPlayer player;
    player.audioDeviceAboutToStart (&device);
    player.setProcessor (&first);

    juce::AudioBuffer<float> input (2, StereoDevice::blockSize), output (2, StereoDevice::blockSize);
    juce::Random random (5);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < StereoDevice::blockSize; ++i)
            input.setSample (ch, i, random.nextFloat() - 0.5f);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        for (; ! done; ++blocks)
        {
            player.audioDeviceIOCallbackWithContext (input.getArrayOfReadPointers(), 2, output.getArrayOfWritePointers(), 2,
                                                     StereoDevice::blockSize, {});
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < StereoDevice::blockSize; ++i)
                    ASSERT_TRUE (std::isfinite (output.getSample (ch, i)));
        }
    });

    for (int i = 0; i < 300; ++i)
    {
        // A few blocks between changes, so they meet blocks in progress.
        for (const int seen = blocks; blocks < seen + 2;)
            std::this_thread::yield();
        player.setProcessor (i % 3 == 0 ? nullptr : (i % 2 == 0 ? &first : &second));
        if (i % 50 == 0)
        {
            player.audioDeviceStopped();
            player.audioDeviceAboutToStart (&device);
        }
    }
    done = true;
    audio.join();
    player.setProcessor (nullptr);
}
} // namespace
