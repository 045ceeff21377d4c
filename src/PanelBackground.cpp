#include "PanelBackground.h"

#include <map>
#include <tuple>

namespace
{
auto tied (const PanelBackground::Key& k)
{
    return std::tie (k.photograph, k.painter, k.width, k.height, k.scaleMilli);
}

// Painting happens on the message thread only, so the shared copies need no lock.
std::map<PanelBackground::Key, std::weak_ptr<const juce::Image>>& sharedCopies()
{
    static std::map<PanelBackground::Key, std::weak_ptr<const juce::Image>> copies;
    return copies;
}

std::shared_ptr<const juce::Image> sharedCopy (const PanelBackground::Key& key, const juce::Image& photograph, float scale)
{
    auto& copies = sharedCopies();
    for (auto it = copies.begin(); it != copies.end();)
        it = it->second.expired() ? copies.erase (it) : std::next (it);

    if (auto found = copies.find (key); found != copies.end())
        return found->second.lock();

    // Rendered through the same transform as the screen, so it holds exactly the
    // pixels the context would have produced; fully opaque, so copying it is enough.
    const juce::Rectangle<int> area (key.width, key.height);
    juce::Image copy (juce::Image::ARGB, juce::roundToInt ((float) key.width * scale),
                      juce::roundToInt ((float) key.height * scale), false, juce::SoftwareImageType());
    {
        juce::Graphics g (copy);
        g.addTransform (juce::AffineTransform::scale (scale));
        key.painter (g, photograph, area);
    }
    auto shared = std::make_shared<const juce::Image> (std::move (copy));
    copies[key] = shared;
    return shared;
}
} // namespace

int PanelBackground::copiesInMemory()
{
    int live = 0;
    for (const auto& entry : sharedCopies())
        live += entry.second.expired() ? 0 : 1;
    return live;
}

bool PanelBackground::Key::operator< (const Key& other) const { return tied (*this) < tied (other); }
bool PanelBackground::Key::operator== (const Key& other) const { return tied (*this) == tied (other); }

void PanelBackground::paintDirectly (juce::Graphics& g, const juce::Image& photograph, juce::Rectangle<int> area)
{
    g.setColour (flatFill);
    g.fillRect (area);
    if (photograph.isValid())
        g.drawImage (photograph, area.toFloat(), juce::RectanglePlacement::fillDestination);
}

void PanelBackground::paint (juce::Graphics& g, const juce::Image& photograph, juce::Rectangle<int> area, Painter painter)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const Key wanted { photograph.getPixelData(), painter, area.getWidth(), area.getHeight(),
                       juce::roundToInt (scale * 1000.0f) };
    if (scaled == nullptr || ! (wanted == key))
    {
        scaled.reset(); // this editor's old size goes first, if no other editor has it
        scaled = sharedCopy (wanted, photograph, scale);
        key = wanted;
    }

    juce::Graphics::ScopedSaveState saved (g);
    // Nearest pixel: the copy maps 1 : 1 onto the device, whatever rounding the transform carries.
   
    g.drawImageTransformed (*scaled, juce::AffineTransform::scale (1.0f / scale).translated (area.getPosition()));
}
