#pragma once

#include "PanelBackground.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The panel's readouts and status line, as painted.
namespace PanelText
{
juce::String frequencyReadout (float hz);
juce::String outputReadout (float db);
juce::String boostReadout (float db);
juce::String status (bool prototypeActive);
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
                                    private juce::Timer
{
public:
    explicit TessalyAudioProcessorEditor (TessalyAudioProcessor&);
    ~TessalyAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int baseWidth = 1024;
    static constexpr int baseHeight = 384;

private:
    void timerCallback() override;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // Declaration order is destruction order in reverse: the look-and-feel outlives
    // every control, and the attachments go before the controls they observe.
    TessalyAudioProcessor& processorRef;
    InvisibleKnobLookAndFeel knobLookAndFeel;
    juce::Image backgroundImage;
    PanelBackground background;
    bool cachesBackground = true;
    struct Knob
    {
        juce::Slider slider;
        std::unique_ptr<SliderAttachment> attachment; // declared after: goes first
    };
    std::array<Knob, 3> knobs; // Frequency, Output, Boost, as the panel's design lists them
    juce::TextButton bypassButton { "BYPASS" };
    std::unique_ptr<ButtonAttachment> bypassAttachment;

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalyAudioProcessorEditor)
};
