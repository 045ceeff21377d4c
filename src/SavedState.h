#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <optional>
#include <string_view>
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

// A parameter's value in its own units, from the parameter itself: the value tree's
// copy may not have heard of a change made on the audio thread yet.
float plainValue (const juce::RangedAudioParameter&);

// Ours are a few hundred bytes; anything near this is not a saved state of ours.
inline constexpr size_t maxStateBytes = 1 << 20;

// A saved state kept as text, as LV2 hosts and the Standalone's settings keep it: the
// framework's base-64 form, "<length>.<characters>". The length is checked against
// the characters before anything is allocated; text that does not fit is refused.
struct DecodedText
{
    std::optional<juce::MemoryBlock> bytes; // empty when refused
    juce::String refusal;                   // why
};

DecodedText decodeText (std::string_view text);

// Why the framework's XML reader must not be given this text (it can read past the
// end, hang or recurse without bound on some forms no document of ours holds), or
// nothing when it is safe to parse.
juce::String unsafeToParse (std::string_view text);

// `data` as a host hands it to setStateInformation. Parameters the document
// does not mention keep the values they have in `parameters`.
Reading read (const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& parameters);
} // namespace savedstate
