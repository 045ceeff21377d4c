#include "Progress.h"

#include <cstdio>
#include <sys/ioctl.h>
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

namespace
{
// The terminal's width now (it may have been resized); 80 when it will not say.
int terminalColumns()
{
    winsize size {};
    if (::ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
} // namespace

void ProgressBar::draw (int percent)
{
    // One column short of the edge: a line that fills it wraps on some terminals,
    // and every redraw would then scroll.
    constexpr int maxWidth = 40, textWidth = (int) sizeof ("rendering [] 100%") - 1;
    const int width = juce::jmin (maxWidth, terminalColumns() - 1 - textWidth);

    if (width < 4)
    {
        std::fprintf (stderr, "\r%3d%%", percent);
    }
    else
    {
        char bar[maxWidth + 1];
        const int filled = percent * width / 100;
        for (int i = 0; i < width; ++i)
            bar[i] = i < filled ? '#' : '-';
        bar[width] = 0;
        std::fprintf (stderr, "\rrendering [%s] %3d%%", bar, percent);
    }
    std::fflush (stderr);
    lastPercent = percent;
}
} // namespace kem19render
