#pragma once

// The LV2 plug-in's ports, as its Turtle declares them, its instance connects them and
// its panel writes them. Hosts save port values by symbol and automation by index:
// never renumber or rename a port, only append.

#include "PluginProcessor.h"

#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>

namespace lv2
{
inline constexpr const char* pluginUri = KEM19_LV2_URI;
// The names 0.2.0 gave its panel and its saved state, which sessions still hold.
inline constexpr const char* uiUri = KEM19_LV2_URI ":UI";
// The same panel in a window of its own, for hosts that embed no X11 window.
inline constexpr const char* externalUiUri = KEM19_LV2_URI ":ExternalUI";
// The same panel in a GTK 3 widget, for GTK 3 hosts without suil's X11 embedding.
inline constexpr const char* gtkUiUri = KEM19_LV2_URI ":GtkUI";
inline constexpr const char* stateKey = KEM19_LV2_URI ":StateString";
// What a panel given the instance (instance-access and data-access) may read of it.
inline constexpr const char* instanceViewUri = KEM19_LV2_URI ":InstanceView";

enum Port : uint32_t
{
    audioIn1,
    audioIn2,
    audioOut1,
    audioOut2,
    frequency,
    boost,
    output,
    bypass,
    enabled, // the host's own on/off switch (lv2:enabled): 0 bypasses
    active,  // out: 1 while the 48 kHz prototype runs, 0 while the audio passes dry at another rate
    numPorts
};

inline constexpr int numChannels = 2;

struct ParameterPort
{
    Port port;
    const char* parameterID; // also the port's symbol
};

// One control port per parameter, in the parameters' host order.
inline constexpr std::array<ParameterPort, 4> parameterPorts { {
    { frequency, ParamIDs::frequency },
    { boost, ParamIDs::boost },
    { output, ParamIDs::output },
    { bypass, ParamIDs::bypass },
} };

// Every control input: the parameters' ports, then the host's switch.
inline constexpr uint32_t firstControlPort = frequency;
inline constexpr uint32_t numControlPorts = active - firstControlPort;

// What a value of a toggle port means, LV2's way: on above zero, infinities included.
inline bool isOn (float portValue) { return portValue > 0.0f; }

// The parameter behind a parameter's control port.
inline juce::RangedAudioParameter& parameterOf (const TessalyAudioProcessor& processor, Port port)
{
    jassert (port >= firstControlPort && port < enabled);
    return *processor.parameters.getParameter (parameterPorts[port - firstControlPort].parameterID);
}

// The normalised value a parameter's control port value gives it.
inline float parameterValueFor (Port port, float portValue, const juce::RangedAudioParameter& parameter)
{
    if (port == bypass)
        return isOn (portValue) ? 1.0f : 0.0f;
    return parameter.convertTo0to1 (portValue);
}

// The values in force, which a restored state sets without the host's ports knowing:
// a panel that can see them writes them to the ports, so the host agrees with what is
// heard. Any thread; the audio binary answers with plain loads.
struct InstanceView
{
    uint32_t (*restoreCount) (LV2_Handle); // moves on after each state restored
    float (*valueInForce) (LV2_Handle, uint32_t port); // a parameter's port or `active`
};
} // namespace lv2
