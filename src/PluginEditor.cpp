#include "PluginEditor.h"

#include "PanelArtwork.h"
#include "PanelBackground.h"

#include <cmath>

namespace
{
namespace PanelColours
{
const juce::Colour frequencyPointer { 0xffffffff };
const juce::Colour outputPointer { 0xffb9201d };
const juce::Colour boostPointer { 0xff171817 };
const juce::Colour label { 0xff242524 };
const juce::Colour secondary { 0xff656460 };
const juce::Colour drySafe { 0xffaa211d };
} // namespace PanelColours

// The panel's one font: default sans-serif, no kerning, horizontal scale 1.
// JUCE 7 has no FontOptions; this constructor builds the same font.
juce::Font panelFont (float height, bool bold)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

struct PointerGeometry
{
    float cx, cy, innerRadius, outerRadius, thickness;
    juce::Colour colour;
};

constexpr float pi = juce::MathConstants<float>::pi;

// t = 0 points to 7:30, 0.5 straight up, 1 to 4:30: the sliders' 270° sweep.
void drawPointer (juce::Graphics& g, float t, const PointerGeometry& p)
{
    if (std::isnan (t))
        t = 0.0f;
    const float a = -0.75f * pi + 1.5f * pi * juce::jlimit (0.0f, 1.0f, t);
    const auto at = [&] (float r) { return juce::Point<float> (p.cx + r * std::sin (a), p.cy - r * std::cos (a)); };

    g.setColour (p.colour);
    g.drawLine ({ at (p.innerRadius), at (p.outerRadius) }, p.thickness);
    g.fillEllipse (p.cx - 2.1f, p.cy - 2.1f, 4.2f, 4.2f);
}

void setUpKnob (juce::Component& editor, juce::Slider& slider, const char* name)
{
    slider.setName (name);
    slider.setTitle (name); // what screen readers announce; the slider itself shows nothing
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setRotaryParameters (1.25f * pi, 2.75f * pi, true);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setScrollWheelEnabled (true);
    editor.addAndMakeVisible (slider);
}
} // namespace

juce::String PanelText::frequencyReadout (float hz) { return juce::String ((double) hz, 1) + " Hz"; }
juce::String PanelText::outputReadout (float db) { return (db > 0.0f ? "+" : "") + juce::String ((double) db, 2) + " dB"; }
juce::String PanelText::boostReadout (float db) { return juce::String ((double) db, 2) + " dB"; }
juce::String PanelText::status (bool prototypeActive)
{
    return prototypeActive ? "48 kHz LISTENING PROTOTYPE" : "48 kHz REQUIRED / DRY SAFE MODE";
}

//==============================================================================
TessalyAudioProcessorEditor::TessalyAudioProcessorEditor (TessalyAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    // Cached by the data's address: every open editor shares one decoded image.
    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::temp_binary_data_0, BinaryData::temp_binary_data_0Size);
    setLookAndFeel (&knobLookAndFeel);

    setUpKnob (*this, frequencySlider, "Frequency");
    setUpKnob (*this, outputSlider, "Output");
    setUpKnob (*this, boostSlider, "Boost");

    auto& state = processorRef.parameters;
    frequencyAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::frequency, frequencySlider);
    outputAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::output, outputSlider);
    boostAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::boost, boostSlider);

    bypassButton.setClickingTogglesState (true);
    bypassButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x18ffffff));
    bypassButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffb6211d));
    bypassButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff4b4b49));
    bypassButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    addAndMakeVisible (bypassButton);
    bypassAttachment = std::make_unique<ButtonAttachment> (state, ParamIDs::bypass, bypassButton);

    // After the attachments, which install the parameters' own defaults here.
    frequencySlider.setDoubleClickReturnValue (true, 60.0);
    outputSlider.setDoubleClickReturnValue (true, 0.0);
    boostSlider.setDoubleClickReturnValue (true, 0.0);

    // Every pixel is painted: whatever lies behind (a host's window) need not be.
    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (640, 240, 2048, 768);
    getConstrainer()->setFixedAspectRatio (double (baseWidth) / double (baseHeight));
    setSize (baseWidth, baseHeight);
    startTimer (33);
}

TessalyAudioProcessorEditor::~TessalyAudioProcessorEditor()
{
    // No repaint may be requested for a half-destroyed editor.
    stopTimer();
    setLookAndFeel (nullptr);
}

void TessalyAudioProcessorEditor::timerCallback()
{
    repaint();
}

void TessalyAudioProcessorEditor::resized()
{
    const float sx = (float) getWidth() * (1.0f / (float) baseWidth);
    const float sy = (float) getHeight() / (float) baseHeight;

    // roundToInt on float products: ties go to the even integer, as the layout expects.
    const auto place = [sx, sy] (juce::Component& c, float x, float y, float w, float h)
    {
        c.setBounds (juce::roundToInt (x * sx), juce::roundToInt (y * sy), juce::roundToInt (w * sx), juce::roundToInt (h * sy));
    };
    place (frequencySlider, 112.0f, 114.0f, 160.0f, 160.0f);
    place (outputSlider, 464.0f, 160.0f, 96.0f, 96.0f);
    place (boostSlider, 743.0f, 114.0f, 160.0f, 160.0f);
    place (bypassButton, 884.0f, 28.0f, 82.0f, 23.0f);
}

void TessalyAudioProcessorEditor::drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                                            float fontHeight, juce::Justification justification, juce::Colour colour,
                                            bool bold) const
{
    g.setColour (colour);
    g.setFont (panelFont (fontHeight, bold));
    g.drawText (text, area.toFloat(), justification, false);
}

void TessalyAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (cachesBackground)
        background.paint (g, backgroundImage, getLocalBounds());
    else
        PanelBackground::paintDirectly (g, backgroundImage, getLocalBounds());

    // Everything else is drawn in the 1024 x 384 design space.
    juce::Graphics::ScopedSaveState savedState (g);
    g.addTransform (juce::AffineTransform::scale ((float) getWidth() / (float) baseWidth,
                                                  (float) getHeight() / (float) baseHeight));

    const auto rawValue = [this] (const char* id)
    {
        auto* value = processorRef.parameters.getRawParameterValue (id);
        return value != nullptr ? value->load() : 0.0f;
    };
    const float frequency = rawValue (ParamIDs::frequency);
    const float output = rawValue (ParamIDs::output);
    const float boost = rawValue (ParamIDs::boost);

    drawPointer (g, (frequency - 60.0f) / 120.0f, { 192.0f, 194.0f, 16.52f, 59.0f, 3.245f, PanelColours::frequencyPointer });
    drawPointer (g, (output + 10.0f) / 20.0f, { 512.0f, 208.0f, 8.68f, 31.0f, 2.0f, PanelColours::outputPointer });
    drawPointer (g, boost / 10.0f, { 823.0f, 194.0f, 16.52f, 59.0f, 3.245f, PanelColours::boostPointer });

    const auto centred = juce::Justification::centred;
    const bool active = processorRef.prototypeActive.load (std::memory_order_relaxed);

    drawText (g, "ZORVEN AUDIO", { 402, 24, 220, 16 }, 9.0f, centred, PanelColours::secondary, true);
    drawText (g, "DUNMERE", { 382, 42, 260, 30 }, 24.0f, centred, PanelColours::label, true);
    drawText (g, "FREQUENCY", { 123, 306, 138, 16 }, 9.0f, centred, PanelColours::label, true);
    drawText (g, PanelText::frequencyReadout (frequency), { 123, 324, 138, 17 }, 10.5f, centred, PanelColours::secondary, false);
    drawText (g, "OUTPUT", { 464, 281, 96, 16 }, 8.0f, centred, PanelColours::label, true);
    drawText (g, PanelText::outputReadout (output), { 456, 299, 112, 17 }, 9.5f, centred, PanelColours::secondary, false);
    drawText (g, "BOOST", { 754, 306, 138, 16 }, 9.0f, centred, PanelColours::label, true);
    drawText (g, PanelText::boostReadout (boost), { 754, 324, 138, 17 }, 10.5f, centred, PanelColours::secondary, false);
    drawText (g, PanelText::status (active), { 357, 350, 310, 14 }, 7.2f, centred,
              active ? PanelColours::secondary : PanelColours::drySafe, true);
}
