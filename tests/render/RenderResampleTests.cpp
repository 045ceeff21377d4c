// --resample: material at any rate shaped at 48 kHz and brought back to its own
// rate and length, through two conversions that add nothing audible.

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <vector>

using namespace rendertest;

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double seconds = 3.0;

struct ResampleCase
{
    const char* name;
    double rate;
    int channels;
};

const ResampleCase resampleCases[] = {
    { "mono_22050", 22050.0, 1 },  { "stereo_44100", 44100.0, 2 }, { "mono_88200", 88200.0, 1 },
    { "stereo_96000", 96000.0, 2 }, { "stereo_192000", 192000.0, 2 },
};

void PrintTo (const ResampleCase& c, std::ostream* os) { *os << c.name; }

// The highest frequency a file at `rate` is checked at: 0.4 x the rate, at most 18 kHz.
double topFrequency (double rate) { return std::min (0.4 * rate, 18000.0); }

// Sines from 20 Hz to the top, eased in and out over 50 ms so the file's edges hold no
// content above the band either; each channel its own phases.
std::vector<double> probeFrequencies (double rate)
{
    std::vector<double> hz;
    for (double f = 20.0; f < topFrequency (rate); f *= 1.6)
        hz.push_back (std::round (f));
    hz.push_back (topFrequency (rate));
    return hz;
}

juce::AudioBuffer<float> probeSignal (double rate, int channels, const std::vector<double>& hz)
{
    const int frames = (int) std::lround (rate * seconds);
    const int ease = (int) (0.05 * rate);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < frames; ++n)
        {
            double x = 0.0;
            for (size_t k = 0; k < hz.size(); ++k)
                x += std::sin (twoPi * hz[k] * n / rate + 0.7 * (double) k + 1.3 * c);
            const double fade = n < ease ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * n / ease)
                              : n >= frames - ease ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (frames - 1 - n) / ease)
                                                   : 1.0;
            buffer.setSample (c, n, (float) (0.5 / (double) hz.size() * x * fade));
        }
    return buffer;
}

// Level of one sine in the steady middle second, Hann-windowed so its neighbours stay out.
double levelDb (const juce::AudioBuffer<float>& buffer, int channel, double rate, double hz)
{
    const int start = (int) rate, length = (int) rate;
    std::complex<double> sum;
    double windowSum = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos (twoPi * n / length);
        sum += w * (double) buffer.getSample (channel, start + n) * std::polar (1.0, -twoPi * hz * (start + n) / rate);
        windowSum += w;
    }
    return 20.0 * std::log10 (2.0 * std::abs (sum) / windowSum);
}

using ResampledRenders = ScratchTable<ResampleCase>;

TEST_P (ResampledRenders, AddNothingAtTheDefaultsAndShapeAsAt48kHz)
{
    const auto& c = GetParam();
    const auto hz = probeFrequencies (c.rate);
    const auto input = probeSignal (c.rate, c.channels, hz);
    writeAudioFile (scratch.file ("in.wav"), input, c.rate, 32);

    // At the defaults the processor is transparent: what remains is the two conversions.
    const auto plain = runTool ({ scratch.path ("in.wav"), scratch.path ("plain.wav"), "--resample" });
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    EXPECT_EQ (plain.err, "") << "no warning: the plug-in is at its design rate";
    const auto roundTrip = readAudioFile (scratch.file ("plain.wav"));
    ASSERT_TRUE (roundTrip.has_value());
    EXPECT_EQ (roundTrip->sampleRate, c.rate);
    ASSERT_EQ (roundTrip->buffer.getNumSamples(), input.getNumSamples());
    ASSERT_EQ (roundTrip->buffer.getNumChannels(), c.channels);
    float worst = 0.0f;
    for (int ch = 0; ch < c.channels; ++ch)
        for (int n = 0; n < input.getNumSamples(); ++n)
            worst = std::max (worst, std::abs (roundTrip->buffer.getSample (ch, n) - input.getSample (ch, n)));
    EXPECT_LT (juce::Decibels::gainToDecibels (worst, -300.0f), -110.0f);

    // Shaped: each sine changes by what the processor does to it at 48 kHz.
    const auto shaped = runTool ({ scratch.path ("in.wav"), scratch.path ("shaped.wav"), "--resample",
                                   "--frequency", "100", "--boost", "10" });
    ASSERT_EQ (shaped.exitCode, 0) << shaped.err;
    const auto output = readAudioFile (scratch.file ("shaped.wav"));
    ASSERT_TRUE (output.has_value());
    ASSERT_EQ (output->buffer.getNumSamples(), input.getNumSamples());

    const auto reference = probeSignal (48000.0, c.channels, hz);
    const auto referenceOut = renderInProcess (reference, 48000.0, { 100.0f, 10.0f, {}, false });
    for (const double f : hz)
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const double wanted = levelDb (referenceOut, ch, 48000.0, f) - levelDb (reference, ch, 48000.0, f);
            const double got = levelDb (output->buffer, ch, c.rate, f) - levelDb (input, ch, c.rate, f);
            EXPECT_NEAR (got, wanted, 0.1) << f << " Hz, channel " << ch;
        }
}

// frequency -> gain, from a response CSV.
std::map<double, double> readResponse (const juce::File& file)
{
    std::string header;
    const auto rows = readResponseCsv (file, header);
    return { rows.begin(), rows.end() };
}

// The response a render with --resample would have at that rate: the 48 kHz one through the band checked above.
TEST_P (ResampledRenders, ResponseAtTheFilesRateIsThe48kHzOneBelowItsNyquist)
{
    const auto& c = GetParam();
    const auto rate = juce::String (c.rate, 0).toStdString();
    ASSERT_EQ (runTool ({ "--frequency", "100", "--boost", "10", "--response-csv", scratch.path ("48.csv") }).exitCode, 0);
    const auto run = runTool ({ "--frequency", "100", "--boost", "10", "--rate", rate, "--response-csv", scratch.path ("r.csv") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto at48k = readResponse (scratch.file ("48.csv"));
    const auto atRate = readResponse (scratch.file ("r.csv"));
    ASSERT_FALSE (atRate.empty());
    EXPECT_LT (atRate.rbegin()->first, c.rate / 2.0);
    for (const auto& [hz, gain] : atRate)
        if (hz <= topFrequency (c.rate))
        {
            ASSERT_EQ (at48k.count (hz), 1u) << hz;
            EXPECT_NEAR (gain, at48k.at (hz), 0.1) << hz << " Hz";
        }
}

INSTANTIATE_TEST_SUITE_P (Table, ResampledRenders, testing::ValuesIn (resampleCases), caseName);

TEST (RenderResample, A48kHzFileIsNotConverted)
{
    ScratchDirectory scratch;
    const auto input = makeTestSignal (2, 48000.0, 0.5);
    writeAudioFile (scratch.file ("in.wav"), input, 48000.0, 32);
    const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav"), "--resample", "--boost", "6" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (samplesIdentical (readAudioFile (scratch.file ("out.wav"))->buffer,
                                   renderInProcess (input, 48000.0, { {}, 6.0f, {}, false })));
}

// A converter spreads one sample over its whole window: a NaN would become
// thousands. Silenced first, it renders as the same input with a zero there.
TEST (RenderResample, ANonFiniteSampleIsSilencedBeforeConversion)
{
    ScratchDirectory scratch;
    auto input = makeTestSignal (2, 44100.0, 1.0);
    input.setSample (0, 22050, 0.0f);
    writeAudioFile (scratch.file ("clean.wav"), input, 44100.0, 32);
    input.setSample (0, 22050, std::numeric_limits<float>::quiet_NaN());
    writeAudioFile (scratch.file ("nan.wav"), input, 44100.0, 32);

    for (const auto* output : { ".wav", ".flac" })
    {
        SCOPED_TRACE (output);
        const auto clean = runTool ({ scratch.path ("clean.wav"), scratch.path (juce::String ("clean-out") + output), "--resample" });
        const auto run = runTool ({ scratch.path ("nan.wav"), scratch.path (juce::String ("out") + output), "--resample" });
        ASSERT_EQ (clean.exitCode, 0) << clean.err;
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_NE (run.err.find ("1 sample of the input is not finite; rendered as silence"), std::string::npos) << run.err;
        EXPECT_TRUE (samplesIdentical (readAudioFile (scratch.file (juce::String ("out") + output))->buffer,
                                       readAudioFile (scratch.file (juce::String ("clean-out") + output))->buffer));
    }
}
} // namespace
