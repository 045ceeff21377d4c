#pragma once

// Audio for the tests to feed processors, and the ways they compare what comes out.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace testsupport
{
// Uniform noise in [-0.5, 0.5), the same for the same seed.
juce::AudioBuffer<float> noise (int channels, int samples, juce::int64 seed);

// The input processed in consecutive blocks of the given sizes (their sum is its length).
juce::AudioBuffer<float> render (juce::AudioProcessor&, const juce::AudioBuffer<float>& input, const std::vector<int>& sizes);
juce::AudioBuffer<float> render (juce::AudioProcessor&, const juce::AudioBuffer<float>& input, int blockSize);

// The largest difference over all channels from start for length samples (to the end
// when negative); a NaN on either side counts as infinite.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start = 0, int length = -1);

bool allFinite (const juce::AudioBuffer<float>&);
} // namespace testsupport
