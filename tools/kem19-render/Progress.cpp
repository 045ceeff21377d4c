#include "Progress.h"

#include <cstdio>
#include <unistd.h>

namespace kem19render
{
ProgressBar::ProgressBar (juce::int64 totalFrames, double sampleRate)
    : total (totalFrames),
      enabled (::isatty (STDERR_FILENO) != 0 && (double) totalFrames > minimumSecondsForBar * sampleRate)
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

void ProgressBar::finish()
{
    if (lastPercent >= 0)
        std::fputc ('\n', stderr);
    lastPercent = -1;
    enabled = false;
}

void ProgressBar::update (juce::int64 framesDone)
{
    if (! enabled || total <= 0)
        return;

    const int percent = (int) (100 * juce::jlimit ((juce::int64) 0, total, framesDone) / total);
    if (percent != lastPercent) // redraw at most a hundred times
        draw (percent);
}

void ProgressBar::draw (int percent)
{
    constexpr int width = 40;
    const int filled = percent * width / 100;

    char bar[width + 1];
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '-';
    bar[width] = 0;

    std::fprintf (stderr, "\rrendering [%s] %3d%%", bar, percent);
    std::fflush (stderr);
    lastPercent = percent;
}
} // namespace kem19render
