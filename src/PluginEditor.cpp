#include "PluginEditor.h"

#include "Decimal.h"
#include "PanelArtwork.h"
#include "PanelBackground.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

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
const juce::Colour bypassLit { 0xffb6211d };
const juce::Colour bypassUnlit { 0x18ffffff };
const juce::Colour bypassUnlitText { 0xff4b4b49 };
} // namespace PanelColours

// The panel's one font: default sans-serif, no kerning, horizontal scale 1.
// JUCE 7 has no FontOptions; this constructor builds the same font.
juce::Font panelFont (float height, bool bold)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

// Each knob once: its name and parameter, the slider's area and the pointer's
// centre on the 1024 x 384 panel, how the pointer is drawn, and how it turns:
// value `from` points to 7:30, `from + span` to 4:30; and its readout.
struct KnobDesign
{
    const char* name;
    const char* parameterID;
    juce::Rectangle<float> area;
    juce::Point<float> centre;
    float innerRadius, outerRadius, thickness;
    juce::Colour colour;
    float from, span;
    juce::String (*readout) (float);
    const char* unit; // what a typed value may end with
    juce::Rectangle<int> readoutArea;
    float readoutHeight;
};

const KnobDesign knobDesigns[] = {
    { "Frequency", ParamIDs::frequency, { 112.0f, 114.0f, 160.0f, 160.0f }, { 192.0f, 194.0f }, 16.52f, 59.0f, 3.245f,
      PanelColours::frequencyPointer, 60.0f, 120.0f, PanelText::frequencyReadout, "Hz", { 123, 324, 138, 17 }, 10.5f },
    { "Output", ParamIDs::output, { 464.0f, 160.0f, 96.0f, 96.0f }, { 512.0f, 208.0f }, 8.68f, 31.0f, 2.0f,
      PanelColours::outputPointer, -10.0f, 20.0f, PanelText::outputReadout, "dB", { 456, 299, 112, 17 }, 9.5f },
    { "Boost", ParamIDs::boost, { 743.0f, 114.0f, 160.0f, 160.0f }, { 823.0f, 194.0f }, 16.52f, 59.0f, 3.245f,
      PanelColours::boostPointer, 0.0f, 10.0f, PanelText::boostReadout, "dB", { 754, 324, 138, 17 }, 10.5f },
};

// The texts that never change, in bold, centred.
struct FixedText
{
    const char* text;
    juce::Rectangle<int> area;
    float height;
    juce::Colour colour;
};

const FixedText fixedTexts[] = {
    { "ZORVEN AUDIO", { 402, 24, 220, 16 }, 9.0f, PanelColours::secondary },
    { "DUNMERE", { 382, 42, 260, 30 }, 24.0f, PanelColours::label },
    { "FREQUENCY", { 123, 306, 138, 16 }, 9.0f, PanelColours::label },
    { "OUTPUT", { 464, 281, 96, 16 }, 8.0f, PanelColours::label },
    { "BOOST", { 754, 306, 138, 16 }, 9.0f, PanelColours::label },
};

const juce::Rectangle<int> statusArea { 357, 350, 310, 14 };
const juce::Rectangle<float> bypassArea { 884.0f, 28.0f, 82.0f, 23.0f };

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float fontHeight,
               juce::Colour colour, bool bold)
{
    g.setColour (colour);
    g.setFont (panelFont (fontHeight, bold));
    g.drawText (text, area.toFloat(), juce::Justification::centred, false);
}

// The photograph and the fixed texts: what the background cache keeps.
void paintUnchanging (juce::Graphics& g, const juce::Image& photograph, juce::Rectangle<int> area)
{
    PanelBackground::paintDirectly (g, photograph, area);
    juce::Graphics::ScopedSaveState savedState (g);
    g.addTransform (juce::AffineTransform::scale ((float) area.getWidth() / (float) TessalyAudioProcessorEditor::baseWidth,
                                                  (float) area.getHeight() / (float) TessalyAudioProcessorEditor::baseHeight));
    for (const auto& text : fixedTexts)
        drawText (g, text.text, text.area, text.height, text.colour, true);
}

juce::var rectangle (juce::Rectangle<float> r)
{
    return juce::Array<juce::var> { r.getX(), r.getY(), r.getWidth(), r.getHeight() };
}

constexpr float pi = juce::MathConstants<float>::pi;

// t = 0 points to 7:30, 0.5 straight up, 1 to 4:30: the sliders' 270° sweep.
void drawPointer (juce::Graphics& g, float value, const KnobDesign& knob)
{
    float t = (value - knob.from) / knob.span;
    if (std::isnan (t))
        t = 0.0f;
    const float a = -0.75f * pi + 1.5f * pi * juce::jlimit (0.0f, 1.0f, t);
    const auto at = [&] (float r) { return juce::Point<float> (knob.centre.x + r * std::sin (a), knob.centre.y - r * std::cos (a)); };

    g.setColour (knob.colour);
    g.drawLine ({ at (knob.innerRadius), at (knob.outerRadius) }, knob.thickness);
    g.fillEllipse (knob.centre.x - 2.1f, knob.centre.y - 2.1f, 4.2f, 4.2f);
}

void setUpKnob (juce::Component& editor, juce::Slider& slider, const KnobDesign& design)
{
    slider.setName (design.name);
    slider.setTitle (design.name); // what screen readers announce; the slider itself shows nothing
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setRotaryParameters (1.25f * pi, 2.75f * pi, true);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setScrollWheelEnabled (true);
    editor.addAndMakeVisible (slider);
}

bool hasCommandModifier (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    return modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown();
}
} // namespace

juce::String PanelText::frequencyReadout (float hz) { return juce::String ((double) hz, 1) + " Hz"; }
juce::String PanelText::outputReadout (float db) { return (db > 0.0f ? "+" : "") + juce::String ((double) db, 2) + " dB"; }
juce::String PanelText::boostReadout (float db) { return juce::String ((double) db, 2) + " dB"; }
juce::String PanelText::status (bool prototypeActive)
{
    return prototypeActive ? "48 kHz LISTENING PROTOTYPE" : "48 kHz REQUIRED / DRY SAFE MODE";
}

std::optional<double> PanelText::typedValue (const juce::String& text, const juce::String& unit)
{
    auto number = text.trim();
    if (number.endsWithIgnoreCase (unit))
        number = number.dropLastCharacters (unit.length()).trimEnd();
    return parseDecimal (number.toStdString());
}

juce::String PanelLayout::describe()
{
    auto* layout = new juce::DynamicObject();
    layout->setProperty ("size", juce::Array<juce::var> { TessalyAudioProcessorEditor::baseWidth,
                                                          TessalyAudioProcessorEditor::baseHeight });
    juce::Array<juce::var> knobs;
    for (const auto& design : knobDesigns)
    {
        auto* knob = new juce::DynamicObject();
        knob->setProperty ("name", design.name);
        knob->setProperty ("parameter", design.parameterID);
        knob->setProperty ("area", rectangle (design.area));
        knob->setProperty ("centre", juce::Array<juce::var> { design.centre.x, design.centre.y });
        knob->setProperty ("readout", rectangle (design.readoutArea.toFloat()));
        knobs.add (knob);
    }
    layout->setProperty ("knobs", knobs);
    layout->setProperty ("bypass", rectangle (bypassArea));
    layout->setProperty ("status", rectangle (statusArea.toFloat()));
    return juce::JSON::toString (juce::var (layout));
}

//==============================================================================
TessalyAudioProcessorEditor::TessalyAudioProcessorEditor (TessalyAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    // Cached by the data's address: every open editor shares one decoded image.
    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::temp_binary_data_0, BinaryData::temp_binary_data_0Size);
    setLookAndFeel (&knobLookAndFeel);

    auto& state = processorRef.parameters;
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        setUpKnob (*this, knobs[i].slider, knobDesigns[i]);
        knobs[i].attachment = std::make_unique<SliderAttachment> (state, knobDesigns[i].parameterID, knobs[i].slider);
    }

    bypassButton.setClickingTogglesState (true);
    bypassButton.setColour (juce::TextButton::buttonOnColourId, PanelColours::bypassLit);
    bypassButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    showHostSwitch (processorRef.hostSwitchedOff.load (std::memory_order_relaxed));
    addAndMakeVisible (bypassButton);
    bypassAttachment = std::make_unique<ButtonAttachment> (state, ParamIDs::bypass, bypassButton);

    // A double-click returns to the parameter's default.
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto* parameter = state.getParameter (knobDesigns[i].parameterID);
        knobs[i].slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
    }

    // The editor holds the keys and passes them to one control at a time: the sliders
    // themselves never take the focus.
    setWantsKeyboardFocus (true);
    addMouseListener (&controlInput, true);
    valueField.addKeyListener (&controlInput);
    valueField.setJustification (juce::Justification::centred);
    valueField.setSelectAllWhenFocused (true);
    valueField.setIndents (2, 0);
    valueField.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xfff7f5f0));
    valueField.setColour (juce::TextEditor::textColourId, PanelColours::label);
    valueField.setColour (juce::TextEditor::highlightColourId, PanelColours::secondary.withAlpha (0.35f));
    valueField.setColour (juce::TextEditor::highlightedTextColourId, PanelColours::label);
    valueField.setColour (juce::TextEditor::outlineColourId, PanelColours::secondary);
    valueField.setColour (juce::TextEditor::focusedOutlineColourId, PanelColours::label);
    valueField.setColour (juce::CaretComponent::caretColourId, PanelColours::label);
    valueField.onFocusLost = [this]
    {
        // Posted, so it may arrive after the field was closed or opened again.
        if (! valueField.hasKeyboardFocus (false))
            closeValueField();
    };
    addChildComponent (valueField);
    juce::Desktop::getInstance().addFocusChangeListener (this);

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
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    setLookAndFeel (nullptr);
}

void TessalyAudioProcessorEditor::timerCallback()
{
    if (const bool switchedOff = processorRef.hostSwitchedOff.load (std::memory_order_relaxed); switchedOff == bypassButton.isEnabled())
        showHostSwitch (switchedOff);
    repaint();
}

// While the host has switched the plug-in off the audio is dry whatever BYPASS says, so
// BYPASS shows lit, and is not the user's to switch until the host switches back on.
void TessalyAudioProcessorEditor::showHostSwitch (bool switchedOff)
{
    bypassButton.setEnabled (! switchedOff);
    bypassButton.setColour (juce::TextButton::buttonColourId, switchedOff ? PanelColours::bypassLit : PanelColours::bypassUnlit);
    bypassButton.setColour (juce::TextButton::textColourOffId, switchedOff ? juce::Colours::white : PanelColours::bypassUnlitText);
}

void TessalyAudioProcessorEditor::resized()
{
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i].slider.setBounds (scaled (knobDesigns[i].area));
    bypassButton.setBounds (scaled (bypassArea));
    if (editedKnob >= 0)
        valueField.setBounds (readoutBounds ((size_t) editedKnob));
}

void TessalyAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (cachesBackground)
        background.paint (g, backgroundImage, getLocalBounds(), paintUnchanging);
    else
        paintUnchanging (g, backgroundImage, getLocalBounds());

    // Everything else is drawn in the 1024 x 384 design space.
    juce::Graphics::ScopedSaveState savedState (g);
    g.addTransform (juce::AffineTransform::scale ((float) getWidth() / (float) baseWidth,
                                                  (float) getHeight() / (float) baseHeight));

    const auto rawValue = [this] (const char* id)
    {
        auto* value = processorRef.parameters.getRawParameterValue (id);
        return value != nullptr ? value->load() : 0.0f;
    };
    // Read once: the pointer and the readout of a knob show the same value.
    std::array<float, std::size (knobDesigns)> values {};
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto& design = knobDesigns[i];
        values[i] = rawValue (design.parameterID);
        drawPointer (g, values[i], design);
        drawText (g, design.readout (values[i]), design.readoutArea, design.readoutHeight, PanelColours::secondary, false);
    }
    if (focusMarkShown && hasKeyboardFocus (true))
        paintFocusMark (g, values.data());

    const bool active = processorRef.prototypeActive.load (std::memory_order_relaxed);
    drawText (g, PanelText::status (active), statusArea, 7.2f, active ? PanelColours::secondary : PanelColours::drySafe, true);
}

//==============================================================================
juce::Rectangle<int> TessalyAudioProcessorEditor::scaled (juce::Rectangle<float> designArea) const
{
    const float sx = (float) getWidth() * (1.0f / (float) baseWidth);
    const float sy = (float) getHeight() / (float) baseHeight;
    // roundToInt on float products: ties go to the even integer, as the layout expects.
    return { juce::roundToInt (designArea.getX() * sx), juce::roundToInt (designArea.getY() * sy),
             juce::roundToInt (designArea.getWidth() * sx), juce::roundToInt (designArea.getHeight() * sy) };
}

juce::Rectangle<int> TessalyAudioProcessorEditor::readoutBounds (size_t knob) const
{
    return scaled (knobDesigns[knob].readoutArea.toFloat());
}

// A window that keeps the focus for itself (the Standalone's) would pass no key on.
void TessalyAudioProcessorEditor::globalFocusChanged (juce::Component* focused)
{
    if (focused != nullptr && focused->isParentOf (this) && isShowing())
        grabKeyboardFocus();
}

bool TessalyAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    if (hasCommandModifier (key))
        return false;
    bool used = false;
    if (key.isKeyCode (juce::KeyPress::tabKey))
    {
        moveKeyTarget (key.getModifiers().isShiftDown() ? -1 : 1);
        used = true;
    }
    else if (keyTarget == bypassTarget)
    {
        used = key.isKeyCode (juce::KeyPress::spaceKey) || key.isKeyCode (juce::KeyPress::returnKey);
        if (used && bypassButton.isEnabled())
            bypassButton.setToggleState (! bypassButton.getToggleState(), juce::sendNotificationSync);
    }
    else if (keyTarget >= 0)
    {
        used = knobKeyPressed ((size_t) keyTarget, key);
    }
    if (used)
        showFocusMark (true);
    return used;
}

// Tab goes round the controls and stays in the panel: the host's own controls are not ours to reach.
void TessalyAudioProcessorEditor::moveKeyTarget (int direction)
{
    const int count = bypassTarget + 1;
    keyTarget = keyTarget < 0 ? (direction > 0 ? 0 : count - 1) : (keyTarget + direction + count) % count;
    if (! hasKeyboardFocus (false))
        grabKeyboardFocus();
    repaint();
}

void TessalyAudioProcessorEditor::showFocusMark (bool shown)
{
    if (focusMarkShown != shown)
    {
        focusMarkShown = shown;
        repaint();
    }
}

// A click sends later keys to the control clicked; on a readout it opens the value field.
void TessalyAudioProcessorEditor::controlMouseDown (const juce::MouseEvent& e)
{
    showFocusMark (false);
    for (size_t i = 0; i < knobs.size(); ++i)
        if (e.eventComponent == &knobs[i].slider)
            keyTarget = (int) i;
    if (e.eventComponent == &bypassButton)
        keyTarget = bypassTarget;
    if (e.eventComponent == this)
        for (size_t i = 0; i < knobs.size(); ++i)
            if (readoutBounds (i).contains (e.getPosition()))
                openValueField (i);
}

// Return and Escape in the value field, handled here rather than through the field's own
// callbacks, which are posted.
bool TessalyAudioProcessorEditor::valueFieldKeyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::returnKey))
        commitValueField();
    else if (key.isKeyCode (juce::KeyPress::escapeKey))
        closeValueField();
    else
        return false;
    return true;
}

bool TessalyAudioProcessorEditor::knobKeyPressed (size_t knob, const juce::KeyPress& key)
{
    // A knob held by the mouse is in the middle of a drag's gesture.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return false;
    const auto& range = processorRef.parameters.getParameter (knobDesigns[knob].parameterID)->getNormalisableRange();
    const double value = knobs[knob].slider.getValue();
    const double step = range.interval * (key.getModifiers().isShiftDown() ? 10.0 : 1.0);
    const double page = (range.end - range.start) / 10.0;
    const auto is = [&key] (std::initializer_list<int> codes)
    { return std::find (codes.begin(), codes.end(), key.getKeyCode()) != codes.end(); };

    if (is ({ juce::KeyPress::upKey, juce::KeyPress::rightKey }))
        setKnobValue (knob, value + step);
    else if (is ({ juce::KeyPress::downKey, juce::KeyPress::leftKey }))
        setKnobValue (knob, value - step);
    else if (is ({ juce::KeyPress::pageUpKey }))
        setKnobValue (knob, value + page);
    else if (is ({ juce::KeyPress::pageDownKey }))
        setKnobValue (knob, value - page);
    else if (is ({ juce::KeyPress::homeKey }))
        setKnobValue (knob, range.start);
    else if (is ({ juce::KeyPress::endKey }))
        setKnobValue (knob, range.end);
    else if (is ({ juce::KeyPress::deleteKey, juce::KeyPress::backspaceKey }))
        setKnobValue (knob, knobs[knob].slider.getDoubleClickReturnValue());
    else if (is ({ juce::KeyPress::returnKey }))
        openValueField (knob);
    else
        return false;
    return true;
}

// One change, one gesture, as a drag is to the host.
void TessalyAudioProcessorEditor::setKnobValue (size_t knob, double value)
{
    auto* parameter = processorRef.parameters.getParameter (knobDesigns[knob].parameterID);
    const auto& range = parameter->getNormalisableRange();
    auto& slider = knobs[knob].slider;
    const double target = range.snapToLegalValue ((float) juce::jlimit ((double) range.start, (double) range.end, value));
    if (target == slider.getValue())
        return;
    parameter->beginChangeGesture();
    slider.setValue (target, juce::sendNotificationSync);
    parameter->endChangeGesture();
}

void TessalyAudioProcessorEditor::openValueField (size_t knob)
{
    const auto& design = knobDesigns[knob];
    editedKnob = keyTarget = (int) knob;
    valueField.setBounds (readoutBounds (knob));
    valueField.setFont (panelFont (design.readoutHeight * (float) getHeight() / (float) baseHeight, false));
    valueField.setText (design.readout ((float) knobs[knob].slider.getValue()), false);
    valueField.setTitle (juce::String (design.name) + " value");
    valueField.setVisible (true);
    valueField.grabKeyboardFocus();
    valueField.selectAll();
}

void TessalyAudioProcessorEditor::commitValueField()
{
    if (editedKnob < 0)
        return;
    const auto knob = (size_t) editedKnob;
    const auto value = PanelText::typedValue (valueField.getText(), knobDesigns[knob].unit);
    if (! value)
    {
        // Refused: nothing changes, and the text stays to be typed again.
        valueField.selectAll();
        return;
    }
    setKnobValue (knob, *value);
    closeValueField();
}

void TessalyAudioProcessorEditor::closeValueField()
{
    const int knob = std::exchange (editedKnob, -1);
    if (knob < 0)
        return;
    const bool hadFocus = valueField.hasKeyboardFocus (false);
    valueField.setVisible (false);
    if (hadFocus)
        grabKeyboardFocus();
}

// Discreet, and only once keys are in use: the readout of the knob the keys act on
// underlined, or a ring round BYPASS.
void TessalyAudioProcessorEditor::paintFocusMark (juce::Graphics& g, const float* values)
{
    g.setColour (PanelColours::secondary);
    if (keyTarget == bypassTarget)
    {
        g.drawRoundedRectangle (bypassArea.expanded (2.5f), 4.0f, 1.0f);
    }
    else if (keyTarget >= 0)
    {
        const auto& design = knobDesigns[(size_t) keyTarget];
        const auto width = panelFont (design.readoutHeight, false).getStringWidthFloat (design.readout (values[keyTarget]));
        const auto area = design.readoutArea.toFloat();
        g.fillRect (juce::Rectangle<float> (width, 1.0f).withCentre ({ area.getCentreX(), area.getBottom() - 1.0f }));
    }
}
