#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

// Reading a saved state: the one place that decides whether a document is
// restored, so the plug-in and the offline renderer can never disagree.
namespace savedstate
{
inline const juce::Identifier paramType { "PARAM" };
inline const juce::Identifier idProperty { "id" };
inline const juce::Identifier valueProperty { "value" };

// A parameter the document does not set cleanly; the state is restored all the same.
struct Doubt
{
    enum class Kind { missing, notANumber, outOfRange };
    Kind kind;
    juce::String parameterID;
    juce::String text; // the value as the document has it
};

struct Reading
{
    std::optional<juce::ValueTree> tree; // ready for replaceState; empty when the document is refused
    juce::String refusal;                // why it is refused
    std::vector<Doubt> doubts;
};

// `data` as a host hands it to setStateInformation. Parameters the document
// does not mention keep the values they have in `parameters`.
Reading read (const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& parameters);
} // namespace savedstate
