#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;
    using Attributes = juce::AudioParameterFloatAttributes;

    using Engine = dunmere::DunmereDSP;
    const auto minFrequency = (float) Engine::minFrequencyHz;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::frequency, 0 }, "Frequency",
                                                             Range (minFrequency, (float) Engine::maxFrequencyHz, 0.1f, 1.0f),
                                                             minFrequency, Attributes().withLabel ("Hz")));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::boost, 0 }, "Boost",
                                                             Range (0.0f, (float) Engine::maxBoostDb, 0.01f, 1.0f), 0.0f,
                                                             Attributes().withLabel ("dB")));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::output, 0 }, "Output",
                                                             Range ((float) Engine::minOutputDb, (float) Engine::maxOutputDb,
                                                                    0.01f, 1.0f),
                                                             0.0f, Attributes().withLabel ("dB")));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIDs::bypass, 0 }, "Bypass", false));
    return layout;
}

} // namespace

TessalyAudioProcessor::TessalyAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (stateType), createParameterLayout())
{
    frequencyParam = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (ParamIDs::frequency));
    boostParam = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (ParamIDs::boost));
    outputParam = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (ParamIDs::output));
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (ParamIDs::bypass));
}

TessalyAudioProcessor::~TessalyAudioProcessor() = default;

const juce::String TessalyAudioProcessor::getName() const { return "kem19"; }

//==============================================================================
void TessalyAudioProcessor::pushParametersToEngine (bool immediate)
{
    // A bool parameter is on at 0.5 and above; a NaN compares false, so it counts as off.
    dsp.setParameters (frequencyParam->get(), boostParam->get(), outputParam->get(), bypassParam->get(), immediate);
}

void TessalyAudioProcessor::prepareToPlay (double sampleRate, int)
{
    dsp.prepare (sampleRate);
    pushParametersToEngine (true);
    awaitingFirstSamples = true;
    setLatencySamples (0);
    prototypeActive.store (dsp.isActive(), std::memory_order_relaxed);
}

void TessalyAudioProcessor::releaseResources()
{
    dsp.reset();
}

// Hosts flush a plug-in this way before an export or after a jump: nothing of what was
// heard may ring on, and nothing fades in from the old settings.
void TessalyAudioProcessor::reset()
{
    dsp.reset();
    pushParametersToEngine (true);
    awaitingFirstSamples = true;
}

void TessalyAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    // Taken on every call, even for empty blocks, so targets and bypass are never missed.
    // Until the first samples after prepare nothing has sounded to fade from: values
    // set in between (LV2 hosts restore a project after preparing) apply at once.
    pushParametersToEngine (awaitingFirstSamples);
    if (buffer.getNumSamples() > 0)
        awaitingFirstSamples = false;
    dsp.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

//==============================================================================
double TessalyAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TessalyAudioProcessor::acceptsMidi() const { return false; }
bool TessalyAudioProcessor::producesMidi() const { return false; }
bool TessalyAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* TessalyAudioProcessor::getBypassParameter() const
{
    return bypassParam;
}

bool TessalyAudioProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* TessalyAudioProcessor::createEditor()
{
    return new TessalyAudioProcessorEditor (*this);
}

int TessalyAudioProcessor::getNumPrograms() { return 1; }
int TessalyAudioProcessor::getCurrentProgram() { return 0; }
void TessalyAudioProcessor::setCurrentProgram (int) {}
const juce::String TessalyAudioProcessor::getProgramName (int) { return {}; }
void TessalyAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void TessalyAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    // A restored document may hold text its parameter read differently ("500",
    // "abc"); every save carries the values actually in force.
    for (auto child : state)
        if (auto* parameter = parameters.getParameter (child[savedstate::idProperty].toString()))
            child.setProperty (savedstate::valueProperty, static_cast<double> (savedstate::plainValue (*parameter)), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TessalyAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

juce::String TessalyAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    auto reading = savedstate::read (data, sizeInBytes, parameters);
    if (reading.tree)
        parameters.replaceState (*reading.tree);
    return reading.refusal;
}

//==============================================================================
bool TessalyAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TessalyAudioProcessor();
}
