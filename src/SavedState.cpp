#include "SavedState.h"

#include "Decimal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace savedstate
{
namespace
{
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

} // namespace

// Checked on the raw text, whatever the context, so no reading of ours can differ
// from the framework's: a document we wrote never holds any of the refused forms.
// Returns why the text is refused, or nothing.
juce::String unsafeToParse (std::string_view text)
{
    if (! isStrictUtf8 (text))
        return "it is not valid UTF-8";

    const auto firstMarkup = text.find_first_not_of (" \t\r\n");

    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '&' && ! isWellFormedReference (text, i))
            return "it holds a malformed character reference";
        // Only the XML declaration, and only at the start; no DTD.
        if (startsWithAt (text, i, "<?") && ! (i == firstMarkup && startsWithAt (text, i, "<?xml")))
            return "it holds a processing instruction";
        if (startsWithAt (text, i, "<!") && ! startsWithAt (text, i, "<!--") && ! startsWithAt (text, i, "<![CDATA["))
            return "it holds a document type declaration";
    }
    if (nestingDepth (text) > maxDocumentDepth)
        return "its elements nest too deeply";
    return {};
}

namespace
{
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

juce::String describeRefusal (const void* data, int sizeInBytes, std::string_view text)
{
    if (text.empty())
    {
        const bool hasHeader = data != nullptr && sizeInBytes > 8
                            && juce::ByteOrder::littleEndianInt (data) == xmlBlobMagic;
        return hasHeader ? "it holds no document" : "it is not a saved state (no state header)";
    }
    return unsafeToParse (text);
}
} // namespace

float plainValue (const juce::RangedAudioParameter& parameter)
{
    if (auto* number = dynamic_cast<const juce::AudioParameterFloat*> (&parameter))
        return number->get();
    if (auto* toggle = dynamic_cast<const juce::AudioParameterBool*> (&parameter))
        return toggle->get() ? 1.0f : 0.0f;
    return parameter.convertFrom0to1 (parameter.getValue());
}

DecodedText decodeText (std::string_view text)
{
    // The framework's alphabet: the value of a character is its place in this string.
    static constexpr std::string_view alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

    DecodedText decoded;
    const auto dot = text.find ('.');
    const auto digits = text.substr (0, dot);
    if (dot == std::string_view::npos || digits.empty() || digits.find_first_not_of ("0123456789") != std::string_view::npos)
    {
        decoded.refusal = "it does not begin with a length and a dot";
        return decoded;
    }

    // Read only as far as a length a saved state could have.
    const auto tooLong = std::to_string (maxStateBytes).size() + 1;
    const auto length = digits.size() < tooLong ? static_cast<size_t> (std::stoul (std::string (digits))) : maxStateBytes + 1;
    const auto characters = text.substr (dot + 1);
    if (length > maxStateBytes)
    {
        decoded.refusal = "it claims more bytes than a saved state holds";
        return decoded;
    }
    if (characters.size() != (length * 8 + 5) / 6)
    {
        decoded.refusal = "it claims " + juce::String (static_cast<juce::uint64> (length)) + " bytes but holds "
                        + juce::String (static_cast<juce::uint64> (characters.size())) + " characters for them";
        return decoded;
    }

    juce::MemoryBlock bytes (length, true);
    auto* out = static_cast<unsigned char*> (bytes.getData());
    // Six bits a character, filled from each byte's lowest bit up, as the framework writes them.
    size_t bit = 0;
    for (const auto c : characters)
    {
        const auto value = alphabet.find (c);
        if (value == std::string_view::npos)
        {
            decoded.refusal = "it holds a character that is not base-64";
            return decoded;
        }
        for (size_t k = 0; k < 6 && (bit + k) / 8 < length; ++k)
            if ((value >> k) & 1u)
                out[(bit + k) / 8] |= static_cast<unsigned char> (1u << ((bit + k) % 8));
        bit += 6;
    }
    decoded.bytes = std::move (bytes);
    return decoded;
}

Reading read (const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& parameters)
{
    Reading reading;
    const auto text = documentText (data, sizeInBytes);
    if (reading.refusal = describeRefusal (data, sizeInBytes, text); reading.refusal.isNotEmpty())
        return reading;

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
    {
        reading.refusal = "it is not well-formed XML";
        return reading;
    }
    if (! xml->hasTagName (parameters.state.getType()))
    {
        reading.refusal = "its root element is <" + xml->getTagName() + ">, not <" + parameters.state.getType().toString() + ">";
        return reading;
    }

    auto restored = juce::ValueTree::fromXml (*xml);
    dropRepeatedProperties (restored);

    // Checked on the values as parsed, character references resolved, before anything reads them as numbers.
    for (auto child : restored)
    {
        if (hasOverlongExponent (child[valueProperty].toString()))
        {
            reading.refusal = "a value has an exponent of ten digits or more";
            return reading;
        }
    }

    for (auto child : restored)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (child[idProperty].toString()));
        if (parameter == nullptr)
            continue;

        const auto valueText = child[valueProperty].toString();
        const auto& range = parameter->getNormalisableRange();
        if (! child.hasProperty (valueProperty) || ! parseDecimal (valueText.toStdString()))
        {
            reading.doubts.push_back ({ Doubt::Kind::notANumber, parameter->paramID, valueText });
            // The framework would hand a "nan" straight to the parameter; read it like
            // any other text that is not a number. Infinities clamp to the range as usual.
            if (std::isnan (static_cast<double> (child[valueProperty])))
                child.setProperty (valueProperty, 0.0, nullptr);
        }
        else if (const auto value = valueText.getDoubleValue(); value < range.start || value > range.end)
        {
            reading.doubts.push_back ({ Doubt::Kind::outOfRange, parameter->paramID, valueText });
        }
    }

    // A parameter the document does not mention keeps its value: the framework
    // would append a bare child for it and fall back to the default.
    juce::StringArray missing;
    for (auto* parameter : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! restored.getChildWithProperty (idProperty, ranged->paramID).isValid())
                missing.add (ranged->paramID);
    missing.sort (false);

    for (const auto& id : missing)
    {
        juce::ValueTree child (paramType);
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, static_cast<double> (plainValue (*parameters.getParameter (id))), nullptr);
        restored.appendChild (child, nullptr);
        reading.doubts.push_back ({ Doubt::Kind::missing, id, {} });
    }

    reading.tree = restored;
    return reading;
}
} // namespace savedstate
