#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A built-in test signal so the renderer can be tried with no audio file at
// hand: eight seconds of 48 kHz stereo at 120 BPM, a bass line of sine plus
// band-limited saw between 33 and 82 Hz (right where kem19 works), a kick drum
// on every beat and a quiet hi-hat on the off-beats, so the highs show that
// they pass untouched. Deterministic: the same samples on every run.
namespace kem19render
{
constexpr double demoSampleRate = 48000.0;
constexpr double demoSeconds = 8.0;

juce::AudioBuffer<float> makeDemoSignal();
} // namespace kem19render
