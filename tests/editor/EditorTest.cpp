#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <cmath>

// The editor's private parts that only a test needs to reach.
struct EditorTestAccess
{
    static void dropBackground (TessalyAudioProcessorEditor& e) { e.backgroundImage = {}; }
    static const juce::Image& background (TessalyAudioProcessorEditor& e) { return e.backgroundImage; }
    static bool timerRunning (TessalyAudioProcessorEditor& e) { return e.isTimerRunning(); }
    static int timerInterval (TessalyAudioProcessorEditor& e) { return e.getTimerInterval(); }
    static void cacheBackground (TessalyAudioProcessorEditor& e, bool cache) { e.cachesBackground = cache; }
    static const juce::Image* scaledBackground (TessalyAudioProcessorEditor& e) { return e.background.scaledCopy(); }
    static void tick (TessalyAudioProcessorEditor& e) { e.timerCallback(); }
};

namespace
{
struct Fixture
{
    Fixture()
    {
        editor.reset (dynamic_cast<TessalyAudioProcessorEditor*> (processor.createEditor()));
    }

    template <typename ComponentType>
    ComponentType& child (const juce::String& name)
    {
        for (auto* c : editor->getChildren())
            if (c->getName() == name)
                if (auto* typed = dynamic_cast<ComponentType*> (c))
                    return *typed;
        throw std::runtime_error ("no child " + name.toStdString());
    }

    juce::Slider& slider (const juce::String& name) { return child<juce::Slider> (name); }
    juce::Button& bypassButton() { return child<juce::Button> ("BYPASS"); }

    void set (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::Image render (int width, int height)
    {
        editor->setSize (width, height);
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics g (image);
        editor->paint (g);
        return image;
    }

    TessalyAudioProcessor processor;
    std::unique_ptr<TessalyAudioProcessorEditor> editor;
};

bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Pixels of exactly the given colour (glyph interiors) inside a design-space area.
struct Ink
{
    int count = 0;
    int left = std::numeric_limits<int>::max(), right = -1;
};

Ink inkIn (const juce::Image& image, juce::Rectangle<int> designArea, juce::Colour colour)
{
    const float s = (float) image.getWidth() / 1024.0f;
    const auto area = designArea.toFloat().transformedBy (juce::AffineTransform::scale (s)).getSmallestIntegerContainer();
    Ink ink;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, 2))
            {
                ++ink.count;
                ink.left = std::min (ink.left, x);
                ink.right = std::max (ink.right, x);
            }
    return ink;
}
} // namespace

//==============================================================================
TEST (EditorLayout, ControlsFollowTheWindowWithTiesToEven)
{
    using R = juce::Rectangle<int>;
    struct Row { int width, height; R frequency, output, boost, bypass; };
    const Row rows[] = {
        { 640, 240, { 70, 71, 100, 100 }, { 290, 100, 60, 60 }, { 464, 71, 100, 100 }, { 552, 18, 51, 14 } },
        { 1024, 384, { 112, 114, 160, 160 }, { 464, 160, 96, 96 }, { 743, 114, 160, 160 }, { 884, 28, 82, 23 } },
        { 1280, 480, { 140, 142, 200, 200 }, { 580, 200, 120, 120 }, { 929, 142, 200, 200 }, { 1105, 35, 102, 29 } },
        { 1536, 576, { 168, 171, 240, 240 }, { 696, 240, 144, 144 }, { 1114, 171, 240, 240 }, { 1326, 42, 123, 34 } },
        { 2048, 768, { 224, 228, 320, 320 }, { 928, 320, 192, 192 }, { 1486, 228, 320, 320 }, { 1768, 56, 164, 46 } },
        // A host that ignores the aspect ratio gets independent factors.
        { 1024, 768, { 112, 228, 160, 320 }, { 464, 320, 96, 192 }, { 743, 228, 160, 320 }, { 884, 56, 82, 46 } },
    };

    Fixture f;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << row.width << " x " << row.height);
        f.editor->setSize (row.width, row.height);
        EXPECT_EQ (f.slider ("Frequency").getBounds(), row.frequency);
        EXPECT_EQ (f.slider ("Output").getBounds(), row.output);
        EXPECT_EQ (f.slider ("Boost").getBounds(), row.boost);
        EXPECT_EQ (f.bypassButton().getBounds(), row.bypass);
    }
}

TEST (EditorLayout, OpensAtBaseSizeResizableWithinLimitsAt8To3)
{
    Fixture f;
    EXPECT_EQ (f.editor->getWidth(), 1024);
    EXPECT_EQ (f.editor->getHeight(), 384);
    EXPECT_TRUE (f.editor->isResizable());

    auto* constrainer = f.editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 1024.0 / 384.0);

    struct Row { juce::Rectangle<int> requested; int width, height; };
    const Row rows[] = {
        { { 0, 0, 300, 100 }, 640, 240 },
        { { 0, 0, 4096, 1536 }, 2048, 768 },
        { { 0, 0, 1280, 480 }, 1280, 480 },
        { { 0, 0, 1536, 400 }, 1536, 576 },
    };
    for (const auto& row : rows)
    {
        auto bounds = row.requested;
        constrainer->checkBounds (bounds, f.editor->getBounds(), {}, false, false, true, true);
        EXPECT_EQ (bounds.getWidth(), row.width) << row.requested.toString();
        EXPECT_EQ (bounds.getHeight(), row.height) << row.requested.toString();
    }

    int resizers = 0;
    for (auto* c : f.editor->getChildren())
        resizers += dynamic_cast<juce::ResizableCornerComponent*> (c) != nullptr ? 1 : 0;
    EXPECT_EQ (resizers, 1);
}

//==============================================================================
TEST (EditorControls, KnobsAreInvisibleRotaryControlsBoundToTheirParameters)
{
    struct Row { const char* name; const char* id; double start, end, defaultValue, doubleClick; };
    const Row rows[] = {
        { "Frequency", "frequencyHz", 60.0, 180.0, 60.0, 60.0 },
        { "Output", "outputDb", -10.0, 10.0, 0.0, 0.0 },
        { "Boost", "boostDb", 0.0, 10.0, 0.0, 0.0 },
    };

    Fixture f;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto& s = f.slider (row.name);
        EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_TRUE (s.isScrollWheelEnabled());
        EXPECT_EQ (s.getRotaryParameters().startAngleRadians, 1.25f * juce::MathConstants<float>::pi);
        EXPECT_EQ (s.getRotaryParameters().endAngleRadians, 2.75f * juce::MathConstants<float>::pi);
        EXPECT_TRUE (s.getRotaryParameters().stopAtEnd);
        EXPECT_EQ (s.getMinimum(), row.start);
        EXPECT_EQ (s.getMaximum(), row.end);
        EXPECT_EQ (s.getValue(), row.defaultValue);
        EXPECT_TRUE (s.isDoubleClickReturnEnabled());
        EXPECT_EQ (s.getDoubleClickReturnValue(), row.doubleClick);
        EXPECT_TRUE (s.isVisible());
        EXPECT_FALSE (s.getWantsKeyboardFocus()) << "the editor takes the keys for its knobs";

        // Moving the control moves the parameter, and back.
        s.setValue (row.end, juce::sendNotificationSync);
        EXPECT_EQ (f.processor.parameters.getRawParameterValue (row.id)->load(), (float) row.end);
        f.set (row.id, (float) row.start);
        EXPECT_EQ (s.getValue(), row.start);
    }

    // The sliders paint nothing: an editor's children drawn alone leave the image untouched.
    juce::Image image (juce::Image::ARGB, 160, 160, true);
    {
        juce::Graphics g (image);
        f.slider ("Frequency").paintEntireComponent (g, false);
    }
    for (int y = 0; y < 160; y += 7)
        for (int x = 0; x < 160; x += 7)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
}

TEST (EditorControls, BypassButtonAndParameterFollowEachOther)
{
    Fixture f;
    auto& button = f.bypassButton();
    EXPECT_EQ (button.getButtonText(), "BYPASS");
    EXPECT_TRUE (button.getClickingTogglesState());
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), juce::Colour (0x18ffffff));
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xffb6211d));
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), juce::Colour (0xff4b4b49));
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOnId), juce::Colours::white);
    EXPECT_FALSE (button.getToggleState());

    f.set ("bypass", 1.0f);
    EXPECT_TRUE (button.getToggleState()) << "host automation shows on the button";

    button.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (f.processor.parameters.getRawParameterValue ("bypass")->load(), 0.0f) << "the button drives the parameter";

    juce::MemoryBlock state;
    f.set ("bypass", 1.0f);
    f.processor.getStateInformation (state);
    f.set ("bypass", 0.0f);
    f.processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (button.getToggleState()) << "a restored state shows on the button";
}

// While the host's own switch holds the plug-in off, the audio is dry whatever BYPASS
// says: the button shows lit and cannot be switched, by mouse or by key, until the host
// switches the plug-in on again.
TEST (EditorControls, BypassShowsTheHostsSwitchAndCannotOverruleIt)
{
    Fixture f;
    auto& button = f.bypassButton();
    const auto pressSpaceOnBypass = [&f]
    {
        for (int i = 0; i < 4; ++i)
            f.editor->keyPressed (juce::KeyPress (juce::KeyPress::tabKey));
        f.editor->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    };

    pressSpaceOnBypass();
    ASSERT_TRUE (button.getToggleState()) << "Tab and Space do not reach BYPASS; the rest means nothing";
    f.set ("bypass", 0.0f);

    f.processor.hostSwitchedOff = true;
    EditorTestAccess::tick (*f.editor);
    EXPECT_FALSE (button.isEnabled());
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), juce::Colour (0xffb6211d)) << "BYPASS should show lit";
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), juce::Colours::white);
    pressSpaceOnBypass();
    EXPECT_EQ (f.processor.parameters.getParameter ("bypass")->getValue(), 0.0f) << "a key switched BYPASS under the host's switch";

    f.processor.hostSwitchedOff = false;
    EditorTestAccess::tick (*f.editor);
    EXPECT_TRUE (button.isEnabled());
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), juce::Colour (0x18ffffff));
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), juce::Colour (0xff4b4b49));
}

// Accessibility handlers need a window on the desktop; these are what they read.
TEST (EditorControls, KnobsAnnounceTheirNameAndValue)
{
    Fixture f;
    f.set ("frequencyHz", 100.0f);
    f.set ("outputDb", -2.5f);
    struct Row { const char* name; const char* value; };
    for (const auto& row : { Row { "Frequency", "100.0" }, Row { "Output", "-2.50" }, Row { "Boost", "0.00" } })
    {
        auto& s = f.slider (row.name);
        EXPECT_EQ (s.getTitle(), row.name);
        EXPECT_TRUE (s.isAccessible());
        EXPECT_EQ (s.getTextFromValue (s.getValue()).upToFirstOccurrenceOf (" ", false, false), row.value);
    }
    EXPECT_TRUE (f.bypassButton().isAccessible());
}

TEST (EditorLifecycle, RepaintTimerAndSharedImage)
{
    Fixture f;
    EXPECT_TRUE (EditorTestAccess::timerRunning (*f.editor));
    EXPECT_EQ (EditorTestAccess::timerInterval (*f.editor), 33);

    const auto& image = EditorTestAccess::background (*f.editor);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 2048);
    EXPECT_EQ (image.getHeight(), 768);

    // A second editor, opened before or after the first closes, shares the decoded pixels.
    Fixture second;
    EXPECT_EQ (EditorTestAccess::background (*second.editor).getPixelData(), image.getPixelData());
    const auto* pixels = image.getPixelData();
    f.editor.reset();
    Fixture third;
    EXPECT_EQ (EditorTestAccess::background (*third.editor).getPixelData(), pixels);
}

//==============================================================================
TEST (EditorText, ReadoutsAndStatus)
{
    struct Row { juce::String actual, expected; };
    const Row rows[] = {
        { PanelText::frequencyReadout (60.0f), "60.0 Hz" },
        { PanelText::frequencyReadout (123.4f), "123.4 Hz" },
        { PanelText::frequencyReadout (180.0f), "180.0 Hz" },
        { PanelText::outputReadout (3.5f), "+3.50 dB" },
        { PanelText::outputReadout (0.0f), "0.00 dB" },
        { PanelText::outputReadout (-2.25f), "-2.25 dB" },
        { PanelText::outputReadout (10.0f), "+10.00 dB" },
        { PanelText::outputReadout (-10.0f), "-10.00 dB" },
        { PanelText::outputReadout (0.01f), "+0.01 dB" },
        { PanelText::boostReadout (0.0f), "0.00 dB" },
        { PanelText::boostReadout (10.0f), "10.00 dB" },
        { PanelText::status (true), "48 kHz LISTENING PROTOTYPE" },
        { PanelText::status (false), "48 kHz REQUIRED / DRY SAFE MODE" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (row.actual, row.expected);
}

TEST (EditorPaint, StatusLineFollowsThePreparedRate)
{
    const juce::Rectangle<int> statusArea { 357, 350, 310, 14 };
    const juce::Colour grey { 0xff656460 }, red { 0xffaa211d };

    struct Row { const char* name; double rate; juce::Colour colour, other; bool active; };
    const Row rows[] = {
        { "before prepare", 0.0, red, grey, false },
        { "48 kHz", 48000.0, grey, red, true },
        { "44.1 kHz", 44100.0, red, grey, false },
    };

    Fixture f;
    f.set ("boostDb", 7.0f);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        if (row.rate > 0.0)
            f.processor.prepareToPlay (row.rate, 512);
        const auto image = f.render (2048, 768);
        const auto ink = inkIn (image, statusArea, row.colour);
        EXPECT_GT (ink.count, 100);
        EXPECT_LT (inkIn (image, statusArea, row.other).count, 5);

        // The painted line is as wide as its text in the panel font at this scale.
        const float expectedWidth = juce::Font (7.2f * 2.0f, juce::Font::bold).getStringWidthFloat (PanelText::status (row.active));
        EXPECT_NEAR ((float) (ink.right - ink.left), expectedWidth, 4.0f);
        EXPECT_NEAR ((ink.left + ink.right) / 2.0f, 1024.0f, 3.0f) << "centred on the panel";
    }
}

TEST (EditorPaint, PointersTurnWithTheValues)
{
    struct Knob { const char* id; float cx, cy, length; juce::Colour colour; };
    const Knob frequency { "frequencyHz", 192.0f, 194.0f, 59.0f, juce::Colour (0xffffffff) };
    const Knob output { "outputDb", 512.0f, 208.0f, 31.0f, juce::Colour (0xffb9201d) };
    const Knob boost { "boostDb", 823.0f, 194.0f, 59.0f, juce::Colour (0xff171817) };

    struct Row { const Knob* knob; float value; float degrees; };
    const Row rows[] = {
        { &frequency, 60.0f, -135.0f }, { &frequency, 120.0f, 0.0f }, { &frequency, 180.0f, 135.0f }, { &frequency, 500.0f, 135.0f },
        { &output, -10.0f, -135.0f }, { &output, 0.0f, 0.0f }, { &output, 10.0f, 135.0f },
        { &boost, 0.0f, -135.0f }, { &boost, 5.0f, 0.0f }, { &boost, 10.0f, 135.0f },
    };

    for (bool withArtwork : { false, true })
        for (const auto& row : rows)
        {
            SCOPED_TRACE (::testing::Message() << row.knob->id << " = " << row.value << (withArtwork ? " on the artwork" : " on the flat fill"));
            Fixture f;
            if (! withArtwork)
                EditorTestAccess::dropBackground (*f.editor);
            // Out-of-range values only reach paint through the raw handle.
            f.processor.parameters.getRawParameterValue (row.knob->id)->store (row.value);
            const auto image = f.render (2048, 768);

            const auto pixelAt = [&] (float degrees, float fraction)
            {
                const float a = juce::degreesToRadians (degrees), r = fraction * row.knob->length;
                return image.getPixelAt (juce::roundToInt (2.0f * (row.knob->cx + r * std::sin (a))),
                                         juce::roundToInt (2.0f * (row.knob->cy - r * std::cos (a))));
            };
            EXPECT_TRUE (near (pixelAt (row.degrees, 0.9f), row.knob->colour)) << pixelAt (row.degrees, 0.9f).toDisplayString (false);
            EXPECT_TRUE (near (pixelAt (row.degrees, 0.5f), row.knob->colour));
            EXPECT_FALSE (near (pixelAt (row.degrees + 90.0f, 0.9f), row.knob->colour));
        }
}

TEST (EditorPaint, FlatFillWhenTheImageIsMissingArtworkOtherwise)
{
    Fixture f;
    const auto& artwork = EditorTestAccess::background (*f.editor);
    const auto withImage = f.render (2048, 768);
    for (auto p : { juce::Point<int> (300, 40), juce::Point<int> (1000, 600), juce::Point<int> (2000, 700) })
        EXPECT_EQ (withImage.getPixelAt (p.x, p.y), artwork.getPixelAt (p.x, p.y)) << "drawn at its own size at 2048 x 768";

    EditorTestAccess::dropBackground (*f.editor);
    for (auto size : { juce::Point<int> (640, 240), juce::Point<int> (2048, 768) })
    {
        const auto flat = f.render (size.x, size.y);
        for (auto p : { juce::Point<float> (5, 5), juce::Point<float> (300, 20), juce::Point<float> (1015, 380) })
            EXPECT_EQ (flat.getPixelAt ((int) (p.x * size.x / 1024), (int) (p.y * size.y / 384)), juce::Colour (0xffefede8));
        EXPECT_GT (inkIn (flat, { 382, 42, 260, 30 }, juce::Colour (0xff242524)).count, 50) << "the title is still drawn";
    }
}

//==============================================================================
// The background is resampled once per size and copied every frame; the picture
// must be the one the editor painted when it resampled the photograph each frame.
TEST (EditorPaint, CachedBackgroundPaintsTheSamePixels)
{
    struct Row { int width, height; float displayScale; };
    const Row rows[] = {
        { 640, 240, 1.0f }, { 1024, 384, 1.0f }, { 1537, 576, 1.0f }, { 2048, 768, 1.0f },
        { 1024, 768, 1.0f }, // a host that ignores the aspect ratio
        { 1024, 384, 2.0f }, { 640, 240, 1.5f },
    };

    Fixture f;
    f.processor.prepareToPlay (48000.0, 512);
    f.set ("frequencyHz", 100.0f);
    f.set ("boostDb", 6.5f);
    f.set ("outputDb", 2.5f);

    const auto snapshot = [&f] (bool cached, const Row& row)
    {
        EditorTestAccess::cacheBackground (*f.editor, cached);
        f.editor->setSize (row.width, row.height);
        return f.editor->createComponentSnapshot (f.editor->getLocalBounds(), true, row.displayScale);
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << row.width << " x " << row.height << " at scale " << row.displayScale);
        const auto before = snapshot (false, row);
        const auto after = snapshot (true, row);
        ASSERT_EQ (f.editor->getWidth(), row.width);
        ASSERT_EQ (before.getBounds(), after.getBounds());

        int differing = 0;
        const juce::Image::BitmapData a (before, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (after, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                differing += a.getPixelColour (x, y) != b.getPixelColour (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}

TEST (EditorLifecycle, ScaledBackgroundIsSharedBySizeAndReleasedWithItsEditors)
{
    const auto paintAt = [] (Fixture& f, int width, int height)
    {
        f.editor->setSize (width, height);
        f.editor->createComponentSnapshot (f.editor->getLocalBounds());
        return EditorTestAccess::scaledBackground (*f.editor);
    };

    {
        Fixture a, b;
        const auto* shared = paintAt (a, 1024, 384);
        EXPECT_EQ (paintAt (b, 1024, 384), shared);
        EXPECT_EQ (PanelBackground::copiesInMemory(), 1);

        // A resize makes a copy for the new size; the old one stays while another editor has it.
        const auto* larger = paintAt (a, 2048, 768);
        ASSERT_NE (larger, nullptr);
        EXPECT_EQ (larger->getWidth(), 2048);
        EXPECT_EQ (PanelBackground::copiesInMemory(), 2);
        paintAt (b, 640, 240);
        EXPECT_EQ (PanelBackground::copiesInMemory(), 2);
    }
    EXPECT_EQ (PanelBackground::copiesInMemory(), 0);
}

