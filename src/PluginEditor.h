#pragma once

#include "PanelBackground.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>

// The panel's readouts and status line, as painted.
namespace PanelText
{
juce::String frequencyReadout (float hz);
juce::String outputReadout (float db);
juce::String boostReadout (float db);
juce::String status (bool prototypeActive);

// A value typed over a readout: a decimal number, optionally followed by the
// readout's unit ("100", "100 Hz", "+2.5 dB"); nothing for anything else.
std::optional<double> typedValue (const juce::String& text, const juce::String& unit);
} // namespace PanelText

namespace PanelLayout
{
// Where the editor puts its knobs, readouts, status line and button on the 1024 x 384 panel,
// as JSON: what the photograph is checked against and what panel drivers aim at.
juce::String describe();
} // namespace PanelLayout

// The knobs are painted into the panel photograph; the sliders over them stay
// fully interactive but draw nothing themselves.
class InvisibleKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&) override {}
};

class TessalyAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    private juce::Timer,
                                    private juce::FocusChangeListener
{
public:
    explicit TessalyAudioProcessorEditor (TessalyAudioProcessor&);
    ~TessalyAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    static constexpr int baseWidth = 1024;
    static constexpr int baseHeight = 384;

private:
    void timerCallback() override;
    void showHostSwitch (bool switchedOff);
    void globalFocusChanged (juce::Component*) override;

    // Clicks anywhere in the panel, and the keys of the value field.
    struct ControlInput : juce::MouseListener, juce::KeyListener
    {
        explicit ControlInput (TessalyAudioProcessorEditor& e) : editor (e) {}
        void mouseDown (const juce::MouseEvent& e) override { editor.controlMouseDown (e); }
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return editor.valueFieldKeyPressed (key); }
        TessalyAudioProcessorEditor& editor;
    };

    void controlMouseDown (const juce::MouseEvent&);
    bool valueFieldKeyPressed (const juce::KeyPress&);
    bool knobKeyPressed (size_t knob, const juce::KeyPress&);
    void setKnobValue (size_t knob, double value);
    void moveKeyTarget (int direction);
    void showFocusMark (bool shown);
    void paintFocusMark (juce::Graphics&, const float* values);
    void openValueField (size_t knob);
    void commitValueField();
    void closeValueField();
    juce::Rectangle<int> scaled (juce::Rectangle<float> designArea) const;
    juce::Rectangle<int> readoutBounds (size_t knob) const;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // Declaration order is destruction order in reverse: the look-and-feel outlives
    // every control, and the attachments go before the controls they observe.
    TessalyAudioProcessor& processorRef;
    InvisibleKnobLookAndFeel knobLookAndFeel;
    juce::Image backgroundImage;
    PanelBackground background;
    bool cachesBackground = true;
    ControlInput controlInput { *this }; // outlives the value field it listens to
    struct Knob
    {
        juce::Slider slider;
        std::unique_ptr<SliderAttachment> attachment; // declared after: goes first
    };
    std::array<Knob, 3> knobs; // Frequency, Output, Boost, as the panel's design lists them
    juce::TextButton bypassButton { "BYPASS" };
    std::unique_ptr<ButtonAttachment> bypassAttachment;
    juce::TextEditor valueField; // over a readout while a value is typed
    int editedKnob = -1;
    static constexpr int bypassTarget = 3;
    int keyTarget = -1;          // the knob the keys act on, bypassTarget, or none
    bool focusMarkShown = false; // only once the keyboard is in use

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalyAudioProcessorEditor)
};
