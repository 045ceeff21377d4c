// CPU cost of one editor frame: the real editor painted whole (paintEntireComponent,
// children included) into an image with JUCE's software renderer, at the sizes a
// user meets. The editor repaints itself whole every 33 ms, so ms per frame x 30 /
// 1000 is the share of one core the painting of an open panel keeps busy (before
// the blit to the screen).
//
// The first frame at a new size resamples the photograph for that size; it is
// shown on its own line, and the rows time the frames after it.
//
// Beside each size, its floor: one copy of a frame's pixels (memcpy), what showing
// a cached picture of the panel would cost at best. Target: paint <= 1.5 x that.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "MedianReporter.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{
struct Size
{
    int width, height;
    std::string label() const { return std::to_string (width) + "x" + std::to_string (height); }
};

// The limits, the design size, a size between, and a host that ignores the aspect ratio.
const Size sizes[] = { { 640, 240 }, { 1024, 384 }, { 1537, 576 }, { 2048, 768 }, { 1024, 768 } };

constexpr double targetTimesFrameCopy = 1.5;

// The snapshot tool's default panel: frequency 100 Hz, output +2.5 dB, boost 6.5 dB, running.
struct Panel
{
    Panel()
    {
        // DejaVu Sans, as in the snapshots: glyph cost depends on the face.
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("DejaVu Sans");
        processor.prepareToPlay (48000.0, 512);
        set (ParamIDs::frequency, 100.0f);
        set (ParamIDs::output, 2.5f);
        set (ParamIDs::boost, 6.5f);
        editor.reset (processor.createEditorIfNeeded());
    }

    ~Panel() { processor.editorBeingDeleted (editor.get()); }

    void set (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // One frame into the window's backing store, as the peer paints it.
    void paintInto (juce::Image& image)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }

    TessalyAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

Panel* panel = nullptr;

juce::Image backingStore (const Size& size)
{
    return juce::Image (juce::Image::ARGB, size.width, size.height, true, juce::SoftwareImageType());
}

void paintLoop (benchmark::State& state, Size size)
{
    panel->editor->setSize (size.width, size.height);
    auto image = backingStore (size);
    panel->paintInto (image); // the size's first frame

    for (auto _ : state)
        panel->paintInto (image);
    benchmark::DoNotOptimize (image.getPixelAt (size.width / 2, size.height / 2));
    state.SetItemsProcessed (state.iterations() * size.width * size.height);
}

std::string editorRow (const Size& s) { return "editor/" + s.label(); }
std::string copyRow (const Size& s) { return "frame-copy/" + s.label(); }

void copyLoop (benchmark::State& state, Size size)
{
    auto from = backingStore (size), to = backingStore (size);
    const juce::Image::BitmapData source (from, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData destination (to, juce::Image::BitmapData::writeOnly);
    const auto bytes = (size_t) source.lineStride * (size_t) size.height;
    for (auto _ : state)
    {
        std::memcpy (destination.data, source.data, bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * size.width * size.height);
}

class FrameReporter : public MedianReporter
{
public:
    bool printSummary() const
    {
        bool allPass = true;
        std::printf ("\nEditor frame, real editor painted whole, software renderer (CPU time, median)\n");
        std::printf ("  %-10s %10s %12s %22s %14s %10s   target <= %.1f x the copy\n", "size", "ms/frame", "ns/pixel",
                     "core share at 30 fps", "frame copy ms", "paint/copy", targetTimesFrameCopy);
        for (const auto& size : sizes)
        {
            double seconds = 0.0, copySeconds = 0.0;
            if (! medianSeconds (editorRow (size), seconds) || ! medianSeconds (copyRow (size), copySeconds))
                continue;
            const double ms = seconds * 1e3, ratio = seconds / copySeconds;
            const bool pass = ratio <= targetTimesFrameCopy;
            allPass = allPass && pass;
            std::printf ("  %-10s %10.3f %12.2f %21.2f%% %14.3f %10.2f   %s\n", size.label().c_str(), ms,
                         ms * 1e6 / (size.width * size.height), ms * 30.0 / 1000.0 * 100.0, copySeconds * 1e3, ratio,
                         pass ? "PASS" : "FAIL");
        }
        return allPass;
    }
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    Panel thePanel;
    panel = &thePanel;

    // The first frame at each size resamples the photograph for it (and, the first
    // time in a process, loads the typeface): paid once per size, shown here.
    std::printf ("First frame at a new size, one sample each (wall time):");
    for (const auto& size : sizes)
    {
        thePanel.editor->setSize (size.width, size.height);
        auto image = backingStore (size);
        const double start = juce::Time::getMillisecondCounterHiRes();
        thePanel.paintInto (image);
        std::printf ("  %s %.2f ms", size.label().c_str(), juce::Time::getMillisecondCounterHiRes() - start);
    }
    std::printf ("\n\n");

    for (const auto& size : sizes)
    {
        benchmark::RegisterBenchmark (editorRow (size).c_str(), paintLoop, size)->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (copyRow (size).c_str(), copyLoop, size)->Unit (benchmark::kMillisecond);
    }

    FrameReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    const bool pass = reporter.printSummary();
    benchmark::Shutdown();
    panel = nullptr;
    return pass ? 0 : 1;
}
