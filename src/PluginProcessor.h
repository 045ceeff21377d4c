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

private:
    void pushParametersToEngine (bool immediate);

    dunmere::DunmereDSP dsp;
    std::atomic<float>* frequencyParam = nullptr;
    std::atomic<float>* boostParam = nullptr;
    std::atomic<float>* outputParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;
    juce::AudioProcessorParameter* bypassParameter = nullptr;
    bool awaitingFirstSamples = false; // prepare and the audio thread, never at once

public:
    // True while the engine runs its 48 kHz prototype; one writer (prepareToPlay),
    // read by the editor's painting. Relaxed: a stale value only delays a repaint.
    std::atomic<bool> prototypeActive { false };

    const dunmere::DunmereDSP& getEngine() const { return dsp; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalyAudioProcessor)
};
