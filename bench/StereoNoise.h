#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// Fixed stereo noise, peaks near -12 dBFS, for timing in-place processing: every
// pass restores the input, so the level stays put and no non-finite path is taken.
// The restore (a 4 KB copy at 512 frames) is in every row alike.
struct StereoNoise
{
    explicit StereoNoise (int frames) : source (2, frames), work (2, frames)
    {
        std::uint32_t seed = 0x2545f491u;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                source.setSample (ch, i, 0.25f * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f));
            }
    }

    float* const* restore()
    {
        for (int ch = 0; ch < 2; ++ch)
            work.copyFrom (ch, 0, source, ch, 0, source.getNumSamples());
        return work.getArrayOfWritePointers();
    }

    juce::AudioBuffer<float> source, work;
};
