// The panel used by keyboard: open in a window of its own on an X display, as the
// Standalone shows it, with keys and clicks delivered through the window's peer,
// the way the windowing system hands them over.

#include "MessageLoop.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <optional>

// Which control the editor sends its keys to.
struct EditorTestAccess
{
    static juce::String keyTarget (const TessalyAudioProcessorEditor& e)
    {
        if (e.keyTarget == TessalyAudioProcessorEditor::bypassTarget)
            return e.bypassButton.getName();
        return e.keyTarget >= 0 ? e.knobs[(size_t) e.keyTarget].slider.getName() : "nothing";
    }
};

namespace
{
// Each gesture the host is told of, and every value it hears.
struct Gestures : juce::AudioProcessorParameter::Listener
{
    explicit Gestures (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~Gestures() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { changesOutside += open ? 0 : 1; }
    void parameterGestureChanged (int, bool starting) override
    {
        begun += starting ? 1 : 0;
        ended += starting ? 0 : 1;
        open = starting;
    }

    juce::AudioProcessorParameter& parameter;
    int begun = 0, ended = 0, changesOutside = 0;
    bool open = false;
};

// Where the editor puts things, in design units, as it prints them for every check.
juce::Rectangle<float> layoutArea (const juce::String& knobOrPart, const char* field = nullptr)
{
    static const auto layout = juce::JSON::parse (PanelLayout::describe());
    auto area = layout[knobOrPart.toRawUTF8()];
    for (const auto& knob : *layout["knobs"].getArray())
        if (knob["name"].toString() == knobOrPart)
            area = knob[field];
    return { (float) area[0], (float) area[1], (float) area[2], (float) area[3] };
}

// A point of the plate where nothing is painted or placed.
const juce::Point<float> barePlate { 300.0f, 60.0f };

class PanelWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.reset (dynamic_cast<TessalyAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        // A window that takes the focus itself when it is activated, as the Standalone's does.
        // Put on the screen at its final size: a window made at another size first may be
        // told of that size late, and shrink.
        window = std::make_unique<juce::DocumentWindow> ("kem19 keys", juce::Colours::black, 0, false);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->addToDesktop();
        window->setVisible (true);
        // Asked again until the window manager, perhaps still busy with the last window, obliges.
        for (int i = 0; i < 50 && ! focusedWithin (*window); ++i)
        {
            window->toFront (true);
            testsupport::runMessageLoopFor (100);
        }
        ASSERT_TRUE (focusedWithin (*window)) << "the window manager never focused the window";
        // Each focus event may hand the keys to the window first; the panel takes them back.
        for (int i = 0, steady = 0; i < 300 && steady < 10; ++i)
        {
            testsupport::runMessageLoopFor (10);
            steady = focused() == editor.get() ? steady + 1 : 0;
        }
        ASSERT_EQ (focused(), editor.get()) << "the panel, not its window, holds the keys";
        ASSERT_EQ (editor->getBounds(), juce::Rectangle<int> (1024, 384));
    }

    void TearDown() override
    {
        window.reset();
        editor.reset();
        testsupport::dispatchPendingMessages();
    }

    static bool focusedWithin (juce::Component& c)
    {
        auto* peer = c.getPeer();
        return peer != nullptr && peer->isFocused() && c.hasKeyboardFocus (true);
    }

    // A key as the window system delivers it: to the focused component, then up its parents.
    void press (int keyCode, juce::ModifierKeys modifiers = {}, juce::juce_wchar character = 0)
    {
        window->getPeer()->handleKeyPress (juce::KeyPress (keyCode, modifiers, character));
        testsupport::dispatchPendingMessages();
    }

    void type (const juce::String& text)
    {
        for (auto c : text)
            press ((int) c, {}, c);
    }

    // A left click at a point of the panel's 1024 x 384 design space.
    void click (juce::Point<float> design)
    {
        auto* peer = window->getPeer();
        const auto inPeer = peer->globalToLocal (editor->localPointToGlobal (design * ((float) editor->getWidth() / 1024.0f)));
        const auto time = juce::Time::currentTimeMillis();
        // Moved there first, as a real pointer is: a press goes to what the pointer was last
        // over. No events in between, or the X server's own pointer could move it elsewhere.
        for (const int buttons : { 0, (int) juce::ModifierKeys::leftButtonModifier, 0 })
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, juce::ModifierKeys (buttons),
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        testsupport::dispatchPendingMessages();
    }

    juce::Component* focused() const { return juce::Component::getCurrentlyFocusedComponent(); }
    juce::String target() const { return EditorTestAccess::keyTarget (*editor); }

    juce::TextEditor* valueField() const
    {
        for (auto* c : editor->getChildren())
            if (auto* field = dynamic_cast<juce::TextEditor*> (c))
                return field;
        return nullptr;
    }

    bool fieldOpen() const { return valueField() != nullptr && valueField()->isVisible(); }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }
    float value (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }
    void set (const char* id, float v) { parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (v)); }

    // Tabs to the named control.
    void focus (const juce::String& name)
    {
        for (int i = 0; i < 5 && target() != name; ++i)
            press (juce::KeyPress::tabKey);
        ASSERT_EQ (target(), name);
    }

    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds()); }

    TessalyAudioProcessor processor;
    std::unique_ptr<TessalyAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int>* where = nullptr)
{
    int count = 0;
    juce::Rectangle<int> area;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
            {
                ++count;
                area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : area.getUnion ({ x, y, 1, 1 });
            }
    if (where != nullptr)
        *where = area;
    return count;
}

//==============================================================================
TEST_F (PanelWindow, TabGoesRoundTheControlsBothWays)
{
    EXPECT_EQ (target(), "nothing");

    std::vector<juce::String> forwards, backwards;
    for (int i = 0; i < 5; ++i)
    {
        press (juce::KeyPress::tabKey);
        forwards.push_back (target());
    }
    for (int i = 0; i < 5; ++i)
    {
        press (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
        backwards.push_back (target());
    }
    EXPECT_EQ (forwards, (std::vector<juce::String> { "Frequency", "Output", "Boost", "BYPASS", "Frequency" }));
    EXPECT_EQ (backwards, (std::vector<juce::String> { "BYPASS", "Boost", "Output", "Frequency", "BYPASS" }));
}

TEST_F (PanelWindow, KeysStepAKnobInOneGestureEach)
{
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto control = juce::ModifierKeys::ctrlModifier;
    struct Row { const char* knob; const char* id; float from; int key; juce::ModifierKeys modifiers; float to; };
    const Row rows[] = {
        { "Frequency", "frequencyHz", 100.0f, juce::KeyPress::upKey, {}, 100.1f },
        { "Frequency", "frequencyHz", 100.0f, juce::KeyPress::rightKey, {}, 100.1f },
        { "Frequency", "frequencyHz", 100.0f, juce::KeyPress::downKey, {}, 99.9f },
        { "Frequency", "frequencyHz", 100.0f, juce::KeyPress::leftKey, {}, 99.9f },
        { "Frequency", "frequencyHz", 100.0f, juce::KeyPress::upKey, shift, 101.0f },
        { "Frequency", "frequencyHz", 100.0f, juce::KeyPress::pageUpKey, {}, 112.0f },
        { "Frequency", "frequencyHz", 100.0f, juce::KeyPress::pageDownKey, {}, 88.0f },
        { "Frequency", "frequencyHz", 100.0f, juce::KeyPress::homeKey, {}, 60.0f },
        { "Frequency", "frequencyHz", 100.0f, juce::KeyPress::endKey, {}, 180.0f },
        { "Frequency", "frequencyHz", 100.0f, juce::KeyPress::deleteKey, {}, 60.0f },
        { "Frequency", "frequencyHz", 175.0f, juce::KeyPress::pageUpKey, {}, 180.0f },
        { "Output", "outputDb", 0.0f, juce::KeyPress::upKey, {}, 0.01f },
        { "Output", "outputDb", 0.0f, juce::KeyPress::downKey, shift, -0.1f },
        { "Output", "outputDb", 0.0f, juce::KeyPress::pageUpKey, {}, 2.0f },
        { "Output", "outputDb", -9.5f, juce::KeyPress::pageDownKey, {}, -10.0f },
        { "Output", "outputDb", 5.0f, juce::KeyPress::backspaceKey, {}, 0.0f },
        { "Boost", "boostDb", 5.0f, juce::KeyPress::upKey, {}, 5.01f },
        { "Boost", "boostDb", 5.0f, juce::KeyPress::leftKey, shift, 4.9f },
        { "Boost", "boostDb", 5.0f, juce::KeyPress::pageDownKey, {}, 4.0f },
        { "Boost", "boostDb", 5.0f, juce::KeyPress::endKey, {}, 10.0f },
        { "Boost", "boostDb", 5.0f, juce::KeyPress::homeKey, {}, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << row.knob << " from " << row.from << ", key "
                                           << juce::KeyPress (row.key, row.modifiers, 0).getTextDescription());
        set (row.id, row.from);
        focus (row.knob);
        Gestures heard (parameter (row.id));
        press (row.key, row.modifiers);
        EXPECT_NEAR (value (row.id), row.to, 1.0e-4f);
        EXPECT_EQ (heard.begun, 1);
        EXPECT_EQ (heard.ended, 1);
        EXPECT_EQ (heard.changesOutside, 0) << "a change the host heard outside a gesture";
    }

    // At an end, or with a key that belongs to the host, nothing changes and no gesture is sent.
    struct Still { float from; int key; juce::ModifierKeys modifiers; };
    for (const auto& still : { Still { 180.0f, juce::KeyPress::upKey, {} }, Still { 60.0f, juce::KeyPress::homeKey, {} },
                               Still { 100.0f, juce::KeyPress::upKey, control }, Still { 100.0f, 'a', {} } })
    {
        set ("frequencyHz", still.from);
        focus ("Frequency");
        Gestures heard (parameter ("frequencyHz"));
        press (still.key, still.modifiers);
        EXPECT_EQ (value ("frequencyHz"), still.from);
        EXPECT_EQ (heard.begun + heard.ended, 0);
    }
}

TEST_F (PanelWindow, SpaceAndReturnToggleAFocusedBypass)
{
    focus ("BYPASS");
    Gestures heard (parameter ("bypass"));
    press (juce::KeyPress::spaceKey, {}, ' ');
    EXPECT_EQ (value ("bypass"), 1.0f);
    press (juce::KeyPress::returnKey);
    EXPECT_EQ (value ("bypass"), 0.0f);
    EXPECT_EQ (heard.begun, 2);
    EXPECT_EQ (heard.ended, 2);
    EXPECT_EQ (heard.changesOutside, 0);

    // Space on a knob is not a knob's key: the host may have it.
    focus ("Boost");
    press (juce::KeyPress::spaceKey, {}, ' ');
    EXPECT_EQ (value ("bypass"), 0.0f);
}

//==============================================================================
// Return on a focused knob opens the field over its readout, the readout's text selected;
// typing replaces it and Return sets the value, or refuses the text and changes nothing.
TEST_F (PanelWindow, TypedValuesSetTheKnobOrAreRefused)
{
    struct Row { const char* knob; const char* id; const char* text; std::optional<float> value; };
    const Row rows[] = {
        { "Frequency", "frequencyHz", "100", 100.0f },
        { "Frequency", "frequencyHz", "100 Hz", 100.0f },
        { "Frequency", "frequencyHz", " 123.4hz ", 123.4f },
        { "Frequency", "frequencyHz", "1e2", 100.0f },
        { "Frequency", "frequencyHz", "1000", 180.0f },
        { "Frequency", "frequencyHz", "100.04", 100.0f },
        { "Output", "outputDb", "-3", -3.0f },
        { "Output", "outputDb", "+2.5 dB", 2.5f },
        { "Output", "outputDb", "-20 dB", -10.0f },
        { "Boost", "boostDb", "4.5", 4.5f },
        { "Boost", "boostDb", "4.567 DB", 4.57f },
        { "Frequency", "frequencyHz", "", std::nullopt },
        { "Frequency", "frequencyHz", "abc", std::nullopt },
        { "Frequency", "frequencyHz", "100 dB", std::nullopt },
        { "Frequency", "frequencyHz", "0x64", std::nullopt },
        { "Frequency", "frequencyHz", "nan", std::nullopt },
        { "Frequency", "frequencyHz", "1e999", std::nullopt },
        { "Output", "outputDb", "2,5", std::nullopt },
        { "Output", "outputDb", "- 3", std::nullopt },
        { "Boost", "boostDb", "dB", std::nullopt },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << row.knob << " typed \"" << row.text << "\"");
        set (row.id, parameter (row.id).convertFrom0to1 (0.25f));
        const float before = value (row.id);
        focus (row.knob);
        press (juce::KeyPress::returnKey);
        ASSERT_TRUE (fieldOpen());
        auto* field = valueField();
        EXPECT_EQ (focused(), field);
        EXPECT_EQ (field->getHighlightedRegion(), juce::Range<int> (0, field->getTotalNumChars())) << "the readout's text is selected";

        Gestures heard (parameter (row.id));
        if (*row.text == 0)
            press (juce::KeyPress::deleteKey);
        else
            type (row.text);
        press (juce::KeyPress::returnKey);
        if (row.value)
        {
            EXPECT_NEAR (value (row.id), *row.value, 1.0e-4f);
            EXPECT_EQ (heard.begun, 1);
            EXPECT_EQ (heard.ended, 1);
            EXPECT_FALSE (fieldOpen());
            EXPECT_EQ (focused(), editor.get()) << "the keys go back to the panel";
            EXPECT_EQ (target(), row.knob) << "and to the same knob";
        }
        else
        {
            EXPECT_EQ (value (row.id), before);
            EXPECT_EQ (heard.begun + heard.ended + heard.changesOutside, 0);
            EXPECT_TRUE (fieldOpen()) << "the refused text stays to be typed again";
            EXPECT_EQ (field->getHighlightedRegion().getLength(), field->getTotalNumChars());
            press (juce::KeyPress::escapeKey);
        }
        EXPECT_FALSE (fieldOpen());
    }
}

TEST_F (PanelWindow, EscapeOrLeavingTheFieldKeepsTheValue)
{
    set ("outputDb", 1.5f);
    const auto leave = [this] (const char* how)
    {
        if (juce::String (how) == "Escape")
            press (juce::KeyPress::escapeKey);
        else if (juce::String (how) == "Tab")
            press (juce::KeyPress::tabKey);
        else
            click (barePlate);
        testsupport::runMessageLoopFor (50);
    };
    for (const char* how : { "Escape", "Tab", "a click elsewhere" })
    {
        SCOPED_TRACE (how);
        focus ("Output");
        Gestures heard (parameter ("outputDb"));
        press (juce::KeyPress::returnKey);
        ASSERT_TRUE (fieldOpen());
        type ("-7");
        leave (how);
        EXPECT_FALSE (fieldOpen());
        EXPECT_EQ (value ("outputDb"), 1.5f);
        EXPECT_EQ (heard.begun + heard.ended + heard.changesOutside, 0);
    }
}

TEST_F (PanelWindow, AClickOnAReadoutOpensItsField)
{
    set ("frequencyHz", 100.0f);
    click (layoutArea ("Frequency", "readout").getCentre());
    ASSERT_TRUE (fieldOpen());
    EXPECT_EQ (valueField()->getText(), "100.0 Hz");
    EXPECT_EQ (focused(), valueField());
    type ("142.5");
    press (juce::KeyPress::returnKey);
    EXPECT_NEAR (value ("frequencyHz"), 142.5f, 1.0e-4f);
}

//==============================================================================
// The panel looks as it always has until a key is used; then the focused control is marked,
// and a click puts it back as it was.
TEST_F (PanelWindow, FocusIsMarkedOnlyOnceTheKeyboardIsUsed)
{
    const auto untouched = snapshot();

    click (layoutArea ("Output", "area").getCentre()); // the keys now act on Output
    EXPECT_EQ (target(), "Output");
    EXPECT_EQ (differingPixels (snapshot(), untouched), 0) << "a click shows no focus";

    press (juce::KeyPress::tabKey);
    ASSERT_EQ (target(), "Boost");
    juce::Rectangle<int> changed;
    EXPECT_GT (differingPixels (snapshot(), untouched, &changed), 20);
    const auto boostReadout = layoutArea ("Boost", "readout").toNearestInt();
    EXPECT_TRUE (boostReadout.contains (changed)) << "marked at " << changed.toString();

    press (juce::KeyPress::tabKey);
    ASSERT_EQ (target(), "BYPASS");
    EXPECT_GT (differingPixels (snapshot(), untouched, &changed), 20);
    EXPECT_TRUE (layoutArea ("bypass").expanded (6.0f).toNearestInt().contains (changed)) << "marked at " << changed.toString();

    click (barePlate);
    EXPECT_EQ (differingPixels (snapshot(), untouched), 0) << "a click takes the mark away";
}
} // namespace
