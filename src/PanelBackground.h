#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

// The panel's background: the flat fill with the photograph stretched over it, and
// whatever else never changes. Resampling the photograph is nearly all a frame's
// cost, so it is done once per editor size and display scale; a frame then copies
// the result pixel for pixel. Editors of the same size share one copy, and a copy
// goes when its last editor resizes or closes.
class PanelBackground
{
public:
    static inline const juce::Colour flatFill { 0xffefede8 };

    using Painter = void (*) (juce::Graphics&, const juce::Image& photograph, juce::Rectangle<int> area);

    // Resamples the photograph into `area` now.
    static void paintDirectly (juce::Graphics& g, const juce::Image& photograph, juce::Rectangle<int> area);

    // Paints `area` (the editor's bounds) as `painter` would, from the cached copy.
    void paint (juce::Graphics& g, const juce::Image& photograph, juce::Rectangle<int> area,
                Painter painter = paintDirectly);

    // The copy in use, null before the first paint; and how many copies all editors hold.
    const juce::Image* scaledCopy() const { return scaled.get(); }
    static int copiesInMemory();

    struct Key
    {
        const juce::ImagePixelData* photograph;
        Painter painter;
        int width, height, scaleMilli;
        bool operator< (const Key& other) const;
        bool operator== (const Key& other) const;
    };

private:
    std::shared_ptr<const juce::Image> scaled;
    Key key {};
};
