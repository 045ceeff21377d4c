#pragma once

// One instance of the LV2 plug-in: the processor behind plain LV2 ports. Each parameter
// is a control port; a port is followed when the host changes it, so a restored state
// sets a parameter without the host's stale port value undoing it. The host's own
// switch is not a parameter: it fades the output to the input and back. The panel is
// another binary and reaches this one only through the host: nothing here starts the
// framework's GUI or a message thread.

#include "Lv2Features.h"
#include "Lv2Ports.h"
#include "PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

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

    // A port's value as it is in force (see InstanceView); any thread.
    float valueInForce (uint32_t port) const;
    uint32_t getRestoreCount() const { return restoreCount.load (std::memory_order_acquire); }


    static constexpr int defaultBlockLength = 4096;
    static constexpr int largestPreparedBlock = 65536;

private:
    void followControlPorts();
    void followHostSwitch();
    void writeOutput (uint32_t offset, uint32_t frames);
    // Tells the value tree of what run set without telling it (that would lock), so a
    // state saved or restored next starts from the values in force. Not on the audio thread.
    void announceParameterChanges();
    void log (const juce::String& message) const;

    // The framework's singletons (the value tree's idle timer) outlive no instance: a
    // host may unload the binary once the last one is gone.
    struct FrameworkUse
    {
        FrameworkUse();
        ~FrameworkUse();
    } frameworkUse;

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
    std::array<float, numControlPorts> seen {}; // each port's value as run last took it
    std::atomic<uint32_t> unannounced { 0 };    // a bit per parameter port that run set quietly
    std::atomic<uint32_t> restoreCount { 0 };

    // The host's switch: 0 is dry, fadeLength wet; it moves a step a frame towards its end.
    int fadeLength = 1;
    int fadePosition = 0;
    bool hostSwitchOn = true;
    bool awaitingFirstRun = true; // a switch already off then is dry from the first sample
};

} // namespace lv2
