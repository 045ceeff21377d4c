// Inputs as users have them: headers that claim more audio than the file holds,
// files named for another format, samples that are no numbers, tiny blocks, and
// a narrow terminal.

#include "RenderTestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rendertest;

namespace
{
constexpr double rate = 48000.0;

void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

// Where a chunk's four-letter name first stands in a file's header.
size_t find (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* begin = static_cast<const char*> (bytes.getData());
    const auto* end = begin + juce::jmin ((size_t) 4096, bytes.getSize());
    return (size_t) (std::search (begin, end, id, id + 4) - begin);
}

void putLittle32 (juce::MemoryBlock& bytes, size_t at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

// An RF64 file whose ds64 chunk claims 2^62 bytes of samples, around the samples of a plain WAV.
juce::MemoryBlock rf64Claiming2To62 (const juce::MemoryBlock& wav)
{
    const auto fmt = find (wav, "fmt "), data = find (wav, "data");
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVEds64", 8);
    out.writeInt (28);
    out.writeInt64 (((juce::int64) 1 << 62) + 100); // the RIFF size, as large
    out.writeInt64 ((juce::int64) 1 << 62);
    out.writeInt64 (0);
    out.writeInt (0);
    out.write (static_cast<const char*> (wav.getData()) + fmt, data - fmt);
    out.write ("data", 4);
    out.writeInt (-1);
    out.write (static_cast<const char*> (wav.getData()) + data + 8, wav.getSize() - data - 8);
    return out.getMemoryBlock();
}

//==============================================================================
// A file and what must come of it: the frames it really holds, no more.
struct LengthCase
{
    const char* name;
    const char* extension;
    int bitsPerSample;
    juce::MemoryBlock (*damage) (juce::MemoryBlock intact); // the file as the user has it
    double secondsKept;                                       // of the intact file's 1 s; 1 when nothing is lost
    const char* claim;                                        // what the header says, when it lies
};

const LengthCase lengthCases[] {
    { "intact_wav", ".wav", 16, [] (juce::MemoryBlock b) { return b; }, 1.0, nullptr },
    { "wav_data_size_far_beyond_the_file", ".wav", 16,
      [] (juce::MemoryBlock b) { putLittle32 (b, find (b, "data") + 4, 0x7ffffff0u); return b; }, 1.0, "header says 11184.8 s" },
    { "wav_data_size_all_ones", ".wav", 24,
      [] (juce::MemoryBlock b) { putLittle32 (b, find (b, "data") + 4, 0xffffffffu); return b; }, 1.0, "header says 14913.1 s" },
    { "rf64_ds64_size_two_to_the_62", ".wav", 16, [] (juce::MemoryBlock b) { return rf64Claiming2To62 (b); }, 1.0, "header says " },
    { "wav_cut_in_half", ".wav", 24,
      [] (juce::MemoryBlock b) { const auto start = find (b, "data") + 8; b.setSize (start + (b.getSize() - start) / 2); return b; },
      0.5, "header says 1.0 s, file holds 0.5 s" },
    { "aiff_cut_in_half", ".aiff", 16, [] (juce::MemoryBlock b) { b.setSize (b.getSize() / 2); return b; }, -1.0, "header says 1.0 s" },
    { "flac_cut_in_half", ".flac", 16, [] (juce::MemoryBlock b) { b.setSize (b.getSize() / 2); return b; }, -1.0, "header says 1.0 s" },
};

void PrintTo (const LengthCase& c, std::ostream* os) { *os << c.name; }

using InputLengths = ScratchTable<LengthCase>;

TEST_P (InputLengths, RenderOnlyTheFramesTheFileHolds)
{
    const auto& c = GetParam();
    const auto intactFile = scratch.file (juce::String ("intact") + c.extension);
    writeAudioFile (intactFile, makeTestSignal (2, rate, 1.0), rate, c.bitsPerSample);
    const auto intact = readAudioFile (intactFile);
    ASSERT_TRUE (intact);

    const auto damaged = scratch.file (juce::String ("damaged") + c.extension);
    writeBytes (damaged, c.damage (fileBytes (intactFile)));
    const auto run = runTool ({ damaged.getFullPathName().toStdString(), scratch.path ("out.wav") });

    EXPECT_EQ (run.exitCode, c.claim == nullptr ? 0 : 3) << run.err;
    const auto output = readAudioFile (scratch.file ("out.wav"));
    ASSERT_TRUE (output) << run.err;
    const int frames = output->buffer.getNumSamples();
    if (c.secondsKept >= 0.0)
        EXPECT_EQ (frames, (int) (c.secondsKept * rate));
    else
        EXPECT_TRUE (frames > 0 && frames < (int) rate) << frames << " frames";

    if (c.claim != nullptr)
    {
        EXPECT_NE (run.err.find ("warning: input is truncated: "), std::string::npos) << run.err;
        EXPECT_NE (run.err.find (c.claim), std::string::npos) << run.err;
        EXPECT_NE (run.err.find ("; rendered " + juce::String (frames / rate, 1).toStdString() + " s"), std::string::npos) << run.err;
    }

    // At the defaults kem19 changes nothing: every frame written is the file's own, none made up.
    juce::AudioBuffer<float> expected (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        expected.copyFrom (ch, 0, intact->buffer, ch, 0, frames);
    EXPECT_TRUE (samplesIdentical (output->buffer, expected));
}

INSTANTIATE_TEST_SUITE_P (Table, InputLengths, testing::ValuesIn (lengthCases), caseName);

class RenderInput : public testing::Test
{
protected:
    ScratchDirectory scratch;
};

// 146 bytes whose header claims ten minutes: the 23 frames it holds, not 28.8 M.
TEST_F (RenderInput, AiffClaimingTenMinutesRendersTheFramesItHolds)
{
    const auto bytes = aiffBytes (600.0, 23);
    ASSERT_EQ (bytes.size(), 146u);
    scratch.file ("claims.aiff").replaceWithData (bytes.data(), bytes.size());

    const auto run = runTool ({ scratch.path ("claims.aiff"), scratch.path ("out.wav") });
    EXPECT_EQ (run.exitCode, 3) << run.err;
    EXPECT_NE (run.err.find ("warning: input is truncated: header says 600.0 s"), std::string::npos) << run.err;
    const auto output = readAudioFile (scratch.file ("out.wav"));
    ASSERT_TRUE (output);
    ASSERT_EQ (output->buffer.getNumSamples(), 23);
    EXPECT_EQ (output->buffer.getMagnitude (0, 23), 0.125f);
}

// Where in the input the tool has read to, once it has read anything.
std::optional<long long> readPosition (pid_t pid, const std::string& input)
{
    const auto descriptors = juce::File ("/proc/" + juce::String (pid) + "/fd");
    for (const auto& entry : descriptors.findChildFiles (juce::File::findFiles, false))
        if (entry.getLinkedTarget().getFullPathName().toStdString() == input)
        {
            const auto info = juce::File ("/proc/" + juce::String (pid) + "/fdinfo/" + entry.getFileName()).loadFileAsString();
            return info.fromFirstOccurrenceOf ("pos:", false, false).trim().getLargeIntValue();
        }
    return std::nullopt;
}

// A file cut while it is read (a download or a recording still being written
// to, then trimmed): what was there is rendered, and the run says it is short.
TEST_F (RenderInput, AnInputThatShrinksWhileReadEndsTruncated)
{
    const auto input = makeTestSignal (2, rate, 20.0);
    writeAudioFile (scratch.file ("in.wav"), input, rate, 16);
    const auto inputPath = scratch.path ("in.wav");
    const long long keptFrames = 480000; // past the first megabyte read: time for the cut to land first
    const long long header = scratch.file ("in.wav").getSize() - input.getNumSamples() * 4, keptBytes = header + keptFrames * 4;

    long long readBeforeCut = -1;
    ToolOptions options;
    options.whileRunning = [&] (pid_t pid) {
        // Cut once the first chunk is in, long before the reader gets that far.
        for (int tries = 0; tries < 20000; ++tries)
        {
            if (const auto position = readPosition (pid, inputPath); position && *position > header)
            {
                readBeforeCut = *position;
                ::truncate (inputPath.c_str(), keptBytes);
                return;
            }
            ::usleep (100);
        }
    };
    const auto run = runTool ({ inputPath, scratch.path ("out.wav"), "--block-size", "1" }, options);
    ASSERT_GT (readBeforeCut, header) << "the tool never read its input";
    ASSERT_LT (readBeforeCut, keptBytes) << "the cut came too late to show anything";

    EXPECT_EQ (run.exitCode, 3) << run.err;
    EXPECT_NE (run.err.find ("warning: input is truncated: header says 20.0 s, file holds 10.0 s"), std::string::npos) << run.err;
    const auto output = readAudioFile (scratch.file ("out.wav"));
    ASSERT_TRUE (output);
    const auto kept = readAudioFile (scratch.file ("in.wav"));
    ASSERT_EQ (kept->buffer.getNumSamples(), (int) keptFrames);
    EXPECT_EQ (output->buffer.getNumSamples(), (int) keptFrames);
    EXPECT_TRUE (samplesIdentical (output->buffer, kept->buffer));
}

//==============================================================================
// Files named for another format, or with an extension of their own: what decides is what they hold.
struct NameCase
{
    const char* name;
    const char* writtenAs; // the format it really is
    const char* namedAs;
};

const NameCase nameCases[] {
    { "flac_named_wav", ".flac", ".wav" },
    { "wav_named_flac", ".wav", ".flac" },
    { "aiff_named_aifc", ".aiff", ".aifc" },
    { "wav_named_rf64", ".wav", ".rf64" },
    { "ogg_named_wav", ".ogg", ".wav" },
};

void PrintTo (const NameCase& c, std::ostream* os) { *os << c.name; }

using InputNames = ScratchTable<NameCase>;

TEST_P (InputNames, AreOpenedByTheirContent)
{
    const auto& c = GetParam();
    const auto honest = scratch.file (juce::String ("honest") + c.writtenAs);
    writeAudioFile (honest, makeTestSignal (2, rate, 0.5), rate, 16);
    honest.copyFileTo (scratch.file (juce::String ("misnamed") + c.namedAs));

    const auto reference = runTool ({ honest.getFullPathName().toStdString(), scratch.path ("reference.wav"), "--boost", "6" });
    const auto run = runTool ({ scratch.path (juce::String ("misnamed") + c.namedAs), scratch.path ("out.wav"), "--boost", "6" });
    ASSERT_EQ (reference.exitCode, 0) << reference.err;
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (fileBytes (scratch.file ("out.wav")) == fileBytes (scratch.file ("reference.wav")));
}

INSTANTIATE_TEST_SUITE_P (Table, InputNames, testing::ValuesIn (nameCases), caseName);

//==============================================================================
// Reading goes in large chunks whatever the block size; processing keeps the
// blocks asked for, across chunk boundaries too.
TEST_F (RenderInput, EveryBlockSizeRendersAsTheProcessorInThoseBlocks)
{
    const auto input = makeTestSignal (2, rate, 3.0); // longer than a read chunk
    writeAudioFile (scratch.file ("in.wav"), input, rate, 32);
    const Settings settings { 100.0f, 10.0f, -3.0f, false };

    for (const int blockSize : { 16, 1000, 4096 })
    {
        SCOPED_TRACE (blockSize);
        const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav"), "--frequency", "100", "--boost", "10",
                                    "--output", "-3", "--block-size", std::to_string (blockSize) });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto output = readAudioFile (scratch.file ("out.wav"));
        ASSERT_TRUE (output);
        EXPECT_TRUE (samplesIdentical (output->buffer, renderInProcess (input, rate, settings, blockSize)));
    }
}

TEST_F (RenderInput, SamplesThatAreNoNumbersAreNamedNotBlamedOnTheLevel)
{
    auto input = makeTestSignal (2, rate, 0.2);
    input.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, 200, std::numeric_limits<float>::infinity());
    writeAudioFile (scratch.file ("in.wav"), input, rate, 32);

    const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav"), "--bits", "24" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("warning: out.wav: 2 samples of the input are NaN or infinite"), std::string::npos) << run.err;
    EXPECT_EQ (run.err.find ("lower --output"), std::string::npos) << run.err;
    EXPECT_EQ (countLines (run.err), 1) << run.err;
}

// Every output format says when the output goes over full scale: integer ones
// clip it, float and lossy ones keep it for players to clip.
TEST_F (RenderInput, EveryOutputFormatSaysWhenItGoesOverFullScale)
{
    writeAudioFile (scratch.file ("in.wav"), makeSine (2, rate, 1.0, 440.0, 0.9f), rate, 16);
    for (const auto* name : { "out.wav", "out.aiff", "out.flac", "out.ogg", "out.opus", "out.mp3" })
    {
        SCOPED_TRACE (name);
        const auto run = runTool ({ scratch.path ("in.wav"), scratch.path (name), "--output", "10" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_NE (run.err.find ("peaks at +9.1 dBFS"), std::string::npos) << run.err;
    }
}

// The progress bar redraws one line with "\r": a line wider than the terminal
// would wrap and scroll on every redraw.
TEST_F (RenderInput, ProgressBarFitsANarrowTerminal)
{
    writeAudioFile (scratch.file ("in.wav"), makeTestSignal (1, rate, 8.0), rate, 16);

    for (const unsigned short columns : { 40, 24, 12 })
    {
        SCOPED_TRACE (columns);
        winsize size {};
        size.ws_col = columns;
        size.ws_row = 24;
        int terminal = -1;
        const auto in = scratch.path ("in.wav"), out = scratch.path ("out.wav");
        const pid_t pid = ::forkpty (&terminal, nullptr, nullptr, &size);
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            // Only stderr, where the bar goes, on the terminal; small blocks so it has time to draw.
            const int devNull = ::open ("/dev/null", O_WRONLY);
            ::dup2 (devNull, STDOUT_FILENO);
            ::execl (KEM19_RENDER_BINARY, KEM19_RENDER_BINARY, in.c_str(), out.c_str(), "--block-size", "8", (char*) nullptr);
            ::_exit (127);
        }

        std::string seen;
        char chunk[4096];
        for (ssize_t n; (n = ::read (terminal, chunk, sizeof (chunk))) > 0;)
            seen.append (chunk, (size_t) n);
        ::close (terminal);
        int status = 0;
        ::waitpid (pid, &status, 0);
        ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << seen;

        int longest = 0, drawn = 0;
        for (const auto& line : juce::StringArray::fromTokens (juce::String (seen), "\r\n", {}))
        {
            longest = std::max (longest, line.length());
            drawn += line.contains ("%") ? 1 : 0;
        }
        EXPECT_GT (drawn, 1) << seen;
        EXPECT_LT (longest, (int) columns) << seen;
    }
}

//==============================================================================
// The samples written: the input's own where the output's writer has them, else
// the nearest it has with a warning saying so, or what --bits and --float ask for.
struct SampleFormatCase
{
    const char* name;
    int inputBits;              // 32 with inputFloat: float
    bool inputFloat;
    const char* output;         // file name; its extension chooses the format
    std::vector<std::string> options;
    int writtenBits;            // 0: the run fails
    bool writtenFloat;
    const char* message;        // part of the warning or error; nullptr: none
};

const SampleFormatCase sampleFormatCases[] {
    { "int16_to_wav_stays",          16, false, "out.wav",  {},                   16, false, nullptr },
    { "int24_to_aiff_stays",         24, false, "out.aiff", {},                   24, false, nullptr },
    { "float_to_wav_stays_float",    32, true,  "out.wav",  {},                   32, true,  nullptr },
    { "int32_to_wav_stays",          32, false, "out.wav",  {},                   32, false, nullptr },
    { "int32_to_aiff_stays",         32, false, "out.aiff", {},                   32, false, nullptr },
    { "float_to_flac_becomes_24",    32, true,  "out.flac", {},                   24, false, "FLAC does not hold 32-bit float samples: written as 24-bit PCM" },
    { "int8_to_flac_stays",          8,  false, "out.flac", {},                   8,  false, nullptr },
    { "bits_16_asked",               32, true,  "out.wav",  { "--bits", "16" },   16, false, nullptr },
    { "float_asked",                 16, false, "out.wav",  { "--float" },        32, true,  nullptr },
    { "bits_32_asked_in_wav",        16, false, "out.wav",  { "--bits", "32" },   32, false, nullptr },
    { "float_asked_in_aiff",         16, false, "out.aiff", { "--float" },        32, true,  nullptr },
    { "bits_32_in_flac_refused",     16, false, "out.flac", { "--bits", "32" },   0,  false, "FLAC does not hold 32-bit PCM samples (it holds 8-bit PCM, 16-bit PCM, 24-bit PCM)" },
    { "float_in_flac_refused",       16, false, "out.flac", { "--float" },        0,  false, "FLAC does not hold 32-bit float samples" },
    { "bits_in_ogg_refused",         16, false, "out.ogg",  { "--bits", "16" },   0,  false, "Ogg Vorbis is lossy" },
    { "bits_not_a_depth",            16, false, "out.wav",  { "--bits", "20" },   0,  false, "--bits: '20' is not 8, 16, 24 or 32" },
};

void PrintTo (const SampleFormatCase& c, std::ostream* os) { *os << c.name; }

using OutputSampleFormats = ScratchTable<SampleFormatCase>;

TEST_P (OutputSampleFormats, KeepTheInputsOrSayWhichIsUsed)
{
    const auto& c = GetParam();
    const auto signal = makeTestSignal (2, rate, 0.2);
    if (c.inputBits == 32 && ! c.inputFloat)
        ASSERT_TRUE (writeSoundFile (scratch.file ("in.wav"), signal, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_32));
    else
        writeAudioFile (scratch.file ("in.wav"), signal, rate, c.inputBits);

    std::vector<std::string> arguments { scratch.path ("in.wav"), scratch.path (c.output) };
    arguments.insert (arguments.end(), c.options.begin(), c.options.end());
    const auto run = runTool (arguments);

    if (c.message != nullptr)
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
    else
        EXPECT_EQ (run.err, "");

    if (c.writtenBits == 0)
    {
        EXPECT_NE (run.exitCode, 0);
        EXPECT_FALSE (scratch.file (c.output).exists()) << "a refused run writes nothing";
        return;
    }
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto output = readAudioFile (scratch.file (c.output));
    ASSERT_TRUE (output);
    EXPECT_EQ (output->bitsPerSample, c.writtenBits);
    EXPECT_EQ (output->floatingPoint, c.writtenFloat);
}

INSTANTIATE_TEST_SUITE_P (Table, OutputSampleFormats, testing::ValuesIn (sampleFormatCases), caseName);

//==============================================================================
// Metadata: carried where the output is the input's format, and named where it cannot be.
TEST_F (RenderInput, BroadcastWaveMetadataIsCarriedIntoWavAndNamedWhereNot)
{
    auto metadata = juce::WavAudioFormat::createBWAVMetadata ("take 3", "kem19 tests", "REF-1",
                                                              juce::Time (2026, 11, 13, 10, 20), 123456789, "A=PCM");
    metadata.set (juce::WavAudioFormat::riffInfoArtist, "Zorven");
    writeAudioFile (scratch.file ("in.wav"), makeTestSignal (2, rate, 0.2), rate, 24, metadata);

    const auto toWav = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav"), "--boost", "5" });
    ASSERT_EQ (toWav.exitCode, 0) << toWav.err;
    EXPECT_EQ (toWav.err, "");
    const auto written = readMetadata (scratch.file ("out.wav"));
    // The time reference places the clip in a session; a description, an artist name the take.
    for (const auto* key : { juce::WavAudioFormat::bwavTimeReference, juce::WavAudioFormat::bwavDescription,
                             juce::WavAudioFormat::bwavOriginationDate, juce::WavAudioFormat::riffInfoArtist })
        EXPECT_EQ (written[key], metadata[key]) << key;

    const auto toFlac = runTool ({ scratch.path ("in.wav"), scratch.path ("out.flac") });
    ASSERT_EQ (toFlac.exitCode, 0) << toFlac.err;
    EXPECT_NE (toFlac.err.find ("warning: out.flac: the input's metadata "), std::string::npos) << toFlac.err;
    EXPECT_NE (toFlac.err.find ("broadcast info (bext)"), std::string::npos) << toFlac.err;
    EXPECT_NE (toFlac.err.find ("not carried: FLAC does not hold them"), std::string::npos) << toFlac.err;
}

TEST_F (RenderInput, AiffMarkersAreCarriedIntoAiff)
{
    juce::StringPairArray metadata;
    metadata.set ("NumCuePoints", "1");
    metadata.set ("Cue0Identifier", "1");
    metadata.set ("Cue0Offset", "4800");
    metadata.set ("NumCueLabels", "1");
    metadata.set ("CueLabel0Identifier", "1");
    metadata.set ("CueLabel0Text", "downbeat");
    writeAudioFile (scratch.file ("in.aiff"), makeTestSignal (2, rate, 0.2), rate, 16, metadata);

    const auto run = runTool ({ scratch.path ("in.aiff"), scratch.path ("out.aiff") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "");
    const auto written = readMetadata (scratch.file ("out.aiff"));
    EXPECT_EQ (written["Cue0Offset"], "4800");
    EXPECT_EQ (written["CueLabel0Text"], "downbeat");
}
} // namespace
