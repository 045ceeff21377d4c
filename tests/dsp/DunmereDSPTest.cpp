/*
 * Unit tests for the DunmereDSP engine, which drive it directly with raw float channel pointers.
 * Helpers build a prepared engine at a given frequency, boost and output, make deterministic sines
 * and noise, and measure steady-state gain. The tests read the two biquad stages, their s1/s2
 * state and the wet and gain ramps back through the engine's getters. Groups cover the filter
 * design at 48 kHz, the law from boost and output to wet amount and gain, and the 10 ms ramps.
 * Further groups cover which channels and sample rates are processed, bypass, non-finite and
 * extreme samples, reset, and the measured shape of the response.
 */
#include "DunmereDSP.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

using dunmere::DunmereDSP;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The last setParameters argument is true here, and the control-law tests read targets straight
// from the ramps' current values, so true lands the controls at once; tests that want a ramp call
// setParameters again with false.
DunmereDSP preparedEngine (double rate, double frequency, double boostDb, double outputDb = 0.0, bool bypass = false)
{
    DunmereDSP dsp;
    dsp.prepare (rate);
    dsp.setParameters (frequency, boostDb, outputDb, bypass, true);
    return dsp;
}

// Sample i is amplitude * sin(2 pi f i / rate), so at the default 0.25 amplitude the peaks sit
// well below full scale.
std::vector<float> sine (double frequency, int numSamples, double amplitude = 0.25, double rate = 48000.0)
{
    std::vector<float> s ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        s[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * frequency * i / rate));
    return s;
}

std::vector<float> noise (int numSamples, unsigned seed = 1)
{
    std::vector<float> s ((size_t) numSamples);
    for (auto& v : s)
    {
        // A 32-bit linear congruential step that wraps modulo 2^32 through unsigned arithmetic.
        // The top 24 bits divided by 2^24 give [0, 1), shifted to [-0.5, 0.5). The same seed
        // always yields the same buffer, so outputs can be compared exactly.
        seed = seed * 1664525u + 1013904223u;
        v = (float) ((seed >> 8) / double (1u << 24) - 0.5);
    }
    return s;
}

void processMono (DunmereDSP& dsp, std::vector<float>& samples)
{
    // A one-element channel array makes the engine see a mono block, so channel 1's state is never
    // touched.
    float* channels[] = { samples.data() };
    dsp.process (channels, 1, (int) samples.size());
}

// Steady-state gain of the engine for a sine, from the RMS of whole periods after settling.
double measuredGainDb (double frequency, double fHz, double boostDb)
{
    auto dsp = preparedEngine (48000.0, fHz, boostDb);
    const int period = (int) std::lround (48000.0 / frequency);
    // After one second of settling, a whole number of periods is measured so a partial cycle
    // cannot bias the RMS. At 88 Hz, period = lround(545.45) = 545 and measured = max(2180, 44 *
    // 545) = 23980; at 2 Hz, period = 24000 and measured = max(96000, 24000) = 96000.
    const int settle = 48000, measured = std::max (period * 4, 24000 / period * period);
    auto in = sine (frequency, settle + measured);
    auto out = in;
    processMono (dsp, out);

    double inPower = 0.0, outPower = 0.0;
    for (size_t i = (size_t) settle; i < in.size(); ++i)
    {
        inPower += double (in[i]) * in[i];
        outPower += double (out[i]) * out[i];
    }
    // Input and output are summed over the same samples, so the ratio of summed squares equals the
    // ratio of mean powers.
    return 10.0 * std::log10 (outPower / inPower);
}

void expectCoefficients (const DunmereDSP::Biquad& s, const double (&expected)[5], const char* what)
{
    // A NaN in expected marks a coefficient left unchecked, which the 60 Hz golden case uses for
    // b1, b2 and a1.
    const double actual[] = { s.b0, s.b1, s.b2, s.a1, s.a2 };
    const char* names[] = { "b0", "b1", "b2", "a1", "a2" };
    for (int i = 0; i < 5; ++i)
        if (! std::isnan (expected[i]))
        {
            EXPECT_NEAR (actual[i], expected[i], 5e-12) << what << " " << names[i];
        }
}

bool sameCoefficients (const DunmereDSP::Biquad& a, const DunmereDSP::Biquad& b)
{
    // Exact comparison, because designs meant to match must come out bit for bit identical.
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

bool stateIsSilent (const DunmereDSP& dsp)
{
    // Checks s1 and s2 of channel slots 0 and 1 in both stages.
    for (const auto* s : { &dsp.getStage1(), &dsp.getStage2() })
        for (int ch = 0; ch < 2; ++ch)
            if (s->s1[ch] != 0.0 || s->s2[ch] != 0.0)
                return false;
    return true;
}
} // namespace

//==============================================================================
TEST (DunmereDesign, GoldenCoefficientsAt48k)
{
    struct Case { double frequency; double stage1[5]; double stage2[5]; };
    const Case cases[] = {
        { 100.0,
          { 0.997734681002, -1.99321936059, 0.995509940414, -1.99319401151, 0.993269970499 },
          { 0.997815675888, -1.88698266657, 0.897422846552, -1.88969711382, 0.892524075196 } },
        { 60.0,
          { 0.998642013472, qnan, qnan, qnan, 0.995956506972 },
          { 0.998317249409, qnan, qnan, qnan, 0.934077546895 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        const auto dsp = preparedEngine (48000.0, c.frequency, 10.0);
        expectCoefficients (dsp.getStage1(), c.stage1, "stage1");
        expectCoefficients (dsp.getStage2(), c.stage2, "stage2");
    }
}

TEST (DunmereDesign, OutOfRangeFrequenciesDesignAsTheNearestBound)
{
    const auto at60 = preparedEngine (48000.0, 60.0, 10.0);
    const auto at180 = preparedEngine (48000.0, 180.0, 10.0);

    struct Case { double requested; const DunmereDSP* expected; };
    // Finite frequencies outside 60..180 Hz clamp to the nearer bound, but every non-finite one,
    // even +infinity, designs as 60 Hz.
    const Case cases[] = {
        { 59.9, &at60 }, { qnan, &at60 }, { -infinity, &at60 },
        { infinity, &at60 }, { 180.1, &at180 }, { 1.0e12, &at180 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requested);
        // Starting from 120 Hz makes any match a real redesign; the coefficients follow at once
        // even with the last argument false, unlike the ramps.
        auto dsp = preparedEngine (48000.0, 120.0, 10.0);
        dsp.setParameters (c.requested, 10.0, 0.0, false, false);
        EXPECT_TRUE (sameCoefficients (dsp.getStage1(), c.expected->getStage1()));
        EXPECT_TRUE (sameCoefficients (dsp.getStage2(), c.expected->getStage2()));
    }
}

TEST (DunmereDesign, InactiveEngineKeepsItsDesign)
{
    auto dsp = preparedEngine (48000.0, 100.0, 10.0);
    const auto designedAt100 = dsp.getStage1();

    // At 44.1 kHz the engine is inactive, so neither this prepare nor the next setParameters
    // redesigns, and the 48 kHz coefficients remain.
    dsp.prepare (44100.0);
    EXPECT_TRUE (sameCoefficients (dsp.getStage1(), designedAt100)) << "an inactive prepare must not redesign";
    dsp.setParameters (150.0, 10.0, 0.0, false, true);
    EXPECT_TRUE (sameCoefficients (dsp.getStage1(), designedAt100));
}

//==============================================================================
TEST (DunmereControlLaw, WetAmountAndGainTargets)
{
    struct Case { double boostDb, outputDb, wet, gainDb; };
    // Wet rises steeply rather than linearly from 0 to 1 as boost goes from 0 to 10. Between those
    // ends, an extra gain peaks at about +1.01 dB at boost 5 and is symmetric around it: 2.5 and
    // 7.5 both give 0.756 dB. Finite out-of-range controls clamp to boost 0..10 and output
    // -10..+10 dB, while non-finite ones fall back to neutral; +infinity boost gives wet 0, not 1.
    const Case cases[] = {
        { 0.0, 0.0, 0.0, 0.0 },
        { 1.0, 0.0, 0.008862092438217842, 0.3627020663376618 },
        { 2.5, 0.0, 0.05811573141285852, 0.7556293048701286 },
        { 5.0, 0.0, 0.24107204610418545, 1.007505739826838 },
        { 7.5, 0.0, 0.5540740051633293, 0.7556293048701286 },
        { 10.0, 0.0, 1.0, 0.0 },
        { 10.0, -6.0, 1.0, -6.0 },
        { 0.0, 10.0, 0.0, 10.0 },
        // Non-finite and out-of-range controls fall back or clamp.
        { infinity, 0.0, 0.0, 0.0 },
        { qnan, 0.0, 0.0, 0.0 },
        { -3.0, 0.0, 0.0, 0.0 },
        { 12.0, 0.0, 1.0, 0.0 },
        { 0.0, infinity, 0.0, 0.0 },
        { 0.0, -infinity, 0.0, 0.0 },
        { 0.0, -25.0, 0.0, -10.0 },
        { 0.0, 25.0, 0.0, 10.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "boost " << c.boostDb << " output " << c.outputDb);
        const auto dsp = preparedEngine (48000.0, 60.0, c.boostDb, c.outputDb);
        EXPECT_NEAR (dsp.getWetRamp().current, c.wet, 1e-15);
        // The gain ramp holds a linear factor, so an output of -6 dB expects 10^(-6/20), about
        // 0.501.
        EXPECT_NEAR (dsp.getGainRamp().current, std::pow (10.0, c.gainDb / 20.0), 1e-14);
    }
}

TEST (DunmereControlLaw, NeutralAndFullSettingsAreExact)
{
    const auto neutral = preparedEngine (48000.0, 100.0, 0.0);
    EXPECT_EQ (neutral.getWetRamp().current, 0.0);
    EXPECT_EQ (neutral.getGainRamp().current, 1.0);

    const auto full = preparedEngine (48000.0, 100.0, 10.0);
    EXPECT_EQ (full.getWetRamp().current, 1.0);
    EXPECT_EQ (full.getGainRamp().current, 1.0);

    auto in = noise (2048);
    auto out = in;
    auto dsp = neutral;
    processMono (dsp, out);
    // With wet exactly 0 and gain exactly 1, every sample must come back bit-identical, leaving no
    // rounding trace of the filtered path.
    EXPECT_EQ (in, out) << "boost 0 and output 0 must leave every sample untouched";
}

//==============================================================================
TEST (DunmereRamps, BoostStepReachesOneOnThe480thFrame)
{
    auto dsp = preparedEngine (48000.0, 100.0, 0.0);
    // Without the snap flag, the step from boost 0 to boost 10 ramps wet from 0 to 1, one frame
    // per one-frame block.
    dsp.setParameters (100.0, 10.0, 0.0, false, false);

    std::vector<float> frame (1);
    float* channels[] = { frame.data() };
    double previous = 0.0;
    for (int n = 1; n <= 480; ++n)
    {
        dsp.process (channels, 1, 1);
        const double wet = dsp.getWetRamp().current;
        ASSERT_GT (wet, previous) << "frame " << n;
        if (n < 480)
        {
            ASSERT_LT (wet, 1.0) << "frame " << n;
        }
        // Each frame adds 1/480, so frame 480 lands exactly on 1.0 and stepsLeft reaches 0.
        EXPECT_NEAR (wet - previous, 1.0 / 480.0, 1e-12) << "linear step at frame " << n;
        previous = wet;
    }
    EXPECT_EQ (dsp.getWetRamp().current, 1.0);
    EXPECT_EQ (dsp.getWetRamp().stepsLeft, 0);
}

TEST (DunmereRamps, NewTargetRestartsFromTheValueReached)
{
    auto dsp = preparedEngine (48000.0, 100.0, 0.0);
    dsp.setParameters (100.0, 10.0, 0.0, false, false);
    std::vector<float> block (100, 0.0f);
    processMono (dsp, block);
    const double reached = dsp.getWetRamp().current;
    // After 100 frames of the 0-to-1 ramp, wet is at 100/480, about 0.2083.
    EXPECT_NEAR (reached, 100.0 / 480.0, 1e-12);

    const double wetAt5 = DunmereDSP::wetAmountForBoost (5.0);
    dsp.setParameters (100.0, 5.0, 0.0, false, false);
    // A new target restarts the full 480-step length from the value reached, so the increment is
    // (wet at boost 5 - 0.2083) / 480.
    EXPECT_EQ (dsp.getWetRamp().stepsLeft, 480);
    EXPECT_EQ (dsp.getWetRamp().increment, (wetAt5 - reached) / 480);

    // The same target again leaves the running ramp alone.
    std::vector<float> few (10, 0.0f);
    processMono (dsp, few);
    dsp.setParameters (100.0, 5.0, 0.0, false, false);
    // After 10 more frames stepsLeft is 470, and asking for the same target must not push it back
    // to 480.
    EXPECT_EQ (dsp.getWetRamp().stepsLeft, 470);

    std::vector<float> rest (470, 0.0f);
    processMono (dsp, rest);
    // The last step lands on the target exactly, not just within rounding of it.
    EXPECT_EQ (dsp.getWetRamp().current, wetAt5);
}

TEST (DunmereRamps, LengthIsTenMillisecondsOfFrames)
{
    struct Case { double rate; int length; };
    // Length is the rate times 0.01, rounded, with a floor of 1: 22050 gives 220.5 and so 221, 150
    // gives 2, and 149 gives 1. Zero, negative, NaN and infinite rates also give 1.
    const Case cases[] = { { 48000.0, 480 }, { 44100.0, 441 }, { 96000.0, 960 }, { 22050.0, 221 },
                           { 150.0, 2 }, { 149.0, 1 }, { 50.0, 1 }, { 0.0, 1 }, { -48000.0, 1 }, { qnan, 1 }, { infinity, 1 } };
    for (const auto& c : cases)
    {
        DunmereDSP dsp;
        dsp.prepare (c.rate);
        EXPECT_EQ (dsp.getWetRamp().length, c.length) << "rate " << c.rate;
        EXPECT_EQ (dsp.getGainRamp().length, c.length) << "rate " << c.rate;
    }
}

TEST (DunmereRamps, EmptyBlocksAndChannellessBlocks)
{
    auto dsp = preparedEngine (48000.0, 100.0, 0.0);
    dsp.setParameters (100.0, 10.0, 0.0, false, false);

    std::vector<float> samples (64, 0.5f);
    float* channels[] = { samples.data() };

    // Zero frames, or a null channel array, leave the ramp where it was.
    dsp.process (channels, 1, 0);
    dsp.process (nullptr, 1, 64);
    EXPECT_EQ (dsp.getWetRamp().stepsLeft, 480) << "no frames, no steps";

    // Zero channels with 64 frames still advance the ramp by 64 steps and leave the buffer
    // untouched.
    dsp.process (channels, 0, 64);
    EXPECT_EQ (dsp.getWetRamp().stepsLeft, 480 - 64) << "a block without channels still advances time";
    EXPECT_EQ (samples, std::vector<float> (64, 0.5f));
}

//==============================================================================
TEST (DunmereKernel, OnlyTheFirstTwoChannelsAreProcessed)
{
    const auto reference = noise (512, 7);
    // Four identical copies of one noise buffer: only channels 0 and 1 change, and they change
    // identically because each starts from equal state.
    std::vector<std::vector<float>> buffers (4, reference);
    float* channels[] = { buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data() };

    auto dsp = preparedEngine (48000.0, 100.0, 10.0);
    dsp.process (channels, 4, 512);
    EXPECT_NE (buffers[0], reference);
    EXPECT_EQ (buffers[1], buffers[0]) << "identical inputs, identical channel states";
    EXPECT_EQ (buffers[2], reference);
    EXPECT_EQ (buffers[3], reference);

    // Mono touches channel 0 only; a null pointer skips that channel alone.
    auto mono = preparedEngine (48000.0, 100.0, 10.0);
    auto left = reference;
    processMono (mono, left);
    EXPECT_EQ (left, buffers[0]);
    // Mono matches stereo channel 0 sample for sample, and channel 1's stage-1 state stays zero.
    EXPECT_EQ (mono.getStage1().s1[1], 0.0);

    auto gap = preparedEngine (48000.0, 100.0, 10.0);
    auto right = reference;
    // A null pointer for channel 0 skips that channel alone, while channel 1 produces the same
    // output from its own state.
    float* withGap[] = { nullptr, right.data() };
    gap.process (withGap, 2, 512);
    EXPECT_EQ (right, buffers[0]);
    EXPECT_EQ (gap.getStage1().s1[0], 0.0);
}

TEST (DunmereKernel, SampleRatesDecideWhetherTheEngineRuns)
{
    struct Case { double rate; bool active; };
    // The engine is active only within half a hertz of 48 kHz: 48000.4 and 47999.6 run, but
    // 48000.5 and 47999.5 do not. An inactive engine leaves audio untouched even with a +6 dB
    // output setting.
    const Case cases[] = { { 48000.0, true }, { 48000.4, true }, { 47999.6, true },
                           { 48000.5, false }, { 47999.5, false }, { 44100.0, false },
                           { 96000.0, false }, { qnan, false }, { infinity, false }, { 0.0, false } };

    const auto input = noise (1024, 3);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        auto dsp = preparedEngine (c.rate, 100.0, 10.0, 6.0);
        EXPECT_EQ (dsp.isActive(), c.active);
        auto out = input;
        processMono (dsp, out);
        EXPECT_EQ (out == input, ! c.active);
    }
}

TEST (DunmereKernel, BypassPassesAudioWhileTheFiltersKeepRunning)
{
    const auto input = noise (4096, 11);
    auto bypassed = preparedEngine (48000.0, 100.0, 10.0, 0.0, true);
    auto running = preparedEngine (48000.0, 100.0, 10.0, 0.0, false);

    auto first = std::vector<float> (input.begin(), input.begin() + 2048);
    auto firstRunning = first;
    // Both engines get the same first half: the bypassed one passes it unchanged, while its
    // filters still advance, as the nonzero stage-1 state shows.
    processMono (bypassed, first);
    processMono (running, firstRunning);
    EXPECT_TRUE (std::equal (first.begin(), first.end(), input.begin())) << "bypass must be bit-identical";
    EXPECT_NE (bypassed.getStage1().s1[0], 0.0);

    bypassed.setParameters (100.0, 10.0, 0.0, false, false);
    auto second = std::vector<float> (input.begin() + 2048, input.end());
    auto secondRunning = second;
    processMono (bypassed, second);
    processMono (running, secondRunning);
    // With bypass off, the formerly bypassed engine continues bit for bit like the one that never
    // bypassed.
    EXPECT_EQ (second, secondRunning) << "leaving bypass continues from the state that kept running";
}

TEST (DunmereKernel, NonFiniteInputComesOutUnchangedAndClearsTheState)
{
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        auto dsp = preparedEngine (48000.0, 100.0, 10.0);
        auto warmUp = noise (256, 5);
        processMono (dsp, warmUp);

        // One non-finite sample after a warm-up must come out as it went in, with NaN kept and
        // infinities keeping their sign. It must also zero both stages' state.
        std::vector<float> block { bad };
        processMono (dsp, block);
        EXPECT_EQ (std::isnan (block[0]), std::isnan (bad));
        if (! std::isnan (bad))
        {
            EXPECT_EQ (block[0], bad);
        }
        EXPECT_TRUE (stateIsSilent (dsp));

        auto after = noise (256, 9);
        auto fromSilence = after;
        auto fresh = preparedEngine (48000.0, 100.0, 10.0);
        processMono (dsp, after);
        processMono (fresh, fromSilence);
        // From then on the engine behaves exactly like a fresh one, so the bad sample leaves no
        // trace.
        EXPECT_EQ (after, fromSilence);
    }
}

// The loudest floats, lifted and gained, land beyond float's range: such a result
// must be treated like any other non-finite one, not turned into an infinity.
TEST (DunmereKernel, ResultsBeyondFloatRangeKeepTheInput)
{
    // With a full lift at 60 Hz and +10 dB output, FLT_MAX scaled by any gain above 1 overflows
    // float. Such samples must come out finite, and the first one must equal its input.
    auto dsp = preparedEngine (48000.0, 60.0, 10.0, 10.0);
    std::vector<float> block (64, FLT_MAX);
    block[1] = -FLT_MAX;
    const auto input = block;
    processMono (dsp, block);

    for (size_t i = 0; i < block.size(); ++i)
        EXPECT_TRUE (std::isfinite (block[i])) << i;
    EXPECT_EQ (block[0], input[0]);
}

TEST (DunmereKernel, TinyStateValuesAreFlushedToZero)
{
    auto dsp = preparedEngine (48000.0, 100.0, 10.0);
    // 1e-38 is below FLT_MIN, a subnormal value, so the state it leaves after 64 samples must be
    // flushed to exactly zero.
    std::vector<float> tiny (64, 1.0e-38f);
    processMono (dsp, tiny);
    EXPECT_TRUE (stateIsSilent (dsp));
}

TEST (DunmereKernel, ResetSilencesTheFiltersOnly)
{
    auto dsp = preparedEngine (48000.0, 100.0, 0.0);
    dsp.setParameters (140.0, 10.0, 3.0, false, false);
    float left[64], right[64];
    std::fill (left, left + 64, 0.3f);
    std::fill (right, right + 64, -0.3f);
    float* channels[] = { left, right };
    dsp.process (channels, 2, 64);

    // Copied mid-ramp, after a stereo block: reset must zero the filter state while keeping the
    // coefficients, the wet ramp's value and steps left, and the gain target.
    const auto before = dsp;
    dsp.reset();
    EXPECT_TRUE (stateIsSilent (dsp));
    EXPECT_TRUE (sameCoefficients (dsp.getStage1(), before.getStage1()));
    EXPECT_TRUE (sameCoefficients (dsp.getStage2(), before.getStage2()));
    EXPECT_EQ (dsp.getWetRamp().current, before.getWetRamp().current);
    EXPECT_EQ (dsp.getWetRamp().stepsLeft, before.getWetRamp().stepsLeft);
    EXPECT_EQ (dsp.getGainRamp().target, before.getGainRamp().target);
}

//==============================================================================
// The sound itself, measured with sines through the engine at f = 100 Hz, fully wet.
TEST (DunmereResponse, ShapeOfTheBassLift)
{
    struct Case { double frequency, expectedDb, toleranceDb; };
    const Case cases[] = {
        { 88.0, 10.0, 0.35 },   // the lift just below f
        { 36.0, -5.9, 0.35 },   // the cut further down
        { 2.0, -0.13, 0.14 },   // near DC: within 0.26 dB of unity
        { 10000.0, 0.0, 0.05 }, // unity up high
    };

    for (const auto& c : cases)
        EXPECT_NEAR (measuredGainDb (c.frequency, 100.0, 10.0), c.expectedDb, c.toleranceDb) << c.frequency << " Hz";
}

TEST (DunmereResponse, TheLiftFollowsTheFrequency)
{
    for (double f : { 60.0, 180.0 })
    {
        // The peak and the cut scale with f: for f = 60 they are measured at 52.8 Hz and 21.6 Hz,
        // and for f = 180 at 158.4 Hz and 64.8 Hz.
        EXPECT_NEAR (measuredGainDb (0.88 * f, f, 10.0), 10.0, 0.4) << "peak near 0.88 f for f = " << f;
        EXPECT_LT (measuredGainDb (0.36 * f, f, 10.0), -5.0) << "cut near 0.36 f for f = " << f;
    }
}
