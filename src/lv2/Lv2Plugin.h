#pragma once

// One instance of the LV2 plug-in: the processor behind plain LV2 ports. Each parameter
// is a control port; a port is followed when the host changes it, so a saved state or
// the panel can set a parameter without the host's stale port value undoing it.

#include "Lv2Ports.h"
#include "PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace lv2
{
class Plugin
{
public:
    Plugin (double sampleRate, const LV2_Feature* const* features);
    ~Plugin();

    void connect (uint32_t port, void* data);
    void activate();
    void deactivate();
    void run (uint32_t frames);

    LV2_State_Status save (LV2_State_Store_Function, LV2_State_Handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function, LV2_State_Handle);

    TessalyAudioProcessor& getProcessor() { return *processor; }
    // The longest block the processor is prepared for; run takes longer ones in slices.
    int getPreparedBlockLength() const { return preparedBlockLength; }

    // What run last took from a control port, and how often it has run: the panel
    // tells the host of a parameter change only when the host cannot know it.
    float lastPortValue (Port port) const { return seen[port - firstControlPort].load (std::memory_order_relaxed); }
    uint64_t getRunCount() const { return runCount.load (std::memory_order_relaxed); }

    // The normalised value a control port's value gives its parameter (the host's
    // switch gives the bypass parameter the opposite of its own).
    static float parameterValueFor (Port, float portValue, const juce::RangedAudioParameter&);
    juce::RangedAudioParameter& parameterOf (Port);

    static constexpr int defaultBlockLength = 4096;
    static constexpr int largestPreparedBlock = 65536;

private:
    void followControlPorts();

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Timers and the panel's attachments need a message loop even where the host has no UI.
    juce::SharedResourcePointer<juce::MessageThread> messageThread;

    std::unique_ptr<TessalyAudioProcessor> processor;
    const LV2_URID_Map* map = nullptr;
    LV2_URID stateKeyUrid = 0, atomString = 0;
    double sampleRate;
    int preparedBlockLength;

    juce::AudioBuffer<float> scratch; // the processor works in place; host buffers may alias
    juce::MidiBuffer noMidi;
    std::array<const float*, numChannels> inputs {};
    std::array<float*, numChannels> outputs {};
    std::array<const float*, numControlPorts> controls {};
    std::array<juce::RangedAudioParameter*, numControlPorts> parameters {};
    std::array<std::atomic<float>, numControlPorts> seen;
    std::atomic<uint64_t> runCount { 0 };
};

// The data of a host feature, or null when the host does not offer it.
const void* findFeature (const LV2_Feature* const* features, const char* uri);

// An option's value, whatever numeric atom the host gives it in; nothing when there is
// no such option or it is not a number.
std::optional<double> numericOption (const LV2_Options_Option* options, const LV2_URID_Map&, const char* key);
// The same, from the options among a host's features.
std::optional<double> numericOption (const LV2_Feature* const* features, const char* key);
} // namespace lv2
