// Drawing the measured response into a PNG with JUCE's software renderer:
// no window, no display, so it works on a headless build machine.

#include "Response.h"


#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace kem19render
{
namespace
{
// The picture is 1200 by 700 pixels; drawResponse places the plot area inside it with margins of
// 90 px on the left, 96 px on top, 40 px on the right and 70 px at the bottom.
constexpr int imageWidth = 1200;
constexpr int imageHeight = 700;
// The frequency axis spans exactly these three decades. Axes::x puts 20 Hz on the left edge of the
// plot area and 20 kHz on the right edge.
constexpr double lowestHz = 20.0;
constexpr double highestHz = 20000.0;

namespace Colours
{
const juce::Colour background { 0xfff4f4f2 };
const juce::Colour plotArea { 0xffffffff };
const juce::Colour minorGrid { 0xffe6e6e6 };
const juce::Colour majorGrid { 0xffc4c4c4 };
const juce::Colour zeroLine { 0xff808080 };
const juce::Colour frequencyMarker { 0xff3a6fb0 };
const juce::Colour curve { 0xffc8372d };
const juce::Colour text { 0xff202020 };
const juce::Colour quietText { 0xff606060 };
} // namespace Colours

// All fonts of the plot come from here. DejaVu Sans is loaded from its file
// when present, so the picture is the same on every machine with the package
// and does not depend on what fontconfig would pick; otherwise JUCE's default
// sans-serif face is used.
class PlotFonts
{
public:
    PlotFonts()
        : regular (load ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")),
          bold (load ("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"))
    {
    }

    // The bold face is used only when it is asked for and its file loaded. Otherwise the loaded
    // regular face is used, so a missing bold file yields regular text. Only when neither face
    // loaded does JUCE's own font carry the bold flag.
    juce::Font get (float height, bool wantBold = false) const
    {
        const auto& face = wantBold && bold != nullptr ? bold : regular;
        if (face != nullptr)
            return juce::Font (face).withHeight (height);
        return juce::Font (height, wantBold ? juce::Font::bold : juce::Font::plain);
    }

private:
    // A missing or empty file gives a null pointer rather than an error, so constructing PlotFonts
    // never fails and get() falls back to a default face.
    static juce::Typeface::Ptr load (const char* path)
    {
        juce::MemoryBlock data;
        if (! juce::File (path).loadFileAsData (data) || data.getSize() == 0)
            return nullptr;
        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    }

    juce::Typeface::Ptr regular, bold;
};

// Maps frequency (log) and gain (linear) to pixels inside the plot area.
struct Axes
{
    // The pixel rectangle of the plot, and the gain range with its grid spacing, chosen by
    // makeAxes.
    juce::Rectangle<float> area;
    double minDb, maxDb, gridStepDb;

    // The proportion is logarithmic. For example, 200 Hz gives log(10)/log(1000) = 1/3, a third of
    // the way across. Frequencies below 20 Hz give negative positions left of the area.
    float x (double hz) const
    {
        const double proportion = std::log (hz / lowestHz) / std::log (highestHz / lowestHz);
        return area.getX() + (float) proportion * area.getWidth();
    }

    // The mapping is linear, with minDb on the bottom edge and maxDb on the top. With -12..+12 dB,
    // 0 dB lands exactly on the vertical centre.
    float y (double db) const
    {
        const double proportion = (db - minDb) / (maxDb - minDb);
        return area.getBottom() - (float) proportion * area.getHeight();
    }
};

// At least -12..+12 dB, widened in 3 dB steps to hold the curve with a margin.
Axes makeAxes (const std::vector<ResponsePoint>& points, juce::Rectangle<float> area)
{
    // Starting both extremes at 0 keeps 0 dB inside the range even when the whole curve is above
    // or below it. An empty point list gives the minimum -12..+12 dB.
    double low = 0.0, high = 0.0;
    for (const auto& point : points)
    {
        low = juce::jmin (low, point.gainDb);
        high = juce::jmax (high, point.gainDb);
    }

    Axes axes;
    axes.area = area;
    // Each end gets a 1 dB margin and is rounded outward to a multiple of 3. For example, a
    // minimum of -14.3 dB gives floor(-15.3/3) = -6, hence -18 dB. A maximum of +10.04 dB gives
    // ceil(11.04/3) = 4, hence 12, which is kept as +12.
    axes.minDb = juce::jmin (-12.0, 3.0 * std::floor ((low - 1.0) / 3.0));
    axes.maxDb = juce::jmax (12.0, 3.0 * std::ceil ((high + 1.0) / 3.0));
    // Spans up to 36 dB get a line every 3 dB; wider spans get one every 6 dB, halving the number
    // of lines and labels.
    axes.gridStepDb = axes.maxDb - axes.minDb <= 36.0 ? 3.0 : 6.0;
    return axes;
}

juce::String frequencyLabel (double hz)
{
    // Values of 1 kHz and above are shown in kilohertz without decimals, so 2000 becomes "2k" and
    // 500 stays "500".
    return hz >= 1000.0 ? juce::String (hz / 1000.0, 0) + "k" : juce::String (hz, 0);
}

void drawFrequencyGrid (juce::Graphics& g, const Axes& axes, const PlotFonts& fonts)
{
    g.setFont (fonts.get (14.0f));
    // The decades times 1..9 run from 10 Hz to 90 kHz, and the range check keeps 20 Hz to 20 kHz.
    // Powers of ten get the darker line. Labels go only on the 1, 2 and 5 multiples: 20, 50, 100,
    // 200, 500, 1k, 2k, 5k, 10k, 20k.
    for (double decade = 10.0; decade <= 10000.0; decade *= 10.0)
    {
        for (int multiple = 1; multiple <= 9; ++multiple)
        {
            const double hz = decade * multiple;
            if (hz < lowestHz || hz > highestHz)
                continue;

            const float x = axes.x (hz);
            g.setColour (multiple == 1 ? Colours::majorGrid : Colours::minorGrid);
            g.drawVerticalLine (juce::roundToInt (x), axes.area.getY(), axes.area.getBottom());

            if (multiple == 1 || multiple == 2 || multiple == 5)
            {
                g.setColour (Colours::text);
                g.drawText (frequencyLabel (hz), juce::Rectangle<float> (x - 30.0f, axes.area.getBottom() + 6.0f, 60.0f, 18.0f),
                            juce::Justification::centredTop, false);
            }
        }
    }
}

void drawGainGrid (juce::Graphics& g, const Axes& axes, const PlotFonts& fonts)
{
    g.setFont (fonts.get (14.0f));
    // The small tolerance lets the line at maxDb be drawn even when repeated addition lands a hair
    // above it.
    for (double db = axes.minDb; db <= axes.maxDb + 1e-9; db += axes.gridStepDb)
    {
        const float y = axes.y (db);
        // The 0 dB line has its own colour; other multiples of 6 dB are major lines and the rest
        // are minor.
        g.setColour (db == 0.0 ? Colours::zeroLine : (std::fmod (std::abs (db), 6.0) == 0.0 ? Colours::majorGrid : Colours::minorGrid));
        g.drawHorizontalLine (juce::roundToInt (y), axes.area.getX(), axes.area.getRight());

        g.setColour (Colours::text);
        // Positive values get an explicit "+". Negative ones carry their own minus, and 0 has no
        // sign.
        const auto label = (db > 0 ? "+" : "") + juce::String (db, 0);
        g.drawText (label, juce::Rectangle<float> (axes.area.getX() - 56.0f, y - 9.0f, 48.0f, 18.0f),
                    juce::Justification::centredRight, false);
    }
}

void drawFrequencyMarker (juce::Graphics& g, const Axes& axes, const PlotFonts& fonts, double frequencyHz)
{
    const float x = axes.x (frequencyHz);
    // The dash pattern is 6 px drawn then 4 px gap, stroked 1.5 px wide.
    const float dashes[] = { 6.0f, 4.0f };
    g.setColour (Colours::frequencyMarker);
    g.drawDashedLine (juce::Line<float> (x, axes.area.getY(), x, axes.area.getBottom()), dashes, 2, 1.5f);

    g.setFont (fonts.get (14.0f));
    g.drawText ("f = " + juce::String (frequencyHz, 1) + " Hz", juce::Rectangle<float> (x + 5.0f, axes.area.getY() + 4.0f, 120.0f, 18.0f),
                juce::Justification::centredLeft, false);
}

void drawCurve (juce::Graphics& g, const Axes& axes, const std::vector<ResponsePoint>& points)
{
    juce::Path path;
    // The points are joined in vector order, so they must already be sorted by frequency. An empty
    // vector gives an empty path and nothing is stroked.
    for (size_t i = 0; i < points.size(); ++i)
    {
        const juce::Point<float> p (axes.x (points[i].frequencyHz), axes.y (points[i].gainDb));
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }

    // The saved state restores the full clip when this function returns, so only the curve is
    // confined to the plot area. Anything beyond the edges is cut rather than drawn over the
    // margins.
    juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (axes.area.toNearestInt());
    g.setColour (Colours::curve);
    g.strokePath (path, juce::PathStrokeType (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawTexts (juce::Graphics& g, const Axes& axes, const PlotFonts& fonts, const juce::String& settingsText,
                const std::vector<ResponsePoint>& points)
{
    g.setColour (Colours::text);
    g.setFont (fonts.get (22.0f, true));
    // The three title rows sit at y = 12, 42 and 64, all above the plot area, which starts at y =
    // 96.
    g.drawText ("kem19 magnitude response", juce::Rectangle<int> (0, 12, imageWidth, 28), juce::Justification::centred, false);

    g.setFont (fonts.get (16.0f));
    g.drawText (settingsText, juce::Rectangle<int> (0, 42, imageWidth, 22), juce::Justification::centred, false);

    g.setColour (Colours::quietText);
    g.setFont (fonts.get (13.0f));
    g.drawText ("measured through the kem19 processor at 48 kHz (impulse response, "
                    + juce::String (responsePointsPerOctave) + " points per octave)",
                juce::Rectangle<int> (0, 64, imageWidth, 18), juce::Justification::centred, false);

    // The max/min summary is placed in the top-right corner inside the plot, inset 10 by 6 px.
    g.drawText (summariseResponse (points),
                axes.area.reduced (10.0f, 6.0f), juce::Justification::topRight, false);

    g.setColour (Colours::text);
    g.setFont (fonts.get (16.0f));
    g.drawText ("Frequency (Hz)", juce::Rectangle<float> (axes.area.getX(), axes.area.getBottom() + 30.0f, axes.area.getWidth(), 22.0f),
                juce::Justification::centred, false);

    // The gain label runs up the left edge.
    juce::Graphics::ScopedSaveState rotated (g);
    // Rotating by -90° about this centre turns the text to read upward along the left margin. The
    // ScopedSaveState above undoes the transform when the function returns.
    const juce::Point<float> centre (22.0f, axes.area.getCentreY());
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
    g.drawText ("Gain (dB)", juce::Rectangle<float> (centre.x - 100.0f, centre.y - 11.0f, 200.0f, 22.0f),
                juce::Justification::centred, false);
}

// Each step paints over the earlier ones: background, plot fill, grids, marker, curve, then the
// frame and finally the texts. The frame therefore covers the clipped ends of the curve.
juce::Image drawResponse (const std::vector<ResponsePoint>& points, const juce::String& settingsText, double frequencyHz)
{
    // RGB without alpha: the PNG comes out as plain 8-bit RGB.
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const PlotFonts fonts;

    g.fillAll (Colours::background);
    // The plot area is 1070 by 534 pixels at (90, 96), leaving room on the left for gain labels
    // and at the bottom for frequency labels and the axis title.
    const auto axes = makeAxes (points, juce::Rectangle<float> (90.0f, 96.0f, (float) imageWidth - 130.0f, (float) imageHeight - 166.0f));

    g.setColour (Colours::plotArea);
    g.fillRect (axes.area);

    drawFrequencyGrid (g, axes, fonts);
    drawGainGrid (g, axes, fonts);
    drawFrequencyMarker (g, axes, fonts, frequencyHz);
    drawCurve (g, axes, points);

    g.setColour (Colours::majorGrid);
    g.drawRect (axes.area, 1.0f);

    drawTexts (g, axes, fonts, settingsText, points);
    return image;
}
} // namespace

juce::Result writeResponsePng (const std::vector<ResponsePoint>& points, const juce::String& settingsText,
                               double frequencyHz, juce::OutputStream& out)
{
    const auto image = drawResponse (points, settingsText, frequencyHz);
    // A failed encode or stream write becomes a failed Result. The image itself is always drawn
    // first, whatever the points are.
    if (! juce::PNGImageFormat().writeImageToStream (image, out))
        return juce::Result::fail ("cannot encode the response plot as PNG");
    return juce::Result::ok();
}
} // namespace kem19render
