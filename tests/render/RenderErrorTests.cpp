// Bad input: one line on stderr, status 2 for a command line that cannot be parsed
// and 1 for work that failed, and nothing lost. Every case
// runs in a directory with a valid input, a garbage file, a 3-channel file,
// damaged files whose audio cannot be found, presets and a FIFO;
// afterwards the directory must hold exactly what it held before (no half-
// written output, no leftover temporary file) with every byte unchanged.

#include "RenderTestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace rendertest;

namespace
{
struct ErrorCase
{
    const char* name;
    std::vector<std::string> arguments; // "{dir}/" is replaced by the scratch directory
    bool outputExistsBefore;            // out.wav already there, and must stay untouched
    const char* expectedFragment;       // part of the one stderr line
    int status = 1;                     // 1 the work failed, 2 the command line could not be parsed
};

const ErrorCase errorCases[] = {
    // name                          arguments                                                  out exists  stderr fragment  status (1 unless given)
    { "missing_input",               { "{dir}/missing.wav", "{dir}/out.wav" },                  true,  "input file not found" },
    { "garbage_input",               { "{dir}/garbage.wav", "{dir}/out.wav" },                  false, "not an audio file" },
    { "unsupported_output_format",   { "{dir}/in.wav", "{dir}/out.xyz" },                       false, "unsupported output format .xyz" },
    { "three_channel_input",         { "{dir}/three.wav", "{dir}/out.wav" },                    true,  "has 3 channels" },
    { "output_equals_input",         { "{dir}/in.wav", "{dir}/../{name}/./in.wav" },            false, "same file as the input" },
    { "non_numeric_boost",           { "{dir}/in.wav", "{dir}/out.wav", "--boost", "12abc" },   true,  "--boost: '12abc' is not a number", 2 },
    { "unknown_option",              { "{dir}/in.wav", "{dir}/out.wav", "--frobnicate" },       true,  "unknown option '--frobnicate'", 2 },
    { "zero_block_size",             { "{dir}/in.wav", "{dir}/out.wav", "--block-size", "0" },  true,  "--block-size: '0'", 2 },
    { "missing_output_directory",    { "{dir}/in.wav", "{dir}/nowhere/out.wav" },               false, "does not exist" },
    { "missing_state_file",          { "{dir}/in.wav", "{dir}/out.wav", "--state", "{dir}/nope.kem19" }, true, "state blob not found" },
    { "empty_input_name",            { "", "{dir}/out.wav" },                                   true,  "IN is an empty file name", 2 },
    { "empty_output_name",           { "{dir}/in.wav", "" },                                    false, "OUT is an empty file name", 2 },
    { "empty_demo_output_name",      { "--demo", "" },                                          false, "OUT is an empty file name", 2 },
    { "standard_input",              { "-", "{dir}/out.wav" },                                  true,  "standard input ('-') is not supported", 2 },
    { "fifo_input",                  { "{dir}/fifo", "{dir}/out.wav" },                         true,  "not a regular file" },
    { "hexadecimal_frequency",       { "{dir}/in.wav", "{dir}/out.wav", "--frequency", "0x64" }, true, "--frequency: '0x64' is not a number", 2 },
    { "malformed_format_chunk",      { "{dir}/adpcm.wav", "{dir}/out.wav" },                    true,  "Malformed 'fmt ' chunk" },
    { "channel_count_beyond_15_bits", { "{dir}/channels65535.wav", "{dir}/out.wav" },           true,  "Too many channels" },
    // Damaged files: refused with the reader's reason, never header bytes or silence as audio.
    { "wav_header_only",             { "{dir}/header-only.wav", "{dir}/out.wav" },              true,  "No 'data' chunk" },
    { "wav_cut_inside_ixml",         { "{dir}/cut-in-ixml.wav", "{dir}/out.wav" },              true,  "No 'data' chunk" },
    { "wav_data_before_format",      { "{dir}/data-first.wav", "{dir}/out.wav" },               true,  "No 'data' chunk" },
    { "wav_odd_chunk_without_pad",   { "{dir}/unpadded.wav", "{dir}/out.wav" },                 true,  "No 'data' chunk" },
    { "aiff_cut_before_sound_data",  { "{dir}/cut.aiff", "{dir}/out.wav" },                     true,  "cannot read" },
    { "aiff_146_bytes_claiming_10_minutes", { "{dir}/claims.aiff", "{dir}/out.wav" },           true,  "cannot read" },
    { "rate_the_format_refuses",     { "{dir}/in44.wav", "{dir}/out.opus" },                    false, "Opus only supports sample rates of 8000" },
    { "aiff_over_4_gib_before_rendering", { "{dir}/two-to-the-33-frames.flac", "{dir}/out.aiff" }, false, "AIFF cannot exceed 4 GiB" },
    // All or nothing: a later output that fails leaves the audio output as it was.
    { "state_output_fails",          { "{dir}/in.wav", "{dir}/out.wav", "--save-state", "/dev/full" },   true, "No space left on device; nothing written" },
    { "response_csv_output_fails",   { "{dir}/in.wav", "{dir}/out.wav", "--response-csv", "/dev/full" }, true, "No space left on device; nothing written" },
    { "response_csv_onto_state",     { "{dir}/in.wav", "{dir}/out.wav", "--state", "{dir}/valid.kem19", "--response-csv", "{dir}/valid.kem19" }, true, "--response-csv is the same file as --state" },
    { "response_plot_onto_state",    { "{dir}/in.wav", "{dir}/out.wav", "--state", "{dir}/valid.kem19", "--response", "{dir}/valid.kem19" },     true, "--response is the same file as --state" },
    { "standard_output_audio",       { "{dir}/in.wav", "-" },                                   false, "standard output ('-') is not supported", 2 },
    { "output_name_ends_in_slash",   { "{dir}/in.wav", "{dir}/out.wav/" },                      false, "OUT '", 2 },
    { "state_output_ends_in_slash",  { "--save-state", "{dir}/s.kem19/" },                      false, "ends in '/'", 2 },
};

// A preset the plug-in would ignore is never rendered with the defaults instead.
const ErrorCase presetCases[] = {
    { "not_a_saved_state",           { "{dir}/in.wav", "{dir}/out.wav", "--state", "{dir}/text.kem19" },      true, "not a saved state" },
    { "truncated_document",          { "{dir}/in.wav", "{dir}/out.wav", "--state", "{dir}/truncated.kem19" }, true, "not well-formed XML" },
    { "document_type_declaration",   { "{dir}/in.wav", "{dir}/out.wav", "--state", "{dir}/dtd.kem19" },       true, "document type declaration" },
    { "invalid_utf8",                { "{dir}/in.wav", "{dir}/out.wav", "--state", "{dir}/latin1.kem19" },    true, "not valid UTF-8" },
    { "another_plugins_state",       { "{dir}/in.wav", "{dir}/out.wav", "--state", "{dir}/other.kem19" },     true, "root element is <OtherState>" },
    { "overlong_exponent",           { "{dir}/in.wav", "{dir}/out.wav", "--state", "{dir}/exponent.kem19" },  true, "exponent" },
    { "larger_than_any_preset",      { "{dir}/in.wav", "{dir}/out.wav", "--state", "{dir}/huge.kem19" },      true, "at most 1 MiB" },
    { "preset_from_a_fifo",          { "{dir}/in.wav", "{dir}/out.wav", "--state", "{dir}/fifo" },            true, "not a regular file" },
    { "preset_is_a_directory",       { "{dir}/in.wav", "{dir}/out.wav", "--state", "{dir}" },                  true, "not a regular file" },
};

// Little-endian RIFF pieces, for files cut short or ordered as damaged ones are.
std::string le16 (unsigned v) { return { (char) v, (char) (v >> 8) }; }
std::string le32 (size_t v) { return le16 ((unsigned) v & 0xffff) + le16 ((unsigned) (v >> 16) & 0xffff); }

std::string riffChunk (const std::string& id, const std::string& body)
{
    return id + le32 (body.size()) + body + (body.size() % 2 != 0 ? std::string (1, '\0') : std::string());
}

std::string riff (std::initializer_list<std::string> chunks)
{
    std::string body = "WAVE";
    for (const auto& chunk : chunks)
        body += chunk;
    return "RIFF" + le32 (body.size()) + body;
}

std::string asString (const juce::MemoryBlock& bytes)
{
    return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
}

// 146 bytes: a header claiming `seconds`, a note, and no sound data.
std::string aiffWithAnnotation (double seconds)
{
    auto bytes = aiffBytes (seconds, std::nullopt) + "ANNO" + std::string ("\0\0\0\x64", 4) + std::string (100, 'x');
    const auto formSize = bytes.size() - 8;
    for (int i = 0; i < 4; ++i)
        bytes[4 + (size_t) i] = (char) ((formSize >> (8 * (3 - i))) & 0xff);
    return bytes;
}

// A FLAC whose stream info claims 2^33 frames (50 hours), around a tenth of a second.
std::string flacClaimingTwoToThe33Frames (const juce::File& scratchFile)
{
    if (! writeSoundFile (scratchFile, makeTestSignal (2, 48000.0, 0.1), 48000.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16))
        return {};
    auto bytes = asString (fileBytes (scratchFile));
    scratchFile.deleteFile();
    // The total is the low 36 bits of the eight bytes from 18 (after the block sizes).
    bytes[21] = (char) ((bytes[21] & 0xf0) | 0x02);
    for (int i = 22; i < 26; ++i)
        bytes[(size_t) i] = 0;
    return bytes;
}

// Names the case in test output instead of dumping its bytes.
void PrintTo (const ErrorCase& errorCase, std::ostream* os)
{
    *os << errorCase.name;
}

class RenderErrors : public ScratchTable<ErrorCase>
{
protected:

    void SetUp() override
    {
        writeAudioFile (scratch.file ("in.wav"), makeTestSignal (2, 48000.0, 0.25), 48000.0, 32);
        writeAudioFile (scratch.file ("in44.wav"), makeTestSignal (2, 44100.0, 0.25), 44100.0, 16);
        writeAudioFile (scratch.file ("three.wav"), makeTestSignal (3, 48000.0, 0.25), 48000.0, 32);
        scratch.file ("garbage.wav").replaceWithText ("RIFF, but not really: this is no audio file at all.");
        // ADPCM needs a longer format chunk than this plain one.
        const auto formatChunk = riffChunk ("fmt ", le16 (1) + le16 (2) + le32 (48000) + le32 (192000) + le16 (4) + le16 (16));
        const auto dataChunk = riffChunk ("data", std::string (4 * 480, '\1'));
        const auto cutIxml = "iXML" + le32 (100000) + "<BWFXML>" + std::string (92, ' '); // the file ends here
        const std::pair<const char*, std::string> damaged[] {
            { "adpcm.wav", asString (waveBytes (0x11, 2, 4, 4800)) },
            { "channels65535.wav", asString (waveBytes (1, 65535, 16, 2)) },
            { "header-only.wav", riff ({ formatChunk }) },
            { "cut-in-ixml.wav", riff ({ formatChunk, cutIxml, dataChunk }).substr (0, 12 + formatChunk.size() + cutIxml.size()) },
            { "data-first.wav", riff ({ dataChunk, formatChunk }) },
            { "unpadded.wav", riff ({ formatChunk, std::string ("junk\5\0\0\0abcde", 13), dataChunk }) },
            { "cut.aiff", aiffBytes (600.0, std::nullopt) },
            { "claims.aiff", aiffWithAnnotation (600.0) },
            { "two-to-the-33-frames.flac", flacClaimingTwoToThe33Frames (scratch.file ("flac.tmp")) },
        };
        const auto valid = stateBlob (presetText ({ { "boostDb", "5.0" } }));
        const std::pair<const char*, juce::MemoryBlock> presets[] {
            { "text.kem19", juce::MemoryBlock ("<notKem19/>", 11) },
            { "truncated.kem19", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) },
            { "dtd.kem19", stateBlob ("<!DOCTYPE x [<!ENTITY a \"b\">]>" + presetText ({ { "boostDb", "5.0" } })) },
            { "latin1.kem19", stateBlob ("<!-- caf\xe9 -->" + presetText ({ { "boostDb", "5.0" } })) },
            { "other.kem19", stateBlob ("<OtherState><PARAM id=\"boostDb\" value=\"5\"/></OtherState>") },
            { "exponent.kem19", stateBlob (presetText ({ { "boostDb", "5e1000000000" } })) },
            { "valid.kem19", valid },
        };
        for (const auto& [name, bytes] : damaged)
            scratch.file (name).replaceWithData (bytes.data(), bytes.size());
        for (const auto& [name, bytes] : presets)
            scratch.file (name).replaceWithData (bytes.getData(), bytes.getSize());
        // Sparse: two megabytes that take no room.
        ASSERT_TRUE (scratch.file ("huge.kem19").create().wasOk());
        ASSERT_EQ (::truncate (scratch.path ("huge.kem19").c_str(), 2 << 20), 0);
        ASSERT_EQ (::mkfifo (scratch.path ("fifo").c_str(), 0644), 0);
        if (GetParam().outputExistsBefore)
            scratch.file ("out.wav").replaceWithText ("an existing output that must survive");
    }

    std::vector<std::string> expandArguments() const
    {
        const auto dir = scratch.file ("x").getParentDirectory();
        std::vector<std::string> arguments;
        for (auto argument : GetParam().arguments)
        {
            juce::String text (argument);
            text = text.replace ("{name}", dir.getFileName()).replace ("{dir}", dir.getFullPathName());
            arguments.push_back (text.toStdString());
        }
        return arguments;
    }

    // Bytes as strings: JUCE compares two empty MemoryBlocks through memcmp on null pointers.
    std::map<juce::String, std::string> snapshot() const
    {
        std::map<juce::String, std::string> files;
        for (const auto& name : scratch.listing())
        {
            // A FIFO would block a reader: its name is all there is to compare.
            struct stat info {};
            const bool regular = ::stat (scratch.path (name).c_str(), &info) == 0 && S_ISREG (info.st_mode);
            files[name] = regular ? fileContents (scratch.file (name)) : std::string();
        }
        return files;
    }
};

TEST_P (RenderErrors, OneLineItsStatusAndNothingLost)
{
    const auto before = snapshot();
    const auto run = runTool (expandArguments());

    EXPECT_EQ (run.exitCode, GetParam().status) << run.err;
    EXPECT_EQ (countLines (run.err), 1) << run.err;
    EXPECT_NE (run.err.find ("kem19-render: error: "), std::string::npos) << run.err;
    EXPECT_NE (run.err.find (GetParam().expectedFragment), std::string::npos) << run.err;
    EXPECT_EQ (run.out, "");

    // Same names (no output, no temporary file) and the same bytes (existing output untouched).
    juce::StringArray namesBefore;
    for (const auto& entry : before)
        namesBefore.add (entry.first);
    namesBefore.sort (false);
    EXPECT_EQ (scratch.listing(), namesBefore);
    EXPECT_TRUE (snapshot() == before);
}

INSTANTIATE_TEST_SUITE_P (Table, RenderErrors, testing::ValuesIn (errorCases), caseName);
INSTANTIATE_TEST_SUITE_P (Presets, RenderErrors, testing::ValuesIn (presetCases), caseName);
} // namespace
