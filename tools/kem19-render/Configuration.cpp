#include "Configuration.h"

#include "SavedState.h"

#include <limits>

namespace kem19render
{
namespace
{
juce::String formatNumber (double value)
{
    return juce::String (value, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

juce::String valueWithLabel (const juce::RangedAudioParameter& parameter)
{
    const auto label = parameter.getLabel();
    return parameter.getCurrentValueAsText() + (label.isEmpty() ? juce::String() : " " + label);
}

juce::String rangeText (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    const auto label = parameter.getLabel();
    return formatNumber (range.start) + " to " + formatNumber (range.end) + (label.isEmpty() ? juce::String() : " " + label);
}

// Sets one float parameter the way a host does, and says so when the value had
// to be clamped into the parameter's range.
void setFloatParameter (TessalyAudioProcessor& processor, const char* id, const char* optionName,
                        const TypedNumber& requested, juce::StringArray& warnings)
{
    auto* parameter = processor.parameters.getParameter (id);
    const auto& range = processor.parameters.getParameterRange (id);

    // Clamp in double first so that a huge number cannot overflow the float.
    const double clamped = juce::jlimit ((double) range.start, (double) range.end, requested.value);
    parameter->setValueNotifyingHost (range.convertTo0to1 ((float) clamped));

    if (clamped != requested.value)
        warnings.add (juce::String (optionName) + " " + requested.text + " is outside the plug-in's range "
                      + rangeText (*parameter) + "; clamped to " + valueWithLabel (*parameter));
}

juce::String describeDoubt (const savedstate::Doubt& doubt, const juce::RangedAudioParameter& parameter)
{
    using Kind = savedstate::Doubt::Kind;
    const auto using_ = "; using " + valueWithLabel (parameter);
    switch (doubt.kind)
    {
        case Kind::missing:
            return "preset has no " + doubt.parameterID + using_;
        case Kind::notANumber:
            return "preset's " + doubt.parameterID + " '" + doubt.text + "' is not a number" + using_;
        case Kind::outOfRange:
            break;
    }
    return "preset's " + doubt.parameterID + " " + doubt.text + " is outside " + rangeText (parameter) + using_;
}

bool setByOption (const Configuration& configuration, const juce::String& id)
{
    return (id == ParamIDs::frequency && configuration.frequencyHz) || (id == ParamIDs::boost && configuration.boostDb)
        || (id == ParamIDs::output && configuration.outputDb) || (id == ParamIDs::bypass && configuration.bypass);
}

juce::MemoryBlock emptyBlob;

const juce::MemoryBlock& blobOf (const Configuration& configuration)
{
    return configuration.stateBlob ? *configuration.stateBlob : emptyBlob;
}

savedstate::Reading readBlob (const TessalyAudioProcessor& processor, const Configuration& configuration)
{
    const auto& blob = blobOf (configuration);
    const auto size = (int) juce::jmin (blob.getSize(), (size_t) std::numeric_limits<int>::max());
    return savedstate::read (blob.getData(), size, processor.parameters);
}
} // namespace

juce::Result checkStateBlob (const TessalyAudioProcessor& processor, const Configuration& configuration)
{
    if (! configuration.stateBlob)
        return juce::Result::ok();

    const auto reading = readBlob (processor, configuration);
    if (reading.tree)
        return juce::Result::ok();
    return juce::Result::fail ("the plug-in would ignore the preset " + configuration.stateBlobName + ": "
                               + reading.refusal + "; nothing written");
}

juce::StringArray applyConfiguration (TessalyAudioProcessor& processor, const Configuration& configuration)
{
    juce::StringArray warnings;

    if (configuration.stateBlob)
    {
        const auto reading = readBlob (processor, configuration);
        const auto& blob = blobOf (configuration);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        // What the preset leaves unsaid or cannot hold, unless an option sets it anyway.
        for (const auto& doubt : reading.doubts)
            if (! setByOption (configuration, doubt.parameterID))
                if (auto* parameter = processor.parameters.getParameter (doubt.parameterID))
                    warnings.add (describeDoubt (doubt, *parameter));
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
        return valueWithLabel (*processor.parameters.getParameter (id));
    };

    return "frequency " + text (ParamIDs::frequency) + ", boost " + text (ParamIDs::boost) + ", output "
         + text (ParamIDs::output) + ", bypass " + text (ParamIDs::bypass).toLowerCase();
}
} // namespace kem19render
