#include "Configuration.h"

#include <limits>

namespace kem19render
{
namespace
{
juce::String formatNumber (double value)
{
    // Enough digits to show what was typed, without float noise.
    return juce::String (value, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

// Sets one float parameter the way a host does, and says so when the value had
// to be clamped into the parameter's range.
void setFloatParameter (TessalyAudioProcessor& processor, const char* id, const char* optionName,
                        double requested, juce::StringArray& warnings)
{
    auto* parameter = processor.parameters.getParameter (id);
    const auto& range = processor.parameters.getParameterRange (id);

    // Clamp in double first so that a huge number cannot overflow the float.
    const double clamped = juce::jlimit ((double) range.start, (double) range.end, requested);
    parameter->setValueNotifyingHost (range.convertTo0to1 ((float) clamped));

    if (clamped != requested)
        warnings.add (juce::String (optionName) + " " + formatNumber (requested) + " is outside the plug-in's range "
                      + formatNumber (range.start) + " to " + formatNumber (range.end) + " " + parameter->getLabel()
                      + "; clamped to " + parameter->getCurrentValueAsText() + " " + parameter->getLabel());
}
} // namespace

bool processorWouldAcceptState (const TessalyAudioProcessor& processor, const juce::MemoryBlock& blob)
{
    if (blob.getSize() > (size_t) std::numeric_limits<int>::max())
        return false;

    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    return xml != nullptr && xml->hasTagName (processor.parameters.state.getType());
}

juce::StringArray applyConfiguration (TessalyAudioProcessor& processor, const Configuration& configuration)
{
    juce::StringArray warnings;

    if (configuration.stateBlob)
    {
        const auto& blob = *configuration.stateBlob;
        if (processorWouldAcceptState (processor, blob))
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
        else
            warnings.add ("state blob ignored: " + configuration.stateBlobName
                          + " is not a kem19 saved state (the plug-in would ignore it too); "
                            "using the plug-in's defaults and the options given");
    }

    if (configuration.frequencyHz)
        setFloatParameter (processor, ParamIDs::frequency, "--frequency", *configuration.frequencyHz, warnings);
    if (configuration.boostDb)
        setFloatParameter (processor, ParamIDs::boost, "--boost", *configuration.boostDb, warnings);
    if (configuration.outputDb)
        setFloatParameter (processor, ParamIDs::output, "--output", *configuration.outputDb, warnings);
    if (configuration.bypass)
        processor.parameters.getParameter (ParamIDs::bypass)->setValueNotifyingHost (1.0f);

    return warnings;
}

juce::String describeSettings (const TessalyAudioProcessor& processor)
{
    auto text = [&processor] (const char* id) {
        auto* parameter = processor.parameters.getParameter (id);
        const auto label = parameter->getLabel();
        return parameter->getCurrentValueAsText() + (label.isEmpty() ? juce::String() : " " + label);
    };

    return "frequency " + text (ParamIDs::frequency) + ", boost " + text (ParamIDs::boost) + ", output "
         + text (ParamIDs::output) + ", bypass " + text (ParamIDs::bypass).toLowerCase();
}
} // namespace kem19render
