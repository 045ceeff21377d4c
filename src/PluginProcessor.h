#pragma once

#include "dsp/DunmereDSP.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// Parameter IDs as hosts, saved projects and the editor know them.
namespace ParamIDs
{
inline constexpr const char* frequency = "frequencyHz";
inline constexpr const char* boost = "boostDb";
inline constexpr const char* output = "outputDb";
inline constexpr const char* bypass = "bypass";
} // namespace ParamIDs

class TessalyAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr const char* stateType = "DunmerePrototypeState";

    TessalyAudioProcessor();
    ~TessalyAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;

    // Restores a saved state as setStateInformation does; says why when it refuses one
    // (and then changes nothing), empty when it restored it.
    juce::String restoreState (const void* data, int sizeInBytes);

private:
    void pushParametersToEngine (bool immediate);

    dunmere::DunmereDSP dsp;
    // The parameters themselves, not the value tree's copies of their values: a wrapper's
    // audio thread may set one without telling its listeners yet (that would lock), and
    // the next block must hear it all the same. One atomic load each.
    juce::AudioParameterFloat* frequencyParam = nullptr;
    juce::AudioParameterFloat* boostParam = nullptr;
    juce::AudioParameterFloat* outputParam = nullptr;
    juce::AudioParameterBool* bypassParam = nullptr;
    bool awaitingFirstSamples = false; // prepare and the audio thread, never at once

public:
    // True while the engine runs its 48 kHz prototype; one writer (prepareToPlay),
    // read by the editor's painting. Relaxed: a stale value only delays a repaint.
    std::atomic<bool> prototypeActive { false };
    // True while the host's own switch, where its format has one apart from the bypass
    // parameter (LV2's lv2:enabled), keeps the audio dry; the panel shows it.
    std::atomic<bool> hostSwitchedOff { false };

    const dunmere::DunmereDSP& getEngine() const { return dsp; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalyAudioProcessor)
};
