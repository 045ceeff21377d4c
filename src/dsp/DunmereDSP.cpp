#include "DunmereDSP.h"
#include "FilterStep.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <initializer_list>

namespace dunmere
{
namespace
{
using filter::Coefficients;
using filter::tick;

// Analog prototype of one section: tan multiplier c (pre-warp argument is
// c * f / rate, multiplied before dividing) and quality factor per pair.
struct SectionPrototype
{
    double poleC, poleQ, zeroC, zeroQ;
};

constexpr SectionPrototype stage1Prototype { 2.095241765421319, 1.2928154824080498,
                                             1.208287072953828, 2.2553205647446273 };
constexpr SectionPrototype stage2Prototype { 13.119568343054283, 0.48105220854271236,
                                             22.409549798508447, 0.8800793342893006 };

constexpr double wetCurveExponent = 2.0524637242662043;
constexpr double makeUpScaleDb = 4.030022959307352;
constexpr double rampSeconds = 0.01;

double clampOr (double value, double fallback, double low, double high)
{
    if (! std::isfinite (value))
        return fallback;
    return value < low ? low : (value > high ? high : value);
}

double clampFrequency (double f) { return clampOr (f, DunmereDSP::minFrequencyHz, DunmereDSP::minFrequencyHz, DunmereDSP::maxFrequencyHz); }
double clampBoost (double b)     { return clampOr (b, 0.0, 0.0, DunmereDSP::maxBoostDb); }
double clampOutput (double o)    { return clampOr (o, 0.0, DunmereDSP::minOutputDb, DunmereDSP::maxOutputDb); }

bool allFinite (const DunmereDSP::Biquad& s)
{
    return std::isfinite (s.b0) && std::isfinite (s.b1) && std::isfinite (s.b2)
        && std::isfinite (s.a1) && std::isfinite (s.a2);
}

void makeIdentity (DunmereDSP::Biquad& s)
{
    s.b0 = 1.0;
    s.b1 = s.b2 = s.a1 = s.a2 = 0.0;
}

// Bilinear transform with each natural frequency pre-warped by itself.
// The order of operations is part of the design: it fixes the last bits.
void design (DunmereDSP::Biquad& s, const SectionPrototype& p, double frequency, double rate)
{
    const double K = 2.0 * rate;
    const double KK = K * K;
    const double wp = K * std::tan (p.poleC * frequency / rate);
    const double a0 = KK + (wp / p.poleQ) * K + wp * wp;

    if (a0 == 0.0 || ! std::isfinite (a0))
    {
        makeIdentity (s);
        return;
    }

    const double wz = K * std::tan (p.zeroC * frequency / rate);
    s.b0 = (KK + (wz / p.zeroQ) * K + wz * wz) / a0;
    s.b1 = (2.0 * wz * wz - 2.0 * KK) / a0;
    s.b2 = (KK - (wz / p.zeroQ) * K + wz * wz) / a0;
    s.a1 = (2.0 * wp * wp - 2.0 * KK) / a0;
    s.a2 = (KK - (wp / p.poleQ) * K + wp * wp) / a0;

    if (! allFinite (s))
        makeIdentity (s);
}

void step (DunmereDSP::Ramp& r)
{
    if (r.stepsLeft > 0)
    {
        r.current += r.increment;
        if (--r.stepsLeft == 0)
            r.current = r.target;
    }
}

void jump (DunmereDSP::Ramp& r, double value)
{
    r.current = r.target = value;
    r.increment = 0.0;
    r.stepsLeft = 0;
}

void retarget (DunmereDSP::Ramp& r, double value)
{
    if (value == r.target)
        return;
    r.target = value;
    r.stepsLeft = r.length;
    r.increment = (value - r.current) / r.length;
}

int rampLengthFor (double rate)
{
    if (! (std::isfinite (rate) && rate > 0.0))
        return 1;
    // Absurd rates would overflow the frame count; a ramp that long is as good as frozen.
    const double n = std::round (rate * rampSeconds);
    if (n >= static_cast<double> (INT_MAX))
        return INT_MAX;
    return n >= 2.0 ? static_cast<int> (n) : 1;
}

bool isPositiveZero (double v) { return v == 0.0 && ! std::signbit (v); }

// The state of every channel present all +0.0 and its input all zeros of either
// sign (a NaN is not silence). Then every step leaves the state at +0.0 and both
// sections' output at +0.0, and only the mix remains.
bool isSilent (const DunmereDSP::Biquad& stage1, const DunmereDSP::Biquad& stage2,
               const float* const (&channels)[2], int numSamples)
{
    for (int ch = 0; ch < 2; ++ch)
        for (const auto* stage : { &stage1, &stage2 })
            if (channels[ch] != nullptr && ! (isPositiveZero (stage->s1[ch]) && isPositiveZero (stage->s2[ch])))
                return false;

    // Both channels in one pass; where one is missing, the other is read twice.
    const float* const left = channels[0] != nullptr ? channels[0] : channels[1];
    const float* const right = channels[1] != nullptr ? channels[1] : left;
    for (int i = 0; left != nullptr && i < numSamples; ++i)
        if (left[i] != 0.0f || right[i] != 0.0f)
            return false;
    return true;
}

// One channel and one sample at a time; silent as for isSilent.
template <bool silent>
void processPlainBlock (DunmereDSP::Biquad& stage1, DunmereDSP::Biquad& stage2,
                        DunmereDSP::Ramp& wetRamp, DunmereDSP::Ramp& gainRamp, bool bypassed,
                        float* const (&samples)[2], int numSamples)
{
    const Coefficients<double> first (stage1), second (stage2);
    // Local copies: the compiler cannot keep members in registers across the sample stores.
    auto a = stage1;
    auto b = stage2;
    auto wet = wetRamp;
    auto gain = gainRamp;

    for (int i = 0; i < numSamples; ++i)
    {
        step (wet);
        step (gain);

        for (int ch = 0; ch < 2; ++ch)
        {
            if (samples[ch] == nullptr)
                continue;

            const double x = samples[ch][i];
            const double y2 = silent ? 0.0 : tick (second, b.s1[ch], b.s2[ch], tick (first, a.s1[ch], a.s2[ch], x));
            if (bypassed)
                continue;

            const double out = ((y2 - x) * wet.current + x) * gain.current;
            // Beyond float's range counts as non-finite: it would arrive as an infinity.
            if (std::abs (out) <= static_cast<double> (FLT_MAX))
                samples[ch][i] = static_cast<float> (out);
        }
    }

    stage1 = a;
    stage2 = b;
    wetRamp = wet;
    gainRamp = gain;
}

#if DUNMERE_SSE2
#if defined(__GNUC__)
 #define DUNMERE_NOINLINE __attribute__ ((noinline))
 #define DUNMERE_UNLIKELY(condition) __builtin_expect (! ! (condition), 0)
#else
 #define DUNMERE_NOINLINE
 #define DUNMERE_UNLIKELY(condition) (condition)
#endif

using filter::Double2;

// Both sections' state for both channels. Passed and returned by value, so the
// common path keeps it in registers.
struct StereoState
{
    Double2 s1a, s2a, s1b, s2b;
};

// The step assuming the common case, in which neither the flush nor the reset
// after a non-finite output changes anything. It only flags the lanes where the flush
// would act, beside the feedback path rather than on it. A non-finite output is
// caught further down: it makes everything computed from it non-finite too.
DUNMERE_ALWAYS_INLINE Double2 advanceFlagging (const Coefficients<Double2>& c, Double2 s1, Double2 s2, Double2 x,
                                               Double2& nextS1, Double2& nextS2, Double2& flags)
{
    const Double2 y = filter::advance (c, s1, s2, x, nextS1, nextS2);
    flags = flags | (filter::isBelow (nextS1, filter::flushThreshold) | filter::isBelow (nextS2, filter::flushThreshold));
    return y;
}

// amounts: the wet amount in lane 0, the gain in lane 1. Spread only where used, which
// keeps the registers free for the state.
DUNMERE_ALWAYS_INLINE __m128d mix (__m128d y2, __m128d x, __m128d amounts)
{
    return _mm_mul_pd (_mm_add_pd (_mm_mul_pd (_mm_sub_pd (y2, x), _mm_unpacklo_pd (amounts, amounts)), x),
                       _mm_unpackhi_pd (amounts, amounts));
}

DUNMERE_ALWAYS_INLINE void storeFrame (float* left, float* right, __m128 frame)
{
    _mm_store_ss (left, frame);
    _mm_store_ss (right, _mm_shuffle_ps (frame, frame, 1));
}

DUNMERE_ALWAYS_INLINE __m128 loadFrame (const float* left, const float* right)
{
    return _mm_unpacklo_ps (_mm_load_ss (left), _mm_load_ss (right));
}

// The rare frame the common path flagged, done again from the state before it.
template <bool bypassed>
DUNMERE_NOINLINE StereoState redoFrameExactly (const Coefficients<Double2>& first, const Coefficients<Double2>& second,
                                               StereoState s, float* left, float* right, __m128d amounts)
{
    const __m128 input = loadFrame (left, right);
    const Double2 x = _mm_cvtps_pd (input);
    const Double2 y2 = tick (second, s.s1b, s.s2b, tick (first, s.s1a, s.s2a, x));
    if constexpr (! bypassed)
    {
        const __m128d out = mix (y2, x, amounts);
        // A result that is not a finite float leaves the input sample as it was, bits and all.
        const __m128d misfits = filter::isBeyond (out, static_cast<double> (FLT_MAX));
        const __m128 keep = _mm_castsi128_ps (_mm_shuffle_epi32 (_mm_castpd_si128 (misfits), _MM_SHUFFLE (2, 0, 2, 0)));
        storeFrame (left, right, _mm_or_ps (_mm_andnot_ps (keep, _mm_cvtpd_ps (out)), _mm_and_ps (keep, input)));
    }
    return s;
}

// silent (see isSilent): without it, every silent frame would be flagged (zero is
// below the flush threshold) and redone.
template <bool bypassed, bool silent>
DUNMERE_ALWAYS_INLINE void processFrame (const Coefficients<Double2>& first, const Coefficients<Double2>& second, StereoState& s,
                                         float* left, float* right, __m128d amounts)
{
    const Double2 x = _mm_cvtps_pd (loadFrame (left, right));
    if constexpr (silent)
    {
        if constexpr (! bypassed)
            storeFrame (left, right, _mm_cvtpd_ps (mix (_mm_setzero_pd(), x, amounts)));
        return;
    }
    Double2 flags = _mm_setzero_pd();
    StereoState next;
    const Double2 y1 = advanceFlagging (first, s.s1a, s.s2a, x, next.s1a, next.s2a, flags);
    const Double2 y2 = advanceFlagging (second, s.s1b, s.s2b, y1, next.s1b, next.s2b, flags);
    // A non-finite first section makes the second one non-finite, and that makes the
    // mix non-finite: one check at the end covers the whole chain.
    Double2 out = y2;
    if constexpr (bypassed)
        flags = flags | filter::isBeyond (y2, DBL_MAX);
    else
    {
        out = mix (y2, x, amounts);
        flags = flags | filter::isBeyond (out, static_cast<double> (FLT_MAX));
    }

    if (DUNMERE_UNLIKELY (filter::any (flags)))
    {
        s = redoFrameExactly<bypassed> (first, second, s, left, right, amounts);
        return;
    }

    s = next;
    if constexpr (! bypassed)
        storeFrame (left, right, _mm_cvtpd_ps (out));
}

template <bool bypassed, bool silent>
void processStereo (DunmereDSP::Biquad& stage1, DunmereDSP::Biquad& stage2,
                    DunmereDSP::Ramp& wetRamp, DunmereDSP::Ramp& gainRamp,
                    float* left, float* right, int numSamples)
{
    const Coefficients<Double2> first (stage1), second (stage2);
    StereoState s { _mm_loadu_pd (stage1.s1), _mm_loadu_pd (stage1.s2), _mm_loadu_pd (stage2.s1), _mm_loadu_pd (stage2.s2) };
    // Local copies: the compiler cannot keep members in registers across the sample stores.
    auto wet = wetRamp;
    auto gain = gainRamp;

    int i = 0;
    while (i < numSamples && (wet.stepsLeft > 0 || gain.stepsLeft > 0))
    {
        // Up to the frame before either fade's last step, both amounts move by one
        // packed add: the fade's own increment, or -0.0, which leaves any value as it is.
        int run = numSamples - i;
        if (wet.stepsLeft > 0)
            run = std::min (run, wet.stepsLeft - 1);
        if (gain.stepsLeft > 0)
            run = std::min (run, gain.stepsLeft - 1);

        const __m128d increments = _mm_set_pd (gain.stepsLeft > 0 ? gain.increment : -0.0,
                                               wet.stepsLeft > 0 ? wet.increment : -0.0);
        __m128d amounts = _mm_set_pd (gain.current, wet.current);
        for (const int end = i + run; i < end; ++i)
        {
            amounts = _mm_add_pd (amounts, increments);
            processFrame<bypassed, silent> (first, second, s, left + i, right + i, amounts);
        }
        wet.current = _mm_cvtsd_f64 (amounts);
        gain.current = _mm_cvtsd_f64 (_mm_unpackhi_pd (amounts, amounts));
        wet.stepsLeft -= wet.stepsLeft > 0 ? run : 0;
        gain.stepsLeft -= gain.stepsLeft > 0 ? run : 0;

        // The frame on which a fade lands on its target.
        if (i < numSamples)
        {
            step (wet);
            step (gain);
            processFrame<bypassed, silent> (first, second, s, left + i, right + i, _mm_set_pd (gain.current, wet.current));
            ++i;
        }
    }

    // Both fades done: the rest of the block runs at fixed amounts.
    const __m128d steady = _mm_set_pd (gain.current, wet.current);
    for (; i < numSamples; ++i)
        processFrame<bypassed, silent> (first, second, s, left + i, right + i, steady);

    _mm_storeu_pd (stage1.s1, s.s1a);
    _mm_storeu_pd (stage1.s2, s.s2a);
    _mm_storeu_pd (stage2.s1, s.s1b);
    _mm_storeu_pd (stage2.s2, s.s2b);
    wetRamp = wet;
    gainRamp = gain;
}

#endif
} // namespace

double DunmereDSP::wetAmountForBoost (double boostDb)
{
    const double b = clampBoost (boostDb) / maxBoostDb;
    if (b >= 1.0)
        return 1.0;
    return b > 0.0 ? std::pow (b, wetCurveExponent) : 0.0;
}

double DunmereDSP::makeUpDbForBoost (double boostDb)
{
    const double b = clampBoost (boostDb) / maxBoostDb;
    return (b > 0.0 && b < 1.0) ? (1.0 - b) * (makeUpScaleDb * b) : 0.0;
}

void DunmereDSP::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    active = std::isfinite (newSampleRate) && std::abs (newSampleRate - prototypeSampleRate) < 0.5;
    wetRamp.length = gainRamp.length = rampLengthFor (newSampleRate);
    reset();
    updateFrequency (minFrequencyHz);
    jump (wetRamp, 0.0);
    jump (gainRamp, 1.0);
}

void DunmereDSP::reset()
{
    for (auto* s : { &stage1, &stage2 })
        for (int ch = 0; ch < 2; ++ch)
            s->s1[ch] = s->s2[ch] = 0.0;
}

void DunmereDSP::updateFrequency (double frequencyHz)
{
    currentFrequency = clampFrequency (frequencyHz);
    if (! active)
        return;
    design (stage1, stage1Prototype, currentFrequency, sampleRate);
    design (stage2, stage2Prototype, currentFrequency, sampleRate);
}

void DunmereDSP::setParameters (double frequencyHz, double boostDb, double outputDb, bool bypass, bool immediate)
{
    const double f = clampFrequency (frequencyHz);
    if (! (f == currentFrequency))
        updateFrequency (f);

    const double wet = wetAmountForBoost (boostDb);
    const double gain = std::pow (10.0, (clampOutput (outputDb) + makeUpDbForBoost (boostDb)) / 20.0);

    if (immediate)
    {
        jump (wetRamp, wet);
        jump (gainRamp, gain);
    }
    else
    {
        retarget (wetRamp, wet);
        retarget (gainRamp, gain);
    }
    bypassed = bypass;
}

void DunmereDSP::process (float* const* channels, int numChannels, int numSamples)
{
#if DUNMERE_SSE2
    if (active && channels != nullptr && numChannels >= 2 && channels[0] != nullptr && channels[1] != nullptr)
    {
        if (numSamples <= 0)
            return;
        auto* const left = channels[0];
        auto* const right = channels[1];
        if (isSilent (stage1, stage2, { left, right }, numSamples))
        {
            if (bypassed)
                processStereo<true, true> (stage1, stage2, wetRamp, gainRamp, left, right, numSamples);
            else
                processStereo<false, true> (stage1, stage2, wetRamp, gainRamp, left, right, numSamples);
        }
        else if (bypassed)
            processStereo<true, false> (stage1, stage2, wetRamp, gainRamp, left, right, numSamples);
        else
            processStereo<false, false> (stage1, stage2, wetRamp, gainRamp, left, right, numSamples);
        return;
    }
#endif
    processPlain (channels, numChannels, numSamples);
}

void DunmereDSP::processPlain (float* const* channels, int numChannels, int numSamples)
{
    if (channels == nullptr || numSamples <= 0)
        return;

    float* const samples[2] = { numChannels >= 1 ? channels[0] : nullptr, numChannels >= 2 ? channels[1] : nullptr };
    if (! active)
    {
        // Time still passes: fades run on whether or not anything is shaped.
        for (int i = 0; i < numSamples; ++i)
        {
            step (wetRamp);
            step (gainRamp);
        }
        return;
    }

    if (isSilent (stage1, stage2, { samples[0], samples[1] }, numSamples))
        processPlainBlock<true> (stage1, stage2, wetRamp, gainRamp, bypassed, samples, numSamples);
    else
        processPlainBlock<false> (stage1, stage2, wetRamp, gainRamp, bypassed, samples, numSamples);
}

} // namespace dunmere
