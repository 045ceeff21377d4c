#pragma once

// One instance of the LV2 plug-in: the processor behind plain LV2 ports. Each parameter
// is a control port; a port is followed when the host changes it, so a saved state or
// the panel can set a parameter without the host's stale port value undoing it. The
// host's own switch is not a parameter: it fades the output to the input and back.

#include "Lv2Ports.h"
#include "PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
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

    // Tells the parameters' listeners (the panel's controls, the value tree) of what run
    // set without telling them, which would lock. Not on the audio thread.
    void announceParameterChanges();

    TessalyAudioProcessor& getProcessor() { return *processor; }
    // The longest block the processor is prepared for; run takes longer ones in slices.
    int getPreparedBlockLength() const { return preparedBlockLength; }

    // What run last took from a control port, and how often it has run: the panel
    // tells the host of a parameter change only when the host cannot know it.
    float lastPortValue (Port port) const { return seen[port - firstControlPort].load (std::memory_order_relaxed); }
    uint64_t getRunCount() const { return runCount.load (std::memory_order_relaxed); }

    // The normalised value a parameter's control port value gives it.
    static float parameterValueFor (Port, float portValue, const juce::RangedAudioParameter&);
    juce::RangedAudioParameter& parameterOf (Port);
    // What a value of a toggle port means, LV2's way: on above zero, infinities included.
    static bool isOn (float portValue) { return portValue > 0.0f; }

    static constexpr int defaultBlockLength = 4096;
    static constexpr int largestPreparedBlock = 65536;

private:
    void followControlPorts();
    void followHostSwitch();
    void writeOutput (uint32_t offset, uint32_t frames);
    void log (const juce::String& message) const;

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Timers and the panel's attachments need a message loop even where the host has no UI.
    juce::SharedResourcePointer<juce::MessageThread> messageThread;

    std::unique_ptr<TessalyAudioProcessor> processor;
    const LV2_URID_Map* map = nullptr;
    const LV2_Log_Log* logFeature = nullptr;
    LV2_URID stateKeyUrid = 0, atomString = 0, logWarning = 0;
    double sampleRate;
    int preparedBlockLength;

    juce::AudioBuffer<float> scratch; // the processor works in place; host buffers may alias
    juce::AudioBuffer<float> dry;     // the input, while the host's switch is off or fading
    juce::MidiBuffer noMidi;
    std::array<const float*, numChannels> inputs {};
    std::array<float*, numChannels> outputs {};
    std::array<const float*, numControlPorts> controls {};
    float* activeOut = nullptr;
    std::array<juce::RangedAudioParameter*, parameterPorts.size()> parameters {};
    std::array<std::atomic<float>, numControlPorts> seen;
    std::atomic<uint64_t> runCount { 0 };
    std::atomic<uint32_t> unannounced { 0 }; // a bit per parameter port that run set quietly

    // The host's switch: 0 is dry, fadeLength wet; it moves a step a frame towards its end.
    int fadeLength = 1;
    int fadePosition = 0;
    bool hostSwitchOn = true;
    bool awaitingFirstRun = true; // a switch already off then is dry from the first sample
};

// A host written in C cannot take an exception: at an entry point a host calls, one
// becomes the entry point's own failure value.
template <typename Result, typename Call>
Result guarded (Result onFailure, Call&& call) noexcept
{
    try
    {
        return call();
    }
    catch (...)
    {
        return onFailure;
    }
}

template <typename Call>
void guarded (Call&& call) noexcept
{
    try
    {
        call();
    }
    catch (...)
    {
    }
}

// The data of a host feature, or null when the host does not offer it.
const void* findFeature (const LV2_Feature* const* features, const char* uri);

// An option's value, whatever numeric atom the host gives it in; nothing when there is
// no such option or it is not a number.
std::optional<double> numericOption (const LV2_Options_Option* options, const LV2_URID_Map&, const char* key);
// The same, from the options among a host's features.
std::optional<double> numericOption (const LV2_Feature* const* features, const char* key);
} // namespace lv2
