#pragma once

#include <juce_core/juce_core.h>

// A one-line progress bar on stderr for long renders. It stays silent when
// stderr is not a terminal (pipes, logs, tests), where "\r" redraws would only
// be noise, and for short files, which finish before anyone could read it.
namespace kem19render
{
class ProgressBar
{
public:
    ProgressBar (juce::int64 totalFrames, double sampleRate);
    ~ProgressBar(); // calls finish()

    void update (juce::int64 framesDone);
    void finish(); // ends the bar's line, so later messages start on their own

    static constexpr double minimumSecondsForBar = 5.0;

private:
    void draw (int percent);

    juce::int64 total;
    bool enabled;
    int lastPercent = -1;
};
} // namespace kem19render
