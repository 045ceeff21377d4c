// The floor of an open panel: a bare framework window, the size the Standalone
// shows the panel at, that repaints the same cached opaque picture of the panel
// every 33 ms and does nothing else. bench/panel-idle-cpu.py measures kem19's
// Standalone beside it; the difference is what kem19's own painting costs.
//
// usage: kem19-panel-floor [WIDTH HEIGHT]   (the panel's size; default 1024 x 384)

#include "PanelBackground.h"

#include <BinaryData.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
class Floor : public juce::Component, private juce::Timer
{
public:
    Floor()
    {
        photograph = juce::ImageCache::getFromMemory (BinaryData::panelbackground_png, BinaryData::panelbackground_pngSize);
        setOpaque (true);
        startTimer (33);
    }

    void paint (juce::Graphics& g) override { background.paint (g, photograph, getLocalBounds()); }

private:
    void timerCallback() override { repaint(); }

    juce::Image photograph;
    PanelBackground background;
};

// A window like the Standalone's: the framework's own title bar, resizable.
class Window : public juce::DocumentWindow
{
public:
    Window (int width, int height) : DocumentWindow ("kem19 floor", juce::Colours::black, minimiseButton | closeButton)
    {
        setUsingNativeTitleBar (false);
        setContentOwned (new Floor(), false);
        getContentComponent()->setSize (width, height);
        setResizable (true, false);
        setContentComponentSize (width, height);
        setVisible (true);
    }

    void closeButtonPressed() override { juce::MessageManager::getInstance()->stopDispatchLoop(); }
};
} // namespace

int main (int argc, char** argv)
{
    const int width = argc > 2 ? std::atoi (argv[1]) : 1024;
    const int height = argc > 2 ? std::atoi (argv[2]) : 384;
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    {
        Window window (width, height);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    return 0;
}
