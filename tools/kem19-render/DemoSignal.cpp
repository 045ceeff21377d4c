#include "DemoSignal.h"

#include <cmath>

namespace kem19render
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double beatSeconds = 0.5; // 120 BPM
constexpr double eighthSeconds = beatSeconds / 2;

// Four bars of eighth notes, MIDI note numbers (28 = E1, 41.2 Hz).
constexpr int bassLine[4][8] = {
    { 28, 28, 40, 28, 31, 28, 33, 31 },
    { 28, 28, 40, 28, 35, 33, 31, 26 },
    { 24, 24, 36, 24, 31, 24, 26, 28 },
    { 26, 26, 38, 26, 33, 31, 30, 28 },
};

double noteToHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

int framesFor (double seconds)
{
    return (int) std::lround (seconds * demoSampleRate);
}

// Adds `value` to both channels, scaled by the pan gains.
void addFrame (juce::AudioBuffer<float>& buffer, int frame, double value, double left = 1.0, double right = 1.0)
{
    if (frame < 0 || frame >= buffer.getNumSamples())
        return;
    buffer.addSample (0, frame, (float) (value * left));
    buffer.addSample (1, frame, (float) (value * right));
}

void addBassNote (juce::AudioBuffer<float>& buffer, int start, int length, double hz)
{
    // A saw summed from its harmonics below 2.5 kHz: no aliasing, no noise.
    const int harmonics = juce::jmin (40, (int) (2500.0 / hz));
    const int release = framesFor (0.01);

    for (int i = 0; i < length; ++i)
    {
        const double t = i / demoSampleRate;
        const double envelope = juce::jmin (1.0, t / 0.005) * (0.6 + 0.4 * std::exp (-t / 0.08))
                              * juce::jmin (1.0, (double) (length - i) / release);

        double saw = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            saw += std::sin (twoPi * k * hz * t) / k;

        addFrame (buffer, start + i, envelope * (0.7 * std::sin (twoPi * hz * t) + 0.25 * saw));
    }
}

void addKick (juce::AudioBuffer<float>& buffer, int start)
{
    // A sine swept down from about 155 Hz to 45 Hz: the "thump" kem19 shapes.
    double phase = 0.0;
    const int length = framesFor (0.4);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / demoSampleRate;
        phase += twoPi * (45.0 + 110.0 * std::exp (-t / 0.035)) / demoSampleRate;
        addFrame (buffer, start + i, 1.2 * std::exp (-t / 0.18) * std::sin (phase));
    }
}

void addHat (juce::AudioBuffer<float>& buffer, int start, juce::Random& noise, double left, double right)
{
    double previous = 0.0;
    const int length = framesFor (0.05);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / demoSampleRate;
        const double white = noise.nextDouble() * 2.0 - 1.0;
        addFrame (buffer, start + i, 0.1 * std::exp (-t / 0.015) * (white - previous), left, right);
        previous = white;
    }
}

void normaliseTo (juce::AudioBuffer<float>& buffer, float peak)
{
    const float current = buffer.getMagnitude (0, buffer.getNumSamples());
    if (current > 0.0f)
        buffer.applyGain (peak / current);
}
} // namespace

juce::AudioBuffer<float> makeDemoSignal()
{
    juce::AudioBuffer<float> buffer (2, framesFor (demoSeconds));
    buffer.clear();

    juce::Random noise (19); // fixed seed: the demo is the same every time
    const int eighths = (int) (demoSeconds / eighthSeconds);

    for (int step = 0; step < eighths; ++step)
    {
        const int start = framesFor (step * eighthSeconds);
        const int note = bassLine[(step / 8) % 4][step % 8];
        addBassNote (buffer, start, framesFor (eighthSeconds * 0.9), noteToHz (note));

        if (step % 2 == 0)
            addKick (buffer, start);
        else
            addHat (buffer, start, noise, (step / 2) % 2 == 0 ? 0.6 : 1.0, (step / 2) % 2 == 0 ? 1.0 : 0.6);
    }

    // -12 dBFS peak leaves room for the +10 dB boost.
    normaliseTo (buffer, juce::Decibels::decibelsToGain (-12.0f));
    return buffer;
}
} // namespace kem19render
