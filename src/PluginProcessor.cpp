#include "PluginProcessor.h"
#include "PluginEditor.h"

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

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::frequency, 0 }, "Frequency",
                                                             Range (60.0f, 180.0f, 0.1f, 1.0f), 60.0f,
                                                             Attributes().withLabel ("Hz")));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::boost, 0 }, "Boost",
                                                             Range (0.0f, 10.0f, 0.01f, 1.0f), 0.0f,
                                                             Attributes().withLabel ("dB")));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::output, 0 }, "Output",
                                                             Range (-10.0f, 10.0f, 0.01f, 1.0f), 0.0f,
                                                             Attributes().withLabel ("dB")));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIDs::bypass, 0 }, "Bypass", false));
    return layout;
}

const juce::Identifier paramType { "PARAM" };
const juce::Identifier paramIdProperty { "id" };
const juce::Identifier paramValueProperty { "value" };

//==============================================================================
// JUCE 7.0.5's XML reader is not safe on arbitrary bytes: it reads past the end of
// malformed UTF-8 and of an unfinished "&#x", never returns from a processing
// instruction followed by text, can expand DTD entities without end, recurses once
// per nesting level, and its number reader can overflow an int. A project file is
// outside input, so a document must pass these checks before the framework parses
// it (and its values before they are read as numbers). Everything a save writes
// passes them.
constexpr std::uint32_t xmlBlobMagic = 0x21324356; // the framework's copyXmlToBinary header
constexpr int maxDocumentDepth = 64;                // saves nest two levels

// The text the framework would parse: up to the length field, the data and the first NUL.
std::string_view documentText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != xmlBlobMagic)
        return {};
    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0)
        return {};
    const auto size = static_cast<size_t> (juce::jmin (sizeInBytes - 8, length));
    const auto* text = bytes + 8;
    const auto* nul = static_cast<const char*> (std::memchr (text, 0, size));
    return { text, nul != nullptr ? static_cast<size_t> (nul - text) : size };
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. The
// framework takes looser text, but then reads and writes names differently.
bool isStrictUtf8 (std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char> (text[i]);
        size_t extra = 0;
        std::uint32_t code = 0, smallest = 0;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        if ((lead & 0xe0) == 0xc0)      { extra = 1; code = lead & 0x1fu; smallest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; code = lead & 0x0fu; smallest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; code = lead & 0x07u; smallest = 0x10000; }
        else
            return false;

        if (text.size() - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = static_cast<unsigned char> (text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3fu);
        }
        if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

bool startsWithAt (std::string_view text, size_t pos, std::string_view prefix)
{
    return text.substr (pos, prefix.size()) == prefix;
}

bool isDigitIn (char c, bool hex)
{
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// "&name;", "&#digits;" or "&#xhex;" naming a character that can be written back.
bool isWellFormedReference (std::string_view text, size_t& pos)
{
    size_t i = pos + 1;
    const auto at = [&text] (size_t k) { return k < text.size() ? text[k] : '\0'; };

    if (at (i) == '#')
    {
        const bool hex = at (++i) == 'x' || at (i) == 'X';
        i += hex ? 1 : 0;
        const auto first = i;
        std::uint32_t code = 0;
        for (; isDigitIn (at (i), hex); ++i)
        {
            code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t> (juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (at (i))));
            if (code > 0x10ffff)
                return false;
        }
        if (i == first || code == 0)
            return false;
    }
    else
    {
        const auto first = i;
        while (juce::CharacterFunctions::isLetterOrDigit (at (i)) || at (i) == '_' || at (i) == '-' || at (i) == '.')
            ++i;
        if (i == first)
            return false;
    }

    pos = i;
    return at (i) == ';';
}

// How deep the elements nest, told by their tags alone: comments, CDATA and
// quoted values are skipped, as a reader would.
int nestingDepth (std::string_view text)
{
    const auto skipPast = [&text] (size_t pos, std::string_view terminator)
    {
        const auto end = text.find (terminator, pos);
        return end == std::string_view::npos ? text.size() : end + terminator.size();
    };

    int depth = 0, deepest = 0;
    for (size_t i = text.find ('<'); i < text.size(); i = text.find ('<', i))
    {
        if (startsWithAt (text, i, "<!--"))
            i = skipPast (i + 4, "-->");
        else if (startsWithAt (text, i, "<![CDATA["))
            i = skipPast (i + 9, "]]>");
        else if (startsWithAt (text, i, "<?"))
            i = skipPast (i + 2, "?>");
        else if (startsWithAt (text, i, "</"))
        {
            --depth;
            i = skipPast (i + 2, ">");
        }
        else
        {
            deepest = std::max (deepest, ++depth);
            for (++i; i < text.size() && text[i] != '>'; ++i)
                if (text[i] == '"' || text[i] == '\'')
                    if ((i = text.find (text[i], i + 1)) == std::string_view::npos)
                        return deepest;
            if (i < text.size() && text[i - 1] == '/')
                --depth;
        }
    }
    return deepest;
}

// The framework's number reader gathers an exponent in an int without a bound; ten
// significant digits can overflow it. No saved value has an exponent like that.
bool hasOverlongExponent (const juce::String& number)
{
    const auto text = number.toStdString();
    for (size_t e = 1; e < text.size(); ++e)
    {
        if ((text[e] != 'e' && text[e] != 'E') || ! (isDigitIn (text[e - 1], false) || text[e - 1] == '.'))
            continue;
        size_t i = e + 1;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        while (i < text.size() && text[i] == '0')
            ++i;
        const auto first = i;
        while (i < text.size() && isDigitIn (text[i], false))
            ++i;
        if (i - first >= 10)
            return true;
    }
    return false;
}

// Checked on the raw text, whatever the context, so no reading of ours can differ
// from the framework's: a document we wrote never holds any of the refused forms.
bool isSafeToParse (std::string_view text)
{
    if (! isStrictUtf8 (text))
        return false;

    const auto firstMarkup = text.find_first_not_of (" \t\r\n");

    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '&' && ! isWellFormedReference (text, i))
            return false;
        // Only the XML declaration, and only at the start; no DTD.
        if (startsWithAt (text, i, "<?") && ! (i == firstMarkup && startsWithAt (text, i, "<?xml")))
            return false;
        if (startsWithAt (text, i, "<!") && ! startsWithAt (text, i, "<!--") && ! startsWithAt (text, i, "<![CDATA["))
            return false;
    }
    return nestingDepth (text) <= maxDocumentDepth;
}

// A repeated attribute reaches the tree as two properties of one name: readers
// see the first, a save writes the last. Keep the first, as a reader would.
void dropRepeatedProperties (juce::ValueTree node)
{
    juce::NamedValueSet firstSeen;
    bool repeated = false;
    for (int i = 0; i < node.getNumProperties(); ++i)
    {
        const auto name = node.getPropertyName (i);
        if (firstSeen.contains (name))
            repeated = true;
        else
            firstSeen.set (name, node.getProperty (name));
    }

    if (repeated)
    {
        node.removeAllProperties (nullptr);
        for (const auto& property : firstSeen)
            node.setProperty (property.name, property.value, nullptr);
    }

    for (auto child : node)
        dropRepeatedProperties (child);
}
} // namespace

TessalyAudioProcessor::TessalyAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (stateType), createParameterLayout())
{
    frequencyParam = parameters.getRawParameterValue (ParamIDs::frequency);
    boostParam = parameters.getRawParameterValue (ParamIDs::boost);
    outputParam = parameters.getRawParameterValue (ParamIDs::output);
    bypassParam = parameters.getRawParameterValue (ParamIDs::bypass);
    // Hosts' wrappers ask for it on every block; a lookup by name each time adds up.
    bypassParameter = parameters.getParameter (ParamIDs::bypass);
}

TessalyAudioProcessor::~TessalyAudioProcessor() = default;

const juce::String TessalyAudioProcessor::getName() const { return "kem19"; }

//==============================================================================
void TessalyAudioProcessor::pushParametersToEngine (bool immediate)
{
    // A NaN bypass value compares false, so it counts as not bypassed.
    dsp.setParameters (frequencyParam->load(), boostParam->load(), outputParam->load(),
                       bypassParam->load() >= 0.5f, immediate);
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
    return bypassParameter;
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
        if (auto* raw = parameters.getRawParameterValue (child[paramIdProperty].toString()))
            child.setProperty (paramValueProperty, static_cast<double> (raw->load()), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TessalyAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! isSafeToParse (documentText (data, sizeInBytes)))
        return;

    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    dropRepeatedProperties (restored);

    // Checked on the values as parsed, character references resolved, before anything reads them as numbers.
    for (auto child : restored)
        if (hasOverlongExponent (child[paramValueProperty].toString()))
            return;

    // The framework would hand a "nan" straight to the parameter; read it like
    // any other text that is not a number. Infinities clamp to the range as usual.
    for (auto child : restored)
        if (parameters.getParameter (child[paramIdProperty].toString()) != nullptr
            && child.hasProperty (paramValueProperty)
            && std::isnan (static_cast<double> (child[paramValueProperty])))
            child.setProperty (paramValueProperty, 0.0, nullptr);

    // A parameter the document does not mention keeps its value: the framework
    // would append a bare child for it and fall back to the default.
    juce::StringArray missing;
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! restored.getChildWithProperty (paramIdProperty, ranged->paramID).isValid())
                missing.add (ranged->paramID);
    missing.sort (false);

    for (const auto& id : missing)
    {
        juce::ValueTree child (paramType);
        child.setProperty (paramIdProperty, id, nullptr);
        child.setProperty (paramValueProperty, static_cast<double> (parameters.getRawParameterValue (id)->load()), nullptr);
        restored.appendChild (child, nullptr);
    }

    parameters.replaceState (restored);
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
