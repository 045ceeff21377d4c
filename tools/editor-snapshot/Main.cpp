// kem19-snapshot OUT_DIR [--values f,o,b] [--active] [--host-off]
// kem19-snapshot --layout
//
// Paints the kem19 editor, without a display, at its smallest, design and largest
// sizes and writes each as OUT_DIR/kem19-WxH.png; or prints where the editor puts
// its controls and changing texts, as JSON.

#include "Decimal.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace
{
constexpr int usageError = 2;

const char* const usage = "usage: kem19-snapshot OUT_DIR [--values FREQUENCY_HZ,OUTPUT_DB,BOOST_DB] [--active] [--host-off]\n"
                          "       kem19-snapshot --layout\n"
                          "  --values    default 100,2.5,6.5\n"
                          "  --active    prepare the processor at 48 kHz first, so the status line reads as in use\n"
                          "  --host-off  as an LV2 host's own switch shows while it holds the plug-in off\n"
                          "  --layout    print the panel's layout (design units, 1024 x 384) as JSON\n";

struct Options
{
    juce::File outDir;
    float frequency = 100.0f, output = 2.5f, boost = 6.5f;
    bool active = false;
    bool hostOff = false;
};

bool parseValues (const juce::String& text, Options& options)
{
    const auto fields = juce::StringArray::fromTokens (text, ",", {});
    if (fields.size() != 3)
        return false;

    float parsed[3];
    for (int i = 0; i < 3; ++i)
    {
        // juce::String::getFloatValue() reads "abc" as 0; only accept what is wholly a number.
        const auto value = parseDecimal (fields[i].trim().toStdString());
        if (! value)
            return false;
        parsed[i] = (float) *value;
    }
    options.frequency = parsed[0];
    options.output = parsed[1];
    options.boost = parsed[2];
    return true;
}

bool parseArguments (int argc, char** argv, Options& options, juce::String& error)
{
    juce::String outDir;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--active")
            options.active = true;
        else if (arg == "--host-off")
            options.hostOff = true;
        else if (arg == "--values")
        {
            if (++i >= argc || ! parseValues (argv[i], options))
            {
                error = "--values needs three numbers: FREQUENCY_HZ,OUTPUT_DB,BOOST_DB";
                return false;
            }
        }
        else if (arg.startsWith ("--values="))
        {
            if (! parseValues (arg.fromFirstOccurrenceOf ("=", false, false), options))
            {
                error = "--values needs three numbers: FREQUENCY_HZ,OUTPUT_DB,BOOST_DB";
                return false;
            }
        }
        else if (arg.startsWith ("-") && arg != "-")
        {
            error = "unknown option " + arg;
            return false;
        }
        else if (outDir.isEmpty())
            outDir = arg;
        else
        {
            error = "only one OUT_DIR may be given";
            return false;
        }
    }
    if (outDir.isEmpty())
    {
        error = "OUT_DIR is missing";
        return false;
    }
    options.outDir = juce::File::getCurrentWorkingDirectory().getChildFile (outDir);
    return true;
}

// Out-of-range values are refused rather than clamped: a snapshot must show
// exactly what was asked for.
bool setParameter (TessalyAudioProcessor& processor, const char* id, float value, juce::String& error)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.parameters.getParameter (id));
    jassert (parameter != nullptr);
    const auto& range = parameter->getNormalisableRange();
    if (! (value >= range.start && value <= range.end))
    {
        error = juce::String (id) + " must lie in " + juce::String (range.start) + " .. " + juce::String (range.end);
        return false;
    }
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    return true;
}

juce::Image paintEditor (juce::Component& editor, int width, int height)
{
    editor.setSize (width, height);
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    editor.paintEntireComponent (g, false);
    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        return false;
    return file.replaceWithData (png.getData(), png.getDataSize());
}

int run (const Options& options)
{
    // The same face on every machine, so that snapshots compare pixel for pixel.
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("DejaVu Sans");

    TessalyAudioProcessor processor;
    if (options.active)
        processor.prepareToPlay (48000.0, 512);
    processor.hostSwitchedOff = options.hostOff;

    juce::String error;
    if (! setParameter (processor, ParamIDs::frequency, options.frequency, error)
        || ! setParameter (processor, ParamIDs::output, options.output, error)
        || ! setParameter (processor, ParamIDs::boost, options.boost, error))
    {
        std::cerr << "kem19-snapshot: " << error << '\n' << usage;
        return usageError;
    }

    if (! options.outDir.createDirectory())
    {
        std::cerr << "kem19-snapshot: cannot create " << options.outDir.getFullPathName() << '\n';
        return 1;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor == nullptr)
    {
        std::cerr << "kem19-snapshot: the processor made no editor\n";
        return 1;
    }

    const juce::Point<int> sizes[] = { { 640, 240 }, { 1024, 384 }, { 2048, 768 } };
    int status = 0;
    for (const auto size : sizes)
    {
        const auto file = options.outDir.getChildFile ("kem19-" + juce::String (size.x) + "x" + juce::String (size.y) + ".png");
        if (writePng (paintEditor (*editor, size.x, size.y), file))
            std::cout << file.getFullPathName() << '\n';
        else
        {
            std::cerr << "kem19-snapshot: cannot write " << file.getFullPathName() << '\n';
            status = 1;
        }
    }

    // The processor must learn that its editor is gone before either is destroyed.
    processor.editorBeingDeleted (editor.get());
    return status;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && juce::String (argv[1]) == "--layout")
    {
        std::cout << PanelLayout::describe() << '\n';
        return 0;
    }

    Options options;
    juce::String error;
    if (! parseArguments (argc, argv, options, error))
    {
        std::cerr << "kem19-snapshot: " << error << '\n' << usage;
        return usageError;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return run (options);
}
