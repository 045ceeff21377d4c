/*
 * Tests the processor's saved state: a blob of a magic int and a text length, the XML text, and a
 * closing zero byte. The blob builders below write that framing by hand, so tests can give
 * lengths, magic values or bytes that disagree with the text. expectIgnored starts from edited
 * values and checks that a blob changes neither a value nor the next save. Other tests pin the
 * exact bytes written, the clamping of restored values to parameter ranges, stable round trips,
 * and unknown markup that survives saves. The last two cover savedstate::decodeText, which must
 * accept every base64 text form the framework writes and refuse any other.
 */
#include "ProcessorTestUtils.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>

using namespace testutils;

namespace
{
// What a fresh processor saves: parameters sorted by ID, values in the value tree's double
// formatting.
const char* const defaultXml = R"(<?xml version="1.0" encoding="UTF-8"?> <DunmerePrototypeState>)"
                               R"(<PARAM id="boostDb" value="0.0"/><PARAM id="bypass" value="0.0"/>)"
                               R"(<PARAM id="frequencyHz" value="60.0"/><PARAM id="outputDb" value="0.0"/>)"
                               R"(</DunmerePrototypeState>)";

// MemoryOutputStream::writeInt writes little-endian. length is written as given, so rows can state
// a length that does not match the text that follows.
juce::MemoryBlock blobWithLength (const juce::String& text, juce::uint32 length, juce::uint32 magic = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) length);
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Bytes as they are, for text that is not valid UTF-8.
juce::MemoryBlock rawBlob (const std::string& bytes)
{
    // The count is the byte count of the string as given, so invalid UTF-8 goes in byte for byte,
    // unlike the juce::String path.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) bytes.size());
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock blob (const juce::String& xml)
{
    // The length is the UTF-8 byte count, which differs from the character count once text is not
    // ASCII.
    return blobWithLength (xml, (juce::uint32) xml.getNumBytesAsUTF8());
}

juce::String doc (const juce::String& children, const juce::String& root = "DunmerePrototypeState")
{
    return R"(<?xml version="1.0" encoding="UTF-8"?> <)" + root + ">" + children + "</" + root + ">";
}

juce::String paramXml (const char* id, const char* value)
{
    return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

juce::MemoryBlock save (TessalyAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (TessalyAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

juce::String xmlOf (const juce::MemoryBlock& block)
{
    // Skips the 8 header bytes and the closing zero, so size - 9 bytes of text are read.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

void setEdited (TessalyAudioProcessor& p)
{
    setPlain (p, "frequencyHz", 100.0f);
    setPlain (p, "boostDb", 5.0f);
    setPlain (p, "outputDb", -4.0f);
}

// The blob changes nothing: the values and the next save stay as they were.
void expectIgnored (const juce::MemoryBlock& data)
{
    // Edited values make the check meaningful: a restore that fell back to defaults, or took a
    // row's boostDb of 9, would move the value off 5.
    TessalyAudioProcessor p;
    setEdited (p);
    const auto before = save (p);
    restore (p, data);
    EXPECT_EQ (raw (p, "boostDb"), 5.0f);
    EXPECT_EQ (save (p), before);
}
} // namespace

TEST (State, DefaultBlobByteForByte)
{
    TessalyAudioProcessor p;
    // A 1000-byte zeroed destination: the save must replace its content, so the size comes out 232
    // and not 1232.
    auto destination = juce::MemoryBlock (1000, true); // stale content must be replaced, not appended to
    p.getStateInformation (destination);

    // 232 bytes are the 8-byte header, the XML text and the closing zero checked at bytes[231].
    ASSERT_EQ (destination.getSize(), 232u);
    const auto* bytes = static_cast<const juce::uint8*> (destination.getData());
    const juce::uint8 header[] = { 0x56, 0x43, 0x32, 0x21, 0xDF, 0x00, 0x00, 0x00 };
    EXPECT_TRUE (std::equal (std::begin (header), std::end (header), bytes));
    EXPECT_EQ (xmlOf (destination), defaultXml);
    EXPECT_EQ (bytes[231], 0);
}

TEST (State, ValuesAreWrittenAsTheValueTreeWritesDoubles)
{
    TessalyAudioProcessor p;
    // 99.9f is not exact in binary; widened to double it prints as 99.90000152587891. 7.5, -3.25
    // and 1.0 are exact and print short.
    setPlain (p, "frequencyHz", 99.9f);
    setPlain (p, "boostDb", 7.5f);
    setPlain (p, "outputDb", -3.25f);
    setPlain (p, "bypass", 1.0f);

    const auto xml = xmlOf (save (p));
    for (const auto* expected : { R"(<PARAM id="frequencyHz" value="99.90000152587891"/>)", R"(<PARAM id="boostDb" value="7.5"/>)",
                                  R"(<PARAM id="outputDb" value="-3.25"/>)", R"(<PARAM id="bypass" value="1.0"/>)" })
        EXPECT_TRUE (xml.contains (expected)) << expected << "\n in " << xml;
}

TEST (State, RoundTripsAreByteIdentical)
{
    TessalyAudioProcessor p;
    setEdited (p);
    setPlain (p, "bypass", 1.0f);

    const auto first = save (p);
    // Two saves in a row give the same bytes, and so does a save after restoring into another
    // processor.
    EXPECT_EQ (save (p), first);

    TessalyAudioProcessor other;
    restore (other, first);
    EXPECT_EQ (save (other), first);
    for (const char* id : { "frequencyHz", "boostDb", "outputDb", "bypass" })
        EXPECT_EQ (raw (other, id), raw (p, id)) << id;

    TessalyAudioProcessor fresh;
    // The default document restores and saves back to the very bytes it came in.
    restore (fresh, blob (defaultXml));
    EXPECT_EQ (save (fresh), blob (defaultXml));
}

TEST (State, BlobsThatDoNotFitAreIgnoredCompletely)
{
    const auto valid = doc (paramXml ("boostDb", "9.0"));
    struct Row { const char* name; juce::MemoryBlock data; };
    // Most rows wrap a well-formed document that would set boostDb to 9, so only the framing makes
    // them unfit. 0x80000000 reads as a negative int, and 0xFFFFFFFF as all ones.
    const Row rows[] = {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (blob (valid).getData(), 8) },
        { "wrong magic", blobWithLength (valid, (juce::uint32) valid.length(), 0x21324357) },
        { "zero length", blobWithLength (valid, 0) },
        { "negative length", blobWithLength (valid, 0x80000000u) },
        { "length all ones", blobWithLength (valid, 0xFFFFFFFFu) },
        { "text starts with a zero byte", blob (juce::String()) },
        { "length past the data, truncated text", blobWithLength (R"(<DunmerePrototypeState><PARAM id="boostDb" val)", 5000) },
        { "not xml", blob ("hello there") },
        { "another plug-in's state", blob (doc (paramXml ("boostDb", "9.0"), "OtherPluginState")) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        expectIgnored (row.data);
    }
}

TEST (State, RestoredValuesPassTheParameterRanges)
{
    struct Row { const char* name; juce::String children; const char* id; float expected; };
    // The rows show frequencyHz spans 60 to 180, with 60 as its default, and outputDb tops out at
    // 10. Text and NaN read as 0, which then clamps to each range's bottom. Infinities and 1e999
    // clamp to the nearer end.
    const Row rows[] = {
        { "in range", paramXml ("frequencyHz", "75.5"), "frequencyHz", 75.5f },
        { "snapped", paramXml ("frequencyHz", "75.04"), "frequencyHz", 75.0f },
        { "above range", paramXml ("frequencyHz", "500"), "frequencyHz", 180.0f },
        { "no value means default", R"(<PARAM id="frequencyHz"/>)", "frequencyHz", 60.0f },
        { "text reads as 0", paramXml ("frequencyHz", "abc"), "frequencyHz", 60.0f },
        { "nan reads like text", paramXml ("frequencyHz", "nan"), "frequencyHz", 60.0f },
        { "NaN boost", paramXml ("boostDb", "NaN"), "boostDb", 0.0f },
        { "nan output", paramXml ("outputDb", "nan"), "outputDb", 0.0f },
        { "nan bypass", paramXml ("bypass", "nan"), "bypass", 0.0f },
        { "inf clamps up", paramXml ("frequencyHz", "inf"), "frequencyHz", 180.0f },
        { "-inf clamps down", paramXml ("frequencyHz", "-inf"), "frequencyHz", 60.0f },
        { "1e999 overflows to the top", paramXml ("frequencyHz", "1e999"), "frequencyHz", 180.0f },
        { "inf output", paramXml ("outputDb", "inf"), "outputDb", 10.0f },
        { "-inf boost", paramXml ("boostDb", "-inf"), "boostDb", 0.0f },
        { "bypass on", paramXml ("bypass", "1.0"), "bypass", 1.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TessalyAudioProcessor p;
        setEdited (p);
        // Each row starts from edited values with bypass on, so a value left unchanged by the
        // restore would be seen.
        setPlain (p, "bypass", 1.0f);
        restore (p, blob (doc (row.children)));

        const float value = raw (p, row.id);
        EXPECT_EQ (value, row.expected);
        // Every parameter's normalised value must be finite, whatever the document held.
        for (auto* parameter : p.getParameters())
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << parameter->getName (32);

        // Whatever was read, the next save carries the value in force and restores to it.
        TessalyAudioProcessor other;
        // A save of whatever was read must restore to that same value in a fresh processor.
        restore (other, save (p));
        EXPECT_EQ (raw (other, row.id), value);
    }
}

TEST (State, LetterCaseOfTheRootIsForgivenAndKept)
{
    TessalyAudioProcessor p;
    // A root name differing only in letter case is accepted, and the next save writes the
    // document's own casing back.
    restore (p, blob (doc (paramXml ("frequencyHz", "150.0"), "dunmerePROTOTYPEstate")));
    EXPECT_EQ (raw (p, "frequencyHz"), 150.0f);
    EXPECT_TRUE (xmlOf (save (p)).contains ("<dunmerePROTOTYPEstate>"));
}

TEST (State, LengthBeyondTheDataTakesWhatIsThere)
{
    TessalyAudioProcessor p;
    // A length far past the data reads the complete document that is there. In the ignored rows,
    // the text that is there is an unfinished tag.
    restore (p, blobWithLength (doc (paramXml ("boostDb", "2.5")), 0x7FFFFFFF));
    EXPECT_EQ (raw (p, "boostDb"), 2.5f);
}

TEST (State, UnknownChildrenAndAttributesSurviveLaterSaves)
{
    TessalyAudioProcessor p;
    // An unknown child element kept in the tree must reappear in the next save.
    restore (p, blob (doc (paramXml ("boostDb", "3.0") + R"(<NOTE text="kept"/>)")));
    const auto xml = xmlOf (save (p));
    EXPECT_TRUE (xml.contains (R"(<NOTE text="kept"/>)")) << xml;
    EXPECT_EQ (raw (p, "boostDb"), 3.0f);
}

// A restored document that lacks a parameter must not make the next save forget it.
TEST (State, ParameterMissingFromADocumentKeepsItsValueThroughTheNextSave)
{
    TessalyAudioProcessor p;
    setEdited (p);
    // The document lacks outputDb, so the edited -4 stays. The next save writes it after the three
    // parameters the document brought, which is why the XML ends with it.
    restore (p, blob (doc (paramXml ("boostDb", "2.0") + paramXml ("bypass", "0.0") + paramXml ("frequencyHz", "90.0"))));
    EXPECT_EQ (raw (p, "outputDb"), -4.0f);

    const auto saved = save (p);
    const auto xml = xmlOf (saved);
    EXPECT_TRUE (xml.endsWith (R"(<PARAM id="outputDb" value="-4.0"/></DunmerePrototypeState>)")) << xml;

    TessalyAudioProcessor reopened;
    restore (reopened, saved);
    EXPECT_EQ (raw (reopened, "outputDb"), -4.0f);
    EXPECT_EQ (raw (reopened, "frequencyHz"), 90.0f);
    EXPECT_EQ (save (reopened), saved);
}

TEST (State, RestoreInformsTheHostOfChangedParametersOnly)
{
    struct Recorder : juce::AudioProcessorListener
    {
        // Records the index of every parameter change the host is told of.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.add (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        juce::Array<int> changed;
    };

    TessalyAudioProcessor p;
    Recorder recorder;
    p.addListener (&recorder);
    // boostDb 0 equals its default. Only frequencyHz moves, from 60 to 120, and it is index 0, so
    // index 0 is the only change reported. Parameters absent from the document stay at their
    // defaults.
    restore (p, blob (doc (paramXml ("boostDb", "0.0") + paramXml ("frequencyHz", "120.0"))));
    p.removeListener (&recorder);
    EXPECT_EQ (recorder.changed, juce::Array<int> { 0 });
}

// Bytes the framework's XML reader cannot take safely (reads past the end, never
// returns, expands without end, recurses too deep) are refused before it sees them.
TEST (State, DocumentsTheReaderCannotTakeSafelyAreIgnored)
{
    const auto edited = paramXml ("boostDb", "9.0");
    // A hundred thousand opening tags with no closing ones.
    const auto deep = juce::String::repeatedString ("<n>", 100000);

    struct Row { const char* name; juce::MemoryBlock data; };
    // In every row, the well-formed part would set boostDb to 9. A reader that took the blob even
    // partway would therefore show in the value or in the next save.
    const Row rows[] = {
        { "lead byte at the end", rawBlob (doc (edited).toStdString() + "\xc3") },
        { "overlong encoding in a name", rawBlob (std::string (R"(<DunmerePrototypeState><PARAM id="boostDb" value="9.0"/><P)")
                                                  + "\xc1\xad" + R"(AM id="x"/></DunmerePrototypeState>)") },
        { "bad continuation byte", rawBlob (doc (edited).toStdString() + "<N a=\"\xe2\x28\xa1\"/>") },
        { "unfinished hex reference at the end", blob (doc (edited) + "&#x") },
        { "hex reference without digits", blob (doc (edited + "<N a=\"&#x;\"/>")) },
        { "reference to character zero", blob (doc (edited + "<N a=\"&#0;\"/>")) },
        { "reference beyond unicode", blob (doc (edited + "<N a=\"&#99999999;\"/>")) },
        { "unterminated named reference", blob (doc (edited + "<N a=\"&amp\"/>")) },
        { "processing instruction then text", blob (doc (edited + "<?pi x?>text")) },
        { "processing instruction before the declaration", blob ("<?pi?>" + doc (edited)) },
        { "declaration inside a tag", blob (doc (R"(<PARAM id="boostDb" value="=" U<<?xml version="1.0"?>id="x" value="1"/>)")) },
        { "entities defined in a DTD", blob (R"(<?xml version="1.0"?><!DOCTYPE DunmerePrototypeState [<!ENTITY a "&a;&a;">]>)"
                                             + doc (edited).fromFirstOccurrenceOf ("?>", false, false) + "&a;") },
        { "nesting a hundred thousand deep", blob (doc (edited + deep)) },
        { "exponent beyond the reader's int", blob (doc (paramXml ("boostDb", "7.7e3089998092651"))) },
        { "the same, written with character references", blob (doc (paramXml ("boostDb", "&#49;&#69;888888888888888"))) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        expectIgnored (row.data);
    }
}

// What the reader takes safely still restores, and comes back the same on the next save.
TEST (State, WellFormedMarkupOfAnyKindStillRestores)
{
    // Sixty properly closed levels, a depth that must still be accepted where a hundred thousand
    // is refused.
    const auto nested = juce::String::repeatedString ("<n>", 60) + juce::String::repeatedString ("</n>", 60);

    struct Row { const char* name; juce::String document; };
    // Rows cover comments, CDATA, character references, single quotes, no declaration, long
    // zero-padded exponents and nested unknown children; each must read boostDb as 9.
    const Row rows[] = {
        { "comment and CDATA", doc ("<!-- note --><![CDATA[<raw text>]]>" + paramXml ("boostDb", "9.0")) },
        { "character references", doc (paramXml ("boostDb", "&#57;.&#x30;") + R"(<N a="&#233;&#x1F600;&lt;&amp;&quot;&apos;&gt;"/>)") },
        { "single quotes and a '>' in a value", doc ("<PARAM id='boostDb' value='9.0' note='a>b/'/>") },
        { "no declaration", doc (paramXml ("boostDb", "9.0")).fromFirstOccurrenceOf ("?> ", false, false) },
        { "long exponents of zeros and ordinary ones", doc (paramXml ("boostDb", "0.9e0000000000001") + R"(<N a="1e-300" b="2E+30"/>)") },
        { "sixty levels of unknown children", doc (paramXml ("boostDb", "9.0") + nested) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TessalyAudioProcessor p;
        restore (p, blob (row.document));
        EXPECT_EQ (raw (p, "boostDb"), 9.0f);

        const auto saved = save (p);
        TessalyAudioProcessor reopened;
        restore (reopened, saved);
        // Restoring the first save and saving again must reproduce it byte for byte.
        EXPECT_EQ (save (reopened), saved);
    }
}

TEST (State, OddTextInUnknownAttributesSurvivesSaves)
{
    TessalyAudioProcessor p;
    // A property with markup characters, quotes, a newline, a tab and non-ASCII text is written
    // straight onto the tree. Escaping on save and reading on restore must bring it back
    // unchanged.
    p.parameters.state.setProperty ("note", juce::String::fromUTF8 ("a&b<c>\"d'\n\tÅ\xf0\x9f\x8e\xb8"), nullptr);
    const auto saved = save (p);

    TessalyAudioProcessor reopened;
    // Edited values first, so the restore must actually overwrite the tree for the saves to match.
    setEdited (reopened);
    restore (reopened, saved);
    EXPECT_EQ (reopened.parameters.state["note"], p.parameters.state["note"]);
    EXPECT_EQ (save (reopened), saved);
}

// A repeated attribute is read as its first occurrence, and saves stay stable.
TEST (State, RepeatedAttributesKeepTheFirst)
{
    TessalyAudioProcessor p;
    // Duplicate attributes keep the first value, 3.0 for boostDb; the unknown element is saved
    // with a="1" only.
    restore (p, blob (doc (R"(<PARAM id="boostDb" value="3.0" value="7.0"/><N a="1" a="2"/>)")));
    EXPECT_EQ (raw (p, "boostDb"), 3.0f);

    const auto saved = save (p);
    const auto xml = xmlOf (saved);
    EXPECT_TRUE (xml.contains (R"(<N a="1"/>)")) << xml;

    TessalyAudioProcessor reopened;
    restore (reopened, saved);
    EXPECT_EQ (save (reopened), saved);
}

// The text form hosts and the Standalone's settings keep. Every length the framework's
// own encoder writes comes back byte for byte; nothing that does not fit is allocated.
TEST (State, TextFormRoundTripsEveryLengthTheFrameworkWrites)
{
    // Fixed seed, so the same bytes come up every run. Lengths 0 to 299 cover every remainder of
    // the byte count against the encoding's groups.
    juce::Random random (11);
    for (int length = 0; length < 300; ++length)
    {
        juce::MemoryBlock bytes ((size_t) length);
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        const auto text = bytes.toBase64Encoding().toStdString();
        const auto decoded = savedstate::decodeText (text);
        ASSERT_TRUE (decoded.bytes.has_value()) << length << ": " << decoded.refusal;
        // Compared as bytes: the framework's own comparison hands an empty block's null to memcmp.
        const auto* got = static_cast<const char*> (decoded.bytes->getData());
        const auto* want = static_cast<const char*> (bytes.getData());
        EXPECT_TRUE (decoded.bytes->getSize() == bytes.getSize() && std::equal (want, want + bytes.getSize(), got)) << length;
    }
}

TEST (State, TextFormThatDoesNotFitIsRefused)
{
    // The form is a byte count, a dot and the encoded characters. Refused are a missing dot or
    // count, signs, spaces or a hex prefix on the count, counts that overflow or exceed 1048576,
    // character counts wrong for 4 bytes, and characters outside the alphabet.
    const char* const texts[] = {
        "", ".", "AAAA", "-1.AAAA", "+4.AAAAAA", " 4.AAAAAA", "0x4.AAAAAA", "3000000000.AAAA",
        "99999999999999999999.AAAA", "2147483647.AAAA", "1048577.AAAA", // more than a state holds
        "4.AA", "4.AAAAAAAA", "4.AAAAA",                                 // too few, too many characters
        "4.AAA=AA", "4.AAA AA", "4.AAA\nAA", "4.AAA/AA", "4.AAA\xc3\xa9",
    };
    for (const auto* text : texts)
    {
        const auto decoded = savedstate::decodeText (text);
        EXPECT_FALSE (decoded.bytes.has_value()) << '"' << text << '"';
        EXPECT_TRUE (decoded.refusal.isNotEmpty()) << '"' << text << '"';
    }
    // A zero count with nothing after the dot is the one empty form accepted.
    EXPECT_TRUE (savedstate::decodeText ("0.").bytes.has_value());
}
