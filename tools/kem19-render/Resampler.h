#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Sample-rate conversion of a whole stream with libsoxr at its very high quality,
// linear phase: the output is aligned with the input (no delay to remove) and,
// once drained, exactly as long as the input times the ratio.
namespace kem19render
{
// Frames waiting to be taken, per channel.
class FrameQueue
{
public:
    explicit FrameQueue (int channels) : samples ((size_t) channels) {}

    int size() const { return samples.empty() ? 0 : (int) (samples[0].size() - taken); }
    void append (const float* const* channels, int frames);
    // Moves up to `block`'s length into it, zero-filling the rest; returns how many were real.
    int take (juce::AudioBuffer<float>& block);

private:
    std::vector<std::vector<float>> samples;
    size_t taken = 0;
};

class Resampler
{
public:
    Resampler (double fromRate, double toRate, int channels);
    ~Resampler();

    // Converts every frame of `input`, appending what comes out to `output`.
    void convert (const juce::AudioBuffer<float>& input, FrameQueue& output);
    // At the end of the input: what the filters still hold.
    void drain (FrameQueue& output);

private:
    void run (const float* const* input, int frames, FrameQueue& output);

    void* soxr = nullptr;
    int channels;
    juce::AudioBuffer<float> chunk;
    std::vector<const float*> inputAt; // each channel's next unread frame

    JUCE_DECLARE_NON_COPYABLE (Resampler)
};
} // namespace kem19render
