// Every format the audio library writes, in every encoding it writes there: a
// render at the defaults gives the input back, to the bit where the encoding
// keeps what it is given, else within what the encoding itself loses.

#include "RenderTestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

using namespace rendertest;

namespace
{
struct FormatCase
{
    std::string name; // extension and encoding, for the test's name
    std::string extension;
    int format;
    int channels;
    int rate;
};

void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

std::string identifier (std::string text)
{
    std::replace_if (text.begin(), text.end(), [] (char c) { return ! std::isalnum ((unsigned char) c); }, '_');
    return text;
}

// Asks the library itself, so a format it gains is tested without a new row.
std::vector<FormatCase> everyWritableFormat()
{
    std::vector<FormatCase> cases;
    int majors = 0, subtypes = 0;
    sf_command (nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
    sf_command (nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
    for (int m = 0; m < majors; ++m)
    {
        SF_FORMAT_INFO major { m, nullptr, nullptr };
        sf_command (nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
        // Headerless samples say nothing of their own format, and Sound Designer II
        // keeps its header in a Mac resource fork: neither is an output.
        if (major.format == SF_FORMAT_RAW || major.format == SF_FORMAT_SD2)
            continue;
        for (int s = 0; s < subtypes; ++s)
        {
            SF_FORMAT_INFO subtype { s, nullptr, nullptr };
            sf_command (nullptr, SFC_GET_FORMAT_SUBTYPE, &subtype, sizeof subtype);
            // The largest lossless Apple encoding overruns the library's buffer on noise.
            if (subtype.format == SF_FORMAT_ALAC_32)
                continue;
            // Stereo at 48 kHz where the format has it, else what it has.
            for (const auto& [channels, rate] : { std::pair { 2, 48000 }, { 1, 48000 }, { 1, 44100 }, { 1, 8000 } })
            {
                SF_INFO info {};
                info.format = major.format | subtype.format;
                info.channels = channels;
                info.samplerate = rate;
                if (sf_format_check (&info))
                {
                    auto extension = "." + std::string (major.extension);
                    if (major.format == SF_FORMAT_OGG && subtype.format == SF_FORMAT_OPUS)
                        extension = ".opus";
                    if (major.format == SF_FORMAT_MPEG)
                        extension = ".mp3";
                    cases.push_back ({ identifier (std::string (major.name) + "_" + subtype.name), extension,
                                       info.format, channels, rate });
                    break;
                }
            }
        }
    }
    return cases;
}

// The largest difference between two renders of one signal, over the frames both hold.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}

using RenderFormats = ScratchTable<FormatCase>;

TEST_P (RenderFormats, GiveTheInputBackAtTheDefaults)
{
    const auto& c = GetParam();
    // Quiet enough for every encoding's range; all tones well inside the narrowest band.
    auto signal = makeTestSignal (c.channels, c.rate, 0.5);
    signal.applyGain (0.5f);
    const auto in = scratch.file ("in" + c.extension), again = scratch.file ("again" + c.extension);
    if (! writeSoundFile (in, signal, c.rate, c.format))
        GTEST_SKIP() << "the library checks this format but cannot write it";
    const auto input = readAudioFile (in);
    ASSERT_TRUE (input);

    const auto run = runTool ({ in.getFullPathName().toStdString(), scratch.path ("out" + c.extension) });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto output = readAudioFile (scratch.file ("out" + c.extension));
    ASSERT_TRUE (output) << run.err;
    EXPECT_EQ (output->format, input->format) << run.err;
    EXPECT_EQ (output->sampleRate, input->sampleRate);
    EXPECT_EQ (output->buffer.getNumChannels(), c.channels);

    // What the encoding loses by itself: the decoded input, encoded once more.
    ASSERT_TRUE (writeSoundFile (again, input->buffer, c.rate, c.format));
    const auto reencoded = readAudioFile (again);
    ASSERT_TRUE (reencoded);
    const auto ownLoss = largestDifference (reencoded->buffer, input->buffer);
    if (ownLoss == 0.0f)
        EXPECT_TRUE (samplesIdentical (output->buffer, input->buffer)) << largestDifference (output->buffer, input->buffer);
    else
        EXPECT_LE (largestDifference (output->buffer, input->buffer), ownLoss * 1.5f + 1.0e-6f);
    EXPECT_LE (std::abs (output->buffer.getNumSamples() - reencoded->buffer.getNumSamples()), 0)
        << "frames: " << output->buffer.getNumSamples() << " against " << reencoded->buffer.getNumSamples();
}

INSTANTIATE_TEST_SUITE_P (EveryFormat, RenderFormats, testing::ValuesIn (everyWritableFormat()), caseName);

// Just under 4 GiB of 64-bit float: the size fields are counted to their last
// bit, and what is written reads back whole.
TEST (RenderLargeFile, AWaveJustUnder4GiBReadsBackWhole)
{
    ScratchDirectory scratch;
    constexpr juce::int64 frames = (0xffffffffLL - 60) / 16;
    {
        const auto dataBytes = (juce::uint32) (frames * 16);
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) (36 + dataBytes));
        out.write ("WAVEfmt ", 8);
        for (const int field : { 16, 3 | (2 << 16), 48000, 48000 * 16, 16 | (64 << 16) })
            out.writeInt (field);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        scratch.file ("in.wav").replaceWithData (out.getData(), out.getDataSize());
        // Sparse: silence that takes no room.
        ASSERT_EQ (::truncate (scratch.path ("in.wav").c_str(), (off_t) out.getDataSize() + frames * 16), 0);
    }

    const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    SF_INFO info {};
    auto* written = sf_open (scratch.path ("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE (written, nullptr) << sf_strerror (nullptr);
    EXPECT_EQ (info.frames, frames);
    EXPECT_EQ (info.format & SF_FORMAT_SUBMASK, SF_FORMAT_DOUBLE);
    double last[2] { 1.0, 1.0 };
    EXPECT_EQ (sf_seek (written, frames - 1, SEEK_SET), frames - 1);
    EXPECT_EQ (sf_readf_double (written, last, 1), 1);
    EXPECT_EQ (last[0], 0.0);
    sf_close (written);
}
} // namespace
