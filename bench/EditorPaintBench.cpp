// CPU cost of one editor frame with JUCE's software renderer, at the smallest,
// design and largest editor sizes, and how it divides between the panel's layers.
// The editor repaints itself whole every 33 ms, so ms per frame x 30 / 1000 is the
// share of one core an open editor keeps busy (before the blit to the screen).
//
// The layer rows repeat the editor's own drawing calls with its parameters, one
// layer at a time; keep them in step with TessalyAudioProcessorEditor::paint().

#include "PanelArtwork.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "MedianReporter.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct Size
{
    int width, height;
    std::string label() const { return std::to_string (width) + "x" + std::to_string (height); }
};

const Size sizes[] = { { 640, 240 }, { 1024, 384 }, { 2048, 768 } };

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
        background = juce::ImageCache::getFromMemory (BinaryData::temp_binary_data_0, BinaryData::temp_binary_data_0Size);
        for (const auto& size : sizes)
            prescaled[size.width] = background.rescaled (size.width, size.height, juce::Graphics::highResamplingQuality);
    }

    ~Panel() { processor.editorBeingDeleted (editor.get()); }

    void set (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    float raw (const char* id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    TessalyAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Image background;
    std::map<int, juce::Image> prescaled; // by editor width
};

Panel* panel = nullptr;

//==============================================================================
// The editor's layers, with its colours, geometry and fonts.
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float designWidth = 1024.0f, designHeight = 384.0f;

void inDesignSpace (juce::Graphics& g, const Size& size)
{
    g.addTransform (juce::AffineTransform::scale ((float) size.width / designWidth, (float) size.height / designHeight));
}

void drawPointer (juce::Graphics& g, float t, float cx, float cy, float inner, float outer, float thickness, juce::Colour colour)
{
    if (std::isnan (t))
        t = 0.0f;
    const float a = -0.75f * pi + 1.5f * pi * juce::jlimit (0.0f, 1.0f, t);
    const auto at = [&] (float r) { return juce::Point<float> (cx + r * std::sin (a), cy - r * std::cos (a)); };
    g.setColour (colour);
    g.drawLine ({ at (inner), at (outer) }, thickness);
    g.fillEllipse (cx - 2.1f, cy - 2.1f, 4.2f, 4.2f);
}

void drawPointers (juce::Graphics& g, const Size& size)
{
    juce::Graphics::ScopedSaveState saved (g);
    inDesignSpace (g, size);
    drawPointer (g, (panel->raw (ParamIDs::frequency) - 60.0f) / 120.0f, 192.0f, 194.0f, 16.52f, 59.0f, 3.245f,
                 juce::Colour (0xffffffff));
    drawPointer (g, (panel->raw (ParamIDs::output) + 10.0f) / 20.0f, 512.0f, 208.0f, 8.68f, 31.0f, 2.0f, juce::Colour (0xffb9201d));
    drawPointer (g, panel->raw (ParamIDs::boost) / 10.0f, 823.0f, 194.0f, 16.52f, 59.0f, 3.245f, juce::Colour (0xff171817));
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float height, juce::Colour colour, bool bold)
{
    g.setColour (colour);
    g.setFont (juce::Font (height, bold ? juce::Font::bold : juce::Font::plain));
    g.drawText (text, area.toFloat(), juce::Justification::centred, false);
}

void drawTexts (juce::Graphics& g, const Size& size)
{
    juce::Graphics::ScopedSaveState saved (g);
    inDesignSpace (g, size);
    const float frequency = panel->raw (ParamIDs::frequency);
    const float output = panel->raw (ParamIDs::output);
    const float boost = panel->raw (ParamIDs::boost);
    const juce::Colour label (0xff242524), secondary (0xff656460);

    drawText (g, "ZORVEN AUDIO", { 402, 24, 220, 16 }, 9.0f, secondary, true);
    drawText (g, "DUNMERE", { 382, 42, 260, 30 }, 24.0f, label, true);
    drawText (g, "FREQUENCY", { 123, 306, 138, 16 }, 9.0f, label, true);
    drawText (g, juce::String ((double) frequency, 1) + " Hz", { 123, 324, 138, 17 }, 10.5f, secondary, false);
    drawText (g, "OUTPUT", { 464, 281, 96, 16 }, 8.0f, label, true);
    drawText (g, (output > 0.0f ? "+" : "") + juce::String ((double) output, 2) + " dB", { 456, 299, 112, 17 }, 9.5f, secondary, false);
    drawText (g, "BOOST", { 754, 306, 138, 16 }, 9.0f, label, true);
    drawText (g, juce::String ((double) boost, 2) + " dB", { 754, 324, 138, 17 }, 10.5f, secondary, false);
    drawText (g, "48 kHz LISTENING PROTOTYPE", { 357, 350, 310, 14 }, 7.2f, secondary, true);
}

void drawBackground (juce::Graphics& g, const Size& size)
{
    g.drawImage (panel->background, juce::Rectangle<int> (size.width, size.height).toFloat(),
                 juce::RectanglePlacement::fillDestination);
}

// The panel image resized once per editor size, so that a frame only copies it.
void drawPrescaledBackground (juce::Graphics& g, const Size& size)
{
    g.drawImage (panel->prescaled[size.width], juce::Rectangle<int> (size.width, size.height).toFloat(),
                 juce::RectanglePlacement::fillDestination);
}

void drawFill (juce::Graphics& g, const Size&)
{
    g.fillAll (juce::Colour (0xffefede8));
}

// The bypass button, the invisible knobs and the resize corner, as the editor
// paints them after itself.
void drawChildren (juce::Graphics& g, const Size&)
{
    for (auto* child : panel->editor->getChildren())
    {
        if (! child->isVisible())
            continue;
        juce::Graphics::ScopedSaveState saved (g);
        if (g.reduceClipRegion (child->getBounds()))
        {
            g.setOrigin (child->getPosition());
            child->paintEntireComponent (g, false);
        }
    }
}

void drawEditor (juce::Graphics& g, const Size&)
{
    panel->editor->paintEntireComponent (g, false);
}

void drawNothing (juce::Graphics&, const Size&) {}

// A frame without the fill, which an opaque panel image covers anyway, and with
// the prescaled image: what the editor would cost with both changes.
void drawLeanFrame (juce::Graphics& g, const Size& size)
{
    drawPrescaledBackground (g, size);
    drawPointers (g, size);
    drawTexts (g, size);
    drawChildren (g, size);
}

struct Layer
{
    const char* name;
    void (*draw) (juce::Graphics&, const Size&);
};

// In painting order; "context" is the cost of a Graphics on the image, paid once per frame.
const Layer layers[] = {
    { "context", drawNothing },   { "fill", drawFill },     { "background", drawBackground },
    { "pointers", drawPointers }, { "texts", drawTexts },   { "children", drawChildren },
};

const Layer alternatives[] = { { "prescaled-background", drawPrescaledBackground }, { "lean-frame", drawLeanFrame } };

// A frame paints into the same image each time, as a window's backing store is reused.
void paintLoop (benchmark::State& state, Size size, void (*draw) (juce::Graphics&, const Size&))
{
    panel->editor->setSize (size.width, size.height);
    juce::Image image (juce::Image::RGB, size.width, size.height, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        draw (g, size);
    }
    benchmark::DoNotOptimize (image.getPixelAt (size.width / 2, size.height / 2));
    state.SetItemsProcessed (state.iterations() * size.width * size.height);
}

std::string editorRow (const Size& s) { return "editor/" + s.label(); }
std::string layerRow (const Layer& l, const Size& s) { return std::string ("layer/") + l.name + "/" + s.label(); }
std::string alternativeRow (const Layer& l, const Size& s) { return std::string ("alternative/") + l.name + "/" + s.label(); }

void registerAll()
{
    for (const auto& size : sizes)
        benchmark::RegisterBenchmark (editorRow (size).c_str(), paintLoop, size, drawEditor)->Unit (benchmark::kMillisecond);
    for (const auto& size : sizes)
        for (const auto& layer : layers)
            benchmark::RegisterBenchmark (layerRow (layer, size).c_str(), paintLoop, size, layer.draw)
                ->Unit (benchmark::kMillisecond);
    for (const auto& size : sizes)
        for (const auto& alternative : alternatives)
            benchmark::RegisterBenchmark (alternativeRow (alternative, size).c_str(), paintLoop, size, alternative.draw)
                ->Unit (benchmark::kMillisecond);
}

//==============================================================================
// Keeps the console output and the CPU ms per frame of every row.
class FrameReporter : public MedianReporter
{
public:
    bool msPerFrame (const std::string& name, double& ms) const
    {
        double seconds = 0.0;
        if (! medianSeconds (name, seconds))
            return false;
        ms = seconds * 1e3;
        return true;
    }

    void printSummary() const
    {
        std::printf ("\nEditor frame, software renderer, RGB image (CPU time, median)\n");
        std::printf ("  %-10s %10s %12s %22s\n", "size", "ms/frame", "ns/pixel", "core share at 30 fps");
        double designMs = 0.0;
        msPerFrame (editorRow (sizes[1]), designMs);
        for (const auto& size : sizes)
            if (double ms; msPerFrame (editorRow (size), ms))
                std::printf ("  %-10s %10.3f %12.2f %21.1f%%   (%.2f x 1024x384)\n", size.label().c_str(), ms,
                             ms * 1e6 / (size.width * size.height), ms * 30.0 / 1000.0 * 100.0,
                             designMs > 0.0 ? ms / designMs : 0.0);

        for (const auto& size : sizes)
        {
            double whole = 0.0;
            if (! msPerFrame (editorRow (size), whole))
                continue;
            std::printf ("\nLayers at %s, each painted alone (share of the whole frame)\n", size.label().c_str());
            double sum = 0.0;
            for (const auto& layer : layers)
                if (double ms; msPerFrame (layerRow (layer, size), ms))
                {
                    // Every layer row pays for its own Graphics; count that once.
                    double context = 0.0;
                    if (std::string (layer.name) != "context")
                        msPerFrame (layerRow (layers[0], size), context);
                    const double own = std::max (0.0, ms - context);
                    sum += own;
                    std::printf ("  %-12s %9.3f ms %7.1f%%\n", layer.name, own, own / whole * 100.0);
                }
            std::printf ("  %-12s %9.3f ms %7.1f%%\n", "sum", sum, sum / whole * 100.0);
            std::printf ("  %-12s %9.3f ms\n", "whole frame", whole);
        }

        std::printf ("\nWithout the covered fill, panel image prescaled per size (ratio to today's frame)\n");
        std::printf ("  %-10s %14s %14s %22s\n", "size", "image copy ms", "frame ms", "core share at 30 fps");
        for (const auto& size : sizes)
            if (double whole, image, frame; msPerFrame (editorRow (size), whole)
                                            && msPerFrame (alternativeRow (alternatives[0], size), image)
                                            && msPerFrame (alternativeRow (alternatives[1], size), frame))
                std::printf ("  %-10s %14.3f %8.3f (%.2f) %20.1f%%\n", size.label().c_str(), image, frame, frame / whole,
                             frame * 30.0 / 1000.0 * 100.0);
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
    std::printf ("Panel image %dx%d, %s\n", thePanel.background.getWidth(), thePanel.background.getHeight(),
                 thePanel.background.hasAlphaChannel() ? "ARGB" : "RGB");

    // The first frames load the typeface and render its glyphs at each size; that is
    // paid once per process, so it is shown here and kept out of the rows below.
    std::printf ("First frame after start-up, one sample each (wall time):");
    for (const auto& size : sizes)
    {
        thePanel.editor->setSize (size.width, size.height);
        juce::Image image (juce::Image::RGB, size.width, size.height, true, juce::SoftwareImageType());
        const double start = juce::Time::getMillisecondCounterHiRes();
        {
            juce::Graphics g (image);
            drawEditor (g, size);
        }
        std::printf ("  %s %.2f ms", size.label().c_str(), juce::Time::getMillisecondCounterHiRes() - start);
    }
    std::printf ("\n\n");

    registerAll();
    FrameReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    panel = nullptr;
    return 0;
}
