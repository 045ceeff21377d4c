#include "Audio.h"

#include <algorithm>
#include <cmath>

namespace testsupport
{
juce::AudioBuffer<float> noise (int channels, int samples, juce::int64 seed)
{
    juce::AudioBuffer<float> b (channels, samples);
    juce::Random random (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, random.nextFloat() - 0.5f);
    return b;
}

juce::AudioBuffer<float> render (juce::AudioProcessor& p, const juce::AudioBuffer<float>& input, const std::vector<int>& sizes)
{
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    int start = 0;
    for (int n : sizes)
    {
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        p.processBlock (block, midi);
        midi.clear();
        start += n;
    }
    return out;
}

juce::AudioBuffer<float> render (juce::AudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize)
{
    return render (p, input, std::vector<int> ((size_t) (input.getNumSamples() / blockSize), blockSize));
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int length)
{
    if (length < 0)
        length = a.getNumSamples() - start;
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
        {
            const auto d = std::abs (a.getSample (ch, i) - b.getSample (ch, i));
            worst = std::isnan (d) ? INFINITY : std::max (worst, d);
        }
    return worst;
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}
} // namespace testsupport
