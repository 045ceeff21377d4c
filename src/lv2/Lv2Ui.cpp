// The LV2 plug-in's panel: the editor in a window the host embeds, or in a window of its
// own for hosts that embed none (the external UI), run from the host's UI thread. It
// knows the plug-in through the host alone, as any LV2 UI: the host's port events set
// what it shows, and a knob moved writes its port.

#include "Lv2ExternalUi.h"
#include "Lv2Features.h"
#include "Lv2Ports.h"

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <lv2/atom/atom.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

namespace lv2
{
namespace
{
// Xlib's default error handler ends the process, and the framework installs its own only
// in applications: an error on the panel's connection (a window manager destroys the frame
// of a window the framework still asks about) would end the host. Those are ignored while
// a panel is open; errors on the host's own connections still reach the host's handler.
class PanelXErrors
{
public:
    PanelXErrors()
    {
        if (users++ == 0)
            previous = juce::X11Symbols::getInstance()->xSetErrorHandler (&handle);
    }

    ~PanelXErrors()
    {
        if (--users != 0)
            return;
        auto* symbols = juce::X11Symbols::getInstance();
        // Put back only what we replaced: a handler set after ours stays.
        if (auto* current = symbols->xSetErrorHandler (previous); current != &handle)
            symbols->xSetErrorHandler (current);
    }

private:
    static int handle (::Display* display, XErrorEvent* event)
    {
        if (display == juce::XWindowSystem::getInstance()->getDisplay())
            return 0;
        return previous != nullptr ? previous (display, event) : 0;
    }

    static inline int users = 0;
    static inline XErrorHandler previous = nullptr;
};

// The framework's GUI, started by the first panel and ended with the last; the host's UI
// thread is its message thread while a panel is open.
struct Framework
{
    const juce::ScopedJuceInitialiser_GUI initialiser;
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> eventLoop;
};

class Ui : private Framework,
           private juce::Component,
           private juce::ComponentListener,
           private juce::AudioProcessorParameter::Listener
{
public:
    // With no parent the panel is an external UI: a window of its own, hidden until shown.
    Ui (LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn, LV2UI_Widget parent, const LV2_Feature* const* features)
        : write (writeIn),
          controller (controllerIn),
          map (static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map))),
          resizeFeature (static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize))),
          touchFeature (static_cast<const LV2UI_Touch*> (findFeature (features, LV2_UI__touch))),
          scaleFactor ((float) numericOption (features, LV2_UI__scaleFactor).value_or (1.0)),
          external (parent == nullptr),
          externalHost (external ? externalHostOf (features) : nullptr),
          instance (const_cast<void*> (findFeature (features, LV2_INSTANCE_ACCESS_URI))),
          view (instanceViewOf (instance, features)),
          editor (values.createEditorIfNeeded())
    {
        externalWidget.owner = this;
        // Until the host's status port speaks, the status follows the rate the host runs at.
        if (const auto rate = numericOption (features, LV2_PARAMETERS__sampleRate); rate && *rate > 0.0)
            values.prepareToPlay (*rate, 512);
        for (auto* parameter : values.getParameters())
            parameter->addListener (this);

        if (editor == nullptr)
            return;
        const auto bounds = getSizeToContainChild();
        setSize (bounds.getWidth(), bounds.getHeight());
        addAndMakeVisible (*editor);
        setBroughtToFrontOnMouseClick (true);
        setOpaque (true);
        setVisible (false);
        removeFromDesktop();
        const int resizable = editor->isResizable() ? juce::ComponentPeer::windowIsResizable : 0;
        if (parent != nullptr)
        {
            addToDesktop (resizable, parent);
        }
        else
        {
            const char* title = externalHost != nullptr ? externalHost->plugin_human_id : nullptr;
            setName (title != nullptr && *title != 0 ? juce::String::fromUTF8 (title) : juce::String ("kem19"));
            addToDesktop (resizable | juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton
                              | juce::ComponentPeer::windowHasMinimiseButton | juce::ComponentPeer::windowAppearsOnTaskbar,
                          nullptr);
        }
        editor->addComponentListener (this);
        setVisible (parent != nullptr);

        editor->setScaleFactor (scaleFactor);
        publishSizeLimits();
        requestResize();

        // On its first paint the framework moves a window back to the size it believes
        // it has; painted now, before the host has the window, that cannot undo the
        // host's first resize of it (seen in Audacity, about one opening in two).
        if (auto* peer = getPeer())
            peer->performAnyPendingRepaintsNow();
    }

    ~Ui() override
    {
        for (auto* parameter : values.getParameters())
            parameter->removeListener (this);
        if (editor == nullptr)
            return;
        editor->removeComponentListener (this);
        if (auto* peer = getPeer())
            peer->setConstrainer (nullptr);
        values.editorBeingDeleted (editor.get());
    }

    bool hasEditor() const { return editor != nullptr; }
    LV2UI_Widget getWidget()
    {
        return external ? (LV2UI_Widget) &externalWidget.widget : (LV2UI_Widget) getWindowHandle();
    }

    // The host's word on a port: the panel shows it and writes nothing back.
    void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (format != 0 || size != sizeof (float) || buffer == nullptr || port < firstControlPort || port >= numPorts)
            return;
        float value;
        std::memcpy (&value, buffer, sizeof value);
        if (std::isnan (value))
            return;

        if (port == active)
            values.prototypeActive.store (value > 0.5f, std::memory_order_relaxed);
        else if (port == enabled)
            values.hostSwitchedOff.store (! isOn (value), std::memory_order_relaxed);
        else if (std::isfinite (value) || port == bypass)
            show ((Port) port, value);
    }

    void idle()
    {
        eventLoop->processPendingEvents();
        followRestoredState();
    }

    void show()
    {
        setVisible (true);
        toFront (true);
    }

    void hide() { setVisible (false); }

    int hostResize (int width, int height)
    {
        const juce::ScopedValueSetter<bool> scope (hostRequestedResize, true);
        setSize (width, height);
        return 0;
    }
    // The host asks for or changes the display scale while the panel is open.
    uint32_t getOptions (LV2_Options_Option* options)
    {
        if (map == nullptr)
            return LV2_OPTIONS_ERR_UNKNOWN;
        const auto scaleKey = map->map (map->handle, LV2_UI__scaleFactor);
        for (auto* o = options; o->key != 0; ++o)
        {
            if (o->context == LV2_OPTIONS_INSTANCE && o->subject == 0 && o->key == scaleKey)
            {
                o->type = map->map (map->handle, LV2_ATOM__Float);
                o->size = sizeof (float);
                o->value = &scaleFactor;
            }
        }
        return LV2_OPTIONS_SUCCESS;
    }

    uint32_t setOptions (const LV2_Options_Option* options)
    {
        if (map == nullptr)
            return LV2_OPTIONS_ERR_UNKNOWN;
        if (const auto scale = numericOption (options, *map, LV2_UI__scaleFactor); scale && *scale > 0.0)
        {
            scaleFactor = (float) *scale;
            editor->setScaleFactor (scaleFactor);
            publishSizeLimits();
            requestResize();
        }
        return LV2_OPTIONS_SUCCESS;
    }

private:
    static const Kem19ExternalUiHost* externalHostOf (const LV2_Feature* const* features)
    {
        for (const auto* uri : { KEM19_EXTERNAL_UI_HOST, KEM19_EXTERNAL_UI_HOST_OLD })
            if (const auto* host = findFeature (features, uri))
                return static_cast<const Kem19ExternalUiHost*> (host);
        return nullptr;
    }

    // The instance's own view of itself, where the host gives both the instance and its
    // extension data; nothing is ever needed of it.
    static const InstanceView* instanceViewOf (void* instance, const LV2_Feature* const* features)
    {
        const auto* access = static_cast<const LV2_Extension_Data_Feature*> (findFeature (features, LV2_DATA_ACCESS_URI));
        if (instance == nullptr || access == nullptr || access->data_access == nullptr)
            return nullptr;
        const auto* view = static_cast<const InstanceView*> (access->data_access (instanceViewUri));
        return view != nullptr && view->restoreCount != nullptr && view->valueInForce != nullptr ? view : nullptr;
    }

    // The user closed the external window: the host is told, and ends the panel.
    void userTriedToCloseWindow() override
    {
        hide();
        if (externalHost != nullptr && externalHost->ui_closed != nullptr)
            externalHost->ui_closed (controller);
    }

    // Shows a port's value without writing it back; a knob in the user's hand stays there.
    void show (Port port, float portValue)
    {
        if (touched[port - firstControlPort])
            return;
        auto& parameter = parameterOf (values, port);
        const auto normalised = parameterValueFor (port, portValue, parameter);
        if (normalised == parameter.getValue())
            return;
        const juce::ScopedValueSetter<bool> scope (showingHostValue, true);
        parameter.setValueNotifyingHost (normalised);
    }

    // A state the instance restored sets values the host's ports may not hold (sessions
    // from before the ports; presets of the state alone): those are written to the ports,
    // so host, panel and audio agree. Looked at once a restore has happened, never else:
    // a value in force lags a port the host has just moved.
    void followRestoredState()
    {
        if (view == nullptr)
            return;
        const auto restores = view->restoreCount (instance);
        if (restores == restoresSeen)
            return;
        restoresSeen = restores;
        for (const auto& p : parameterPorts)
        {
            const auto inForce = view->valueInForce (instance, p.port);
            auto& parameter = parameterOf (values, p.port);
            if (! std::isnan (inForce) && ! touched[p.port - firstControlPort])
                if (const auto normalised = parameterValueFor (p.port, inForce, parameter); normalised != parameter.getValue())
                    parameter.setValueNotifyingHost (normalised);
        }
    }

    // The panel moved a knob or the button (or a restored state did): the host hears it
    // through the port, and sends it to the instance as any port change.
    void parameterValueChanged (int index, float) override
    {
        if (showingHostValue || ! juce::isPositiveAndBelow (index, (int) parameterPorts.size()))
            return;
        const auto port = parameterPorts[(size_t) index].port;
        auto& parameter = parameterOf (values, port);
        const float portValue = parameter.convertFrom0to1 (parameter.getValue());
        write (controller, port, sizeof portValue, 0, &portValue);
    }

    // Hosts record automation while a control is touched.
    void parameterGestureChanged (int index, bool starting) override
    {
        if (! juce::isPositiveAndBelow (index, (int) parameterPorts.size()))
            return;
        touched[(size_t) index] = starting;
        if (touchFeature != nullptr && touchFeature->touch != nullptr)
            touchFeature->touch (touchFeature->handle, parameterPorts[(size_t) index].port, starting);
    }

    void resized() override
    {
        const juce::ScopedValueSetter<bool> scope (hostRequestedResize, true);
        if (editor != nullptr)
        {
            const auto area = editor->getLocalArea (this, getLocalBounds());
            editor->setBoundsConstrained (fitToFixedRatio (area.withZeroOrigin(), editor->getConstrainer()));
        }
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (! hostRequestedResize && wasResized)
            requestResize();
    }

    // The largest rectangle inside area, from its top left, of the constrainer's fixed
    // ratio: a host's area may have any shape, and an editor spilling over its right or
    // bottom edge would hide its corner resizer.
    static juce::Rectangle<int> fitToFixedRatio (juce::Rectangle<int> area, const juce::ComponentBoundsConstrainer* constrainer)
    {
        const auto ratio = constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;
        if (ratio <= 0.0 || area.isEmpty())
            return area;

        const auto widthForHeight = juce::roundToInt (area.getHeight() * ratio);
        const auto heightForWidth = juce::roundToInt (area.getWidth() / ratio);
        if (area.getWidth() > widthForHeight + 1)
            return area.withWidth (widthForHeight);
        if (area.getHeight() > heightForWidth + 1)
            return area.withHeight (heightForWidth);
        return area;
    }

    // suil, which embeds this window for jalv, Ardour and other GTK hosts, sizes its widget
    // from the window's WM_NORMAL_HINTS: PMinSize is the widget's minimum, and without one
    // the last ui:resize size is, so the panel could grow but never shrink again. The
    // window carries the editor's limits, in window pixels, before the host first asks.
    void publishSizeLimits()
    {
        auto* peer = getPeer();
        auto* constrainer = editor->isResizable() ? editor->getConstrainer() : nullptr;
        if (peer == nullptr || constrainer == nullptr)
            return;

        const auto smallest = getLocalArea (editor.get(), juce::Rectangle<int> (constrainer->getMinimumWidth(), constrainer->getMinimumHeight()));
        const auto largest = getLocalArea (editor.get(), juce::Rectangle<int> (constrainer->getMaximumWidth(), constrainer->getMaximumHeight()));
        sizeLimits.setSizeLimits (smallest.getWidth(), smallest.getHeight(), largest.getWidth(), largest.getHeight());
        peer->setConstrainer (&sizeLimits);

        auto* windowSystem = juce::XWindowSystem::getInstance();
        windowSystem->updateConstraints ((::Window) peer->getNativeHandle());
        // The host reads the hints on its own connection, maybe as soon as we return.
        juce::X11Symbols::getInstance()->xSync (windowSystem->getDisplay(), False);
    }

    juce::Rectangle<int> getSizeToContainChild() const
    {
        return editor != nullptr ? getLocalArea (editor.get(), editor->getLocalBounds()) : juce::Rectangle<int>();
    }

    void requestResize()
    {
        if (editor == nullptr)
            return;
        const auto bounds = getSizeToContainChild();
        setSize (bounds.getWidth(), bounds.getHeight());
        repaint();
        // Last, so whatever size the host answers with is the one that stands.
        if (resizeFeature != nullptr && resizeFeature->ui_resize != nullptr)
            resizeFeature->ui_resize (resizeFeature->handle, bounds.getWidth(), bounds.getHeight());
    }

    PanelXErrors xErrors;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2_URID_Map* map;
    const LV2UI_Resize* resizeFeature;
    const LV2UI_Touch* touchFeature;
    float scaleFactor;
    const bool external;
    const Kem19ExternalUiHost* externalHost;
    // The widget an external UI's host holds: the host calls back with its address.
    struct ExternalWidget
    {
        Kem19ExternalUiWidget widget {
            [] (Kem19ExternalUiWidget* w) noexcept { guarded ([&] { ownerOf (w).idle(); }); },
            [] (Kem19ExternalUiWidget* w) noexcept { guarded ([&] { ownerOf (w).show(); }); },
            [] (Kem19ExternalUiWidget* w) noexcept { guarded ([&] { ownerOf (w).hide(); }); },
        };
        Ui* owner = nullptr;

        static Ui& ownerOf (Kem19ExternalUiWidget* w) { return *reinterpret_cast<ExternalWidget*> (w)->owner; }
    } externalWidget;
    void* instance;            // the plug-in's instance, when the host gives it
    const InstanceView* view; // and what the panel may read of it
    uint32_t restoresSeen = 0;
    // The panel's own copy of the parameters and the status, fed by the host's port events.
    TessalyAudioProcessor values;
    std::array<bool, parameterPorts.size()> touched {}; // a knob or the button in the user's hand
    bool showingHostValue = false;
    juce::ComponentBoundsConstrainer sizeLimits; // the editor's limits, in this window's pixels
    bool hostRequestedResize = false;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace
} // namespace lv2

namespace lv2
{
namespace
{
// The X11 UI needs the host's parent window; the external UI opens its own.
template <bool external>
LV2UI_Handle instantiate (LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                          const LV2_Feature* const* features) noexcept
{
    return guarded<LV2UI_Handle> (nullptr, [&]() -> LV2UI_Handle
    {
        const Framework framework;
        auto parent = external ? nullptr : const_cast<void*> (findFeature (features, LV2_UI__parent));
        if ((! external && parent == nullptr) || write == nullptr || widget == nullptr)
            return nullptr;

        auto ui = std::make_unique<Ui> (write, controller, parent, features);
        if (! ui->hasEditor())
            return nullptr;
        *widget = ui->getWidget();
        return ui.release();
    });
}

void cleanup (LV2UI_Handle ui) noexcept
{
    guarded ([&]
    {
        const Framework framework;
        delete static_cast<Ui*> (ui);
    });
}

void portEvent (LV2UI_Handle ui, uint32_t port, uint32_t size, uint32_t format, const void* buffer) noexcept
{
    guarded ([&] { static_cast<Ui*> (ui)->portEvent (port, size, format, buffer); });
}

const void* extensionData (const char* uri) noexcept
{
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle ui) noexcept
                                             { return guarded (0, [&] { static_cast<Ui*> (ui)->idle(); return 0; }); } };
    static const LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle ui, int width, int height) noexcept
                                       { return guarded (1, [&] { return static_cast<Ui*> (ui)->hostResize (width, height); }); } };
    static const LV2_Options_Interface options {
        [] (LV2_Handle ui, LV2_Options_Option* o) noexcept
        { return guarded ((uint32_t) LV2_OPTIONS_ERR_UNKNOWN, [&] { return static_cast<Ui*> (ui)->getOptions (o); }); },
        [] (LV2_Handle ui, const LV2_Options_Option* o) noexcept
        { return guarded ((uint32_t) LV2_OPTIONS_ERR_UNKNOWN, [&] { return static_cast<Ui*> (ui)->setOptions (o); }); },
    };
    if (uri == nullptr)
        return nullptr;
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;
    if (std::strcmp (uri, LV2_OPTIONS__interface) == 0)
        return &options;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;
    return nullptr;
}
} // namespace
} // namespace lv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor descriptors[] {
        { lv2::uiUri,
          [] (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write, LV2UI_Controller controller,
              LV2UI_Widget* widget, const LV2_Feature* const* features) noexcept
          { return lv2::instantiate<false> (write, controller, widget, features); },
          lv2::cleanup, lv2::portEvent, lv2::extensionData },
        { lv2::externalUiUri,
          [] (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write, LV2UI_Controller controller,
              LV2UI_Widget* widget, const LV2_Feature* const* features) noexcept
          { return lv2::instantiate<true> (write, controller, widget, features); },
          lv2::cleanup, lv2::portEvent, lv2::extensionData },
    };
    return index < std::size (descriptors) ? &descriptors[index] : nullptr;
}
