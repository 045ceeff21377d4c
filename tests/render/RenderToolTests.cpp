// kem19-render end to end: files in, files out, compared with the processor
// run in this process.

#include "RenderTestSupport.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

using namespace rendertest;

namespace
{
class RenderTool : public testing::Test
{
protected:
    ScratchDirectory scratch;

    // A short 48 kHz file in 32-bit float WAV, so that samples survive exactly.
    juce::AudioBuffer<float> writeInput (const juce::String& name, int channels, double rate, double seconds = 1.0)
    {
        auto signal = makeTestSignal (channels, rate, seconds);
        writeAudioFile (scratch.file (name), signal, rate, 32);
        return signal;
    }

    AudioFileContents readOutput (const juce::String& name)
    {
        auto contents = readAudioFile (scratch.file (name));
        if (! contents)
            ADD_FAILURE() << "cannot read " << name;
        return contents ? std::move (*contents) : AudioFileContents {};
    }
};

float rawValue (TessalyAudioProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

} // namespace

//==============================================================================
TEST_F (RenderTool, DefaultsKeepFormatLengthAndSamples)
{
    const auto input = writeInput ("in.wav", 2, 48000.0, 1.3);

    const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, ""); // no warnings, and no progress bar when stderr is no terminal

    const auto output = readOutput ("out.wav");
    EXPECT_EQ (output.sampleRate, 48000.0);
    EXPECT_EQ (output.buffer.getNumChannels(), 2);
    EXPECT_EQ (output.buffer.getNumSamples(), input.getNumSamples());
    EXPECT_TRUE (output.floatingPoint);
    // Boost 0 and output 0 dB: wet exactly 0, gain exactly 1.
    EXPECT_TRUE (samplesIdentical (output.buffer, input));
}

TEST_F (RenderTool, BoostLiftsA88HzSineByAbout10Db)
{
    const auto input = makeSine (2, 48000.0, 1.0, 88.0, 0.1f);
    writeAudioFile (scratch.file ("sine.wav"), input, 48000.0, 32);

    const auto run = runTool ({ scratch.path ("sine.wav"), scratch.path ("out.wav"), "--boost", "10", "--frequency", "100" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto output = readOutput ("out.wav");
    for (int ch = 0; ch < 2; ++ch)
    {
        // The second half, well after the filters' transients.
        const double gainDb = 20.0 * std::log10 (rmsOf (output.buffer, ch, 24000, 24000) / rmsOf (input, ch, 24000, 24000));
        EXPECT_NEAR (gainDb, 10.0, 0.3) << "channel " << ch;
    }
}

TEST_F (RenderTool, MatchesTheProcessorRunInProcess)
{
    const auto input = writeInput ("in.wav", 2, 48000.0, 1.0);
    const Settings settings { 123.4f, 6.5f, -3.0f, false };

    const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav"), "--frequency", "123.4", "--boost",
                                "6.5", "--output", "-3", "--block-size", "300" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto expected = renderInProcess (input, 48000.0, settings, 300);
    EXPECT_FALSE (samplesIdentical (expected, input)); // the settings do something
    EXPECT_TRUE (samplesIdentical (readOutput ("out.wav").buffer, expected));
}

TEST_F (RenderTool, MonoStaysMonoAndMatchesTheProcessor)
{
    const auto input = writeInput ("mono.wav", 1, 48000.0, 0.7);

    const auto run = runTool ({ scratch.path ("mono.wav"), scratch.path ("out.wav"), "--boost", "10" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto output = readOutput ("out.wav");
    EXPECT_EQ (output.buffer.getNumChannels(), 1);
    EXPECT_TRUE (samplesIdentical (output.buffer, renderInProcess (input, 48000.0, { {}, 10.0f, {}, false })));
}

TEST_F (RenderTool, FlacInFlacOutKeepsDepthAndUntouchedSamples)
{
    writeAudioFile (scratch.file ("in.flac"), makeTestSignal (2, 48000.0, 0.5), 48000.0, 24);
    const auto input = readOutput ("in.flac"); // the samples as 24 bits hold them

    const auto run = runTool ({ scratch.path ("in.flac"), scratch.path ("out.flac"), "--boost", "3", "--bypass" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto output = readOutput ("out.flac");
    EXPECT_EQ (output.sampleRate, 48000.0);
    EXPECT_EQ (output.bitsPerSample, 24);
    EXPECT_TRUE (samplesIdentical (output.buffer, input.buffer)); // integer formats round-trip exactly

    ASSERT_EQ (runTool ({ scratch.path ("in.flac"), scratch.path ("boosted.flac"), "--boost", "3" }).exitCode, 0);
    EXPECT_FALSE (samplesIdentical (readOutput ("boosted.flac").buffer, input.buffer));
}

TEST_F (RenderTool, BypassPassesTheAudioUnchanged)
{
    const auto input = writeInput ("in.wav", 2, 48000.0, 0.5);
    const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav"), "--boost", "10", "--bypass" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (samplesIdentical (readOutput ("out.wav").buffer, input));
}

//==============================================================================
TEST_F (RenderTool, Non48kHzPassesThroughUnchangedWithTheWarning)
{
    const auto input = writeInput ("in44.wav", 2, 44100.0, 1.0);

    const auto run = runTool ({ scratch.path ("in44.wav"), scratch.path ("out.wav"), "--boost", "10", "--frequency", "100" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("warning"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("48 kHz REQUIRED / DRY SAFE MODE"), std::string::npos) << run.err;
    EXPECT_EQ (countLines (run.err), 1) << run.err;

    const auto output = readOutput ("out.wav");
    EXPECT_EQ (output.sampleRate, 44100.0);
    EXPECT_TRUE (samplesIdentical (output.buffer, input));
}

TEST_F (RenderTool, Non48kHz16BitWavPassesThroughBitExact)
{
    writeAudioFile (scratch.file ("in44.wav"), makeTestSignal (2, 44100.0, 0.5), 44100.0, 16);

    const auto run = runTool ({ scratch.path ("in44.wav"), scratch.path ("out.wav"), "--boost", "10" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("48 kHz REQUIRED / DRY SAFE MODE"), std::string::npos) << run.err;

    // Same format and the same samples, not merely close ones.
    const auto input = readOutput ("in44.wav");
    const auto output = readOutput ("out.wav");
    EXPECT_EQ (output.format, input.format);
    EXPECT_EQ (output.sampleRate, 44100.0);
    EXPECT_TRUE (samplesIdentical (output.buffer, input.buffer));
}

//==============================================================================
TEST_F (RenderTool, SaveStateWithoutAudioRestoresInAFreshProcessor)
{
    const auto run = runTool ({ "--frequency", "123.4", "--boost", "7.5", "--output", "-2", "--bypass", "--save-state",
                                scratch.path ("settings.kem19") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (scratch.listing(), juce::StringArray ("settings.kem19")); // nothing else written

    const auto blob = fileBytes (scratch.file ("settings.kem19"));
    ASSERT_GE (blob.getSize(), 9u);
    EXPECT_EQ (std::memcmp (blob.getData(), "VC2!", 4), 0);

    TessalyAudioProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (rawValue (restored, ParamIDs::frequency), 123.4f);
    EXPECT_FLOAT_EQ (rawValue (restored, ParamIDs::boost), 7.5f);
    EXPECT_FLOAT_EQ (rawValue (restored, ParamIDs::output), -2.0f);
    EXPECT_EQ (rawValue (restored, ParamIDs::bypass), 1.0f);
}

TEST_F (RenderTool, StateRoundTripAndOverride)
{
    ASSERT_EQ (runTool ({ "--frequency", "90", "--boost", "8", "--save-state", scratch.path ("a.kem19") }).exitCode, 0);

    // Loading and saving again gives the same bytes.
    ASSERT_EQ (runTool ({ "--state", scratch.path ("a.kem19"), "--save-state", scratch.path ("b.kem19") }).exitCode, 0);
    EXPECT_EQ (fileBytes (scratch.file ("a.kem19")), fileBytes (scratch.file ("b.kem19")));

    // Explicit options override what the blob says, the rest is kept.
    ASSERT_EQ (runTool ({ "--state", scratch.path ("a.kem19"), "--boost", "2", "--save-state", scratch.path ("c.kem19") }).exitCode, 0);
    TessalyAudioProcessor restored;
    const auto blob = fileBytes (scratch.file ("c.kem19"));
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (rawValue (restored, ParamIDs::frequency), 90.0f);
    EXPECT_FLOAT_EQ (rawValue (restored, ParamIDs::boost), 2.0f);

    // Rendering from the blob is rendering with those settings.
    const auto input = writeInput ("in.wav", 2, 48000.0, 0.5);
    const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav"), "--state", scratch.path ("a.kem19") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (samplesIdentical (readOutput ("out.wav").buffer, renderInProcess (input, 48000.0, { 90.0f, 8.0f, {}, false })));
}

//==============================================================================
// A preset that is applied but does not set a parameter cleanly says which and what is used instead.
struct PresetCase
{
    const char* name;
    std::map<std::string, std::optional<std::string>> values;
    std::vector<std::string> options;
    const char* warning; // the one stderr line, or "" for none
    float boostDb;       // as restored
};

const PresetCase presetCases[] = {
    { "clean",               { { "boostDb", "5.0" } },     {},                  "",                                                            5.0f },
    { "parameter_missing",   { { "boostDb", std::nullopt } }, {},               "preset has no boostDb; using 0.00 dB",                        0.0f },
    { "value_out_of_range",  { { "boostDb", "15" } },      {},                  "preset's boostDb 15 is outside 0 to 10 dB; using 10.00 dB",   10.0f },
    { "value_not_a_number",  { { "boostDb", "loud" } },    {},                  "preset's boostDb 'loud' is not a number; using 0.00 dB",      0.0f },
    { "option_sets_it_anyway", { { "boostDb", "15" } },    { "--boost", "4" },  "",                                                            4.0f },
};

void PrintTo (const PresetCase& presetCase, std::ostream* os)
{
    *os << presetCase.name;
}

using PresetWarnings = ScratchTable<PresetCase>;

TEST_P (PresetWarnings, NameEveryParameterThePresetDoesNotSet)
{
    const auto& preset = GetParam();
    const auto blob = stateBlob (presetText (preset.values));
    scratch.file ("p.kem19").replaceWithData (blob.getData(), blob.getSize());

    std::vector<std::string> arguments { "--state", scratch.path ("p.kem19"), "--save-state", scratch.path ("out.kem19") };
    arguments.insert (arguments.end(), preset.options.begin(), preset.options.end());
    const auto run = runTool (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    if (*preset.warning == 0)
        EXPECT_EQ (run.err, "");
    else
        EXPECT_EQ (run.err, "kem19-render: warning: " + std::string (preset.warning) + "\n");

    TessalyAudioProcessor restored;
    const auto saved = fileBytes (scratch.file ("out.kem19"));
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (rawValue (restored, ParamIDs::boost), preset.boostDb);
}

INSTANTIATE_TEST_SUITE_P (Table, PresetWarnings, testing::ValuesIn (presetCases), caseName);

// The tool refuses exactly the presets the plug-in ignores, and applies the others exactly
// as the plug-in does: each byte of a preset in turn changed to another value.
TEST_F (RenderTool, AgreesWithThePluginWhicheverByteOfAPresetIsCorrupted)
{
    TessalyAudioProcessor source;
    applySettings (source, { 123.4f, 7.5f, -2.0f, true });
    juce::MemoryBlock valid;
    source.getStateInformation (valid);

    juce::MemoryBlock untouched;
    TessalyAudioProcessor().getStateInformation (untouched);

    juce::Random random (19);
    int refused = 0, applied = 0;
    for (size_t position = 0; position < valid.getSize(); ++position)
    {
        auto corrupt = valid;
        corrupt[position] = (char) (corrupt[position] ^ (char) (1 + random.nextInt (255)));
        scratch.file ("c.kem19").replaceWithData (corrupt.getData(), corrupt.getSize());

        TessalyAudioProcessor plugin;
        plugin.setStateInformation (corrupt.getData(), (int) corrupt.getSize());
        juce::MemoryBlock expected;
        plugin.getStateInformation (expected);

        const auto run = runTool ({ "--state", scratch.path ("c.kem19"), "--save-state", "-" });
        const std::string expectedText (static_cast<const char*> (expected.getData()), expected.getSize());
        if (run.exitCode == 0)
        {
            ++applied;
            EXPECT_EQ (run.out, expectedText) << "byte " << position;
        }
        else
        {
            ++refused;
            EXPECT_EQ (run.exitCode, 1) << run.err;
            EXPECT_NE (run.err.find ("the plug-in would ignore the preset"), std::string::npos) << run.err;
            EXPECT_TRUE (expected == untouched) << "byte " << position << ": the tool refused what the plug-in applied";
        }
    }
    // Both outcomes occur, or the corpus proves nothing.
    EXPECT_GT (refused, 0);
    EXPECT_GT (applied, 0);
}

//==============================================================================
TEST_F (RenderTool, ResponseCsvHasHeaderDensityAndTheBoostShape)
{
    const auto run = runTool ({ "--boost", "10", "--frequency", "100", "--response-csv", scratch.path ("r.csv") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    std::string header;
    const auto rows = readResponseCsv (scratch.file ("r.csv"), header);
    EXPECT_EQ (header, "frequency_hz,gain_db");
    ASSERT_FALSE (rows.empty());
    EXPECT_NEAR (rows.front().first, 20.0, 0.01);
    EXPECT_NEAR (rows.back().first, 20000.0, 1.0);

    // At least 24 points in every octave from 20 Hz up.
    for (double low = 20.0; low * 2.0 <= 20000.0; low *= 2.0)
    {
        int count = 0;
        for (const auto& [f, g] : rows)
            count += (f >= low && f < low * 2.0) ? 1 : 0;
        EXPECT_GE (count, 24) << "octave from " << low << " Hz";
    }

    auto gainNear = [&rows] (double hz) {
        auto best = rows.front();
        for (const auto& row : rows)
            if (std::abs (std::log (row.first / hz)) < std::abs (std::log (best.first / hz)))
                best = row;
        return best.second;
    };
    EXPECT_NEAR (gainNear (88.0), 10.0, 0.3);
    EXPECT_NEAR (gainNear (10000.0), 0.0, 0.1);
}

TEST_F (RenderTool, ResponsePngIsAValid8BitPngThatJuceLoads)
{
    const auto run = runTool ({ "--boost", "10", "--frequency", "100", "--response", scratch.path ("r.png") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto bytes = fileBytes (scratch.file ("r.png"));
    ASSERT_GT (bytes.getSize(), 33u);
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    EXPECT_EQ (std::memcmp (data, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ (std::memcmp (data + 12, "IHDR", 4), 0);
    EXPECT_EQ (data[24], 8); // bit depth

    const auto image = juce::ImageFileFormat::loadFrom (scratch.file ("r.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_GE (image.getWidth(), 640);
    EXPECT_GE (image.getHeight(), 320);

    // Something was drawn: the red curve is there.
    int reddish = 0;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto c = image.getPixelAt (x, y);
            reddish += (c.getRed() > 150 && c.getGreen() < 100 && c.getBlue() < 100) ? 1 : 0;
        }
    EXPECT_GT (reddish, 100);
}

TEST_F (RenderTool, ResponseAlongsideAudio)
{
    writeInput ("in.wav", 2, 48000.0, 0.3);
    const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav"), "--boost", "5", "--response",
                                scratch.path ("r.png"), "--response-csv", scratch.path ("r.csv") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (scratch.listing(), juce::StringArray ({ "in.wav", "out.wav", "r.csv", "r.png" }));
}

//==============================================================================
TEST_F (RenderTool, OutOfRangeFrequencyIsClampedWithAWarning)
{
    const auto input = writeInput ("in.wav", 2, 48000.0, 0.5);

    // The warning quotes the value as typed.
    const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav"), "--frequency", "5.0e2", "--boost", "10" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("warning: --frequency 5.0e2 is outside"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("clamped to 180.0"), std::string::npos) << run.err;
    EXPECT_EQ (countLines (run.err), 1) << run.err;

    EXPECT_TRUE (samplesIdentical (readOutput ("out.wav").buffer, renderInProcess (input, 48000.0, { 180.0f, 10.0f, {}, false })));
}

//==============================================================================
TEST_F (RenderTool, DemoIs48kStereoDeterministicAndQuietOffTerminal)
{
    const auto first = runTool ({ "--demo", scratch.path ("demo1.wav") });
    ASSERT_EQ (first.exitCode, 0) << first.err;
    EXPECT_EQ (first.err, ""); // 8 s would get a progress bar on a terminal, not here

    const auto demo = readOutput ("demo1.wav");
    EXPECT_EQ (demo.sampleRate, 48000.0);
    EXPECT_EQ (demo.buffer.getNumChannels(), 2);
    EXPECT_GE (demo.buffer.getNumSamples(), 48000 * 3);
    EXPECT_GT (demo.buffer.getMagnitude (0, demo.buffer.getNumSamples()), 0.1f);

    ASSERT_EQ (runTool ({ "--demo", scratch.path ("demo2.wav") }).exitCode, 0);
    EXPECT_EQ (fileBytes (scratch.file ("demo1.wav")), fileBytes (scratch.file ("demo2.wav")));
}

TEST_F (RenderTool, HelpPrintsUsage)
{
    const auto run = runTool ({ "--help" });
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_NE (run.out.find ("Usage:"), std::string::npos);
    EXPECT_NE (run.out.find ("--response-csv"), std::string::npos);
    // The formats are the audio library's own, read and written.
    for (const auto* format : { "W64 (SoundFoundry WAVE 64)", "CAF (Apple Core Audio File)", ".opus", ".w64 " })
        EXPECT_NE (run.out.find (format), std::string::npos) << format;
}
