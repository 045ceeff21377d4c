// The engine's fast path against its plain one, side by side on the same random
// session: every output sample and every bit of state must agree after every block.
#include "DunmereDSP.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif

using dunmere::DunmereDSP;

namespace
{
template <typename T>
bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

// NaN payloads included, which == on floats would not compare.
bool sameSamples (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}

// Member by member: the structs have padding, which nothing promises to keep equal.
::testing::AssertionResult sameState (const DunmereDSP& a, const DunmereDSP& b)
{
    const auto stages = { std::make_pair (&a.getStage1(), &b.getStage1()), std::make_pair (&a.getStage2(), &b.getStage2()) };
    for (const auto& [x, y] : stages)
        for (int ch = 0; ch < 2; ++ch)
            if (! sameBits (x->s1[ch], y->s1[ch]) || ! sameBits (x->s2[ch], y->s2[ch]))
                return ::testing::AssertionFailure() << "filter state differs in channel " << ch;

    for (const auto& [x, y] : { std::make_pair (&a.getWetRamp(), &b.getWetRamp()), std::make_pair (&a.getGainRamp(), &b.getGainRamp()) })
        if (! sameBits (x->current, y->current) || x->stepsLeft != y->stepsLeft)
            return ::testing::AssertionFailure() << "ramp differs: " << x->current << " against " << y->current;
    return ::testing::AssertionSuccess();
}

// Two engines prepared alike at 48 kHz with the same settings.
void prepareAlike (DunmereDSP& fast, DunmereDSP& plain, double frequency, double outputDb, bool bypass, bool immediate)
{
    for (auto* e : { &fast, &plain })
    {
        e->prepare (48000.0);
        e->setParameters (frequency, 10.0, outputDb, bypass, immediate);
    }
}

enum class Layout { stereo, mono, rightMissing };

// One block through both paths; left and right keep the fast path's output.
::testing::AssertionResult sameBlock (DunmereDSP& fast, DunmereDSP& plain, std::vector<float>& left, std::vector<float>& right,
                                      Layout layout = Layout::stereo)
{
    auto plainLeft = left, plainRight = right;
    const bool rightMissing = layout == Layout::rightMissing;
    float* fastChannels[] = { left.data(), rightMissing ? nullptr : right.data() };
    float* plainChannels[] = { plainLeft.data(), rightMissing ? nullptr : plainRight.data() };
    const int channels = layout == Layout::mono ? 1 : 2;
    fast.process (fastChannels, channels, (int) left.size());
    plain.processPlain (plainChannels, channels, (int) left.size());

    if (! sameSamples (left, plainLeft) || ! sameSamples (right, plainRight))
        return ::testing::AssertionFailure() << "output differs";
    return sameState (fast, plain);
}

const float hostileSamples[] = {
    std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::signaling_NaN(), std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(), FLT_MAX, -FLT_MAX, 1e30f, -1e30f, FLT_MIN,
    FLT_TRUE_MIN, -FLT_TRUE_MIN, 1e-40f, 0.0f, -0.0f, 1.0f, -1.0f,
};

struct Session
{
    explicit Session (unsigned seed) : random (seed) {}

    double uniform (double low, double high) { return std::uniform_real_distribution<double> (low, high) (random); }
    int below (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); }

    // Mostly inside the ranges, now and then beyond them or not a number.
    double parameter (double low, double high)
    {
        switch (below (12))
        {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return uniform (low - 100.0, high + 100.0);
            case 2: return low;
            default: return uniform (low, high);
        }
    }

    void fill (std::vector<float>& x)
    {
        const int kind = below (5);
        // Half the silent blocks are whole silence, which has its own path.
        const bool wholeSilence = kind == 4 && below (2) == 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            float v = 0.0f;
            switch (kind)
            {
                case 0: v = static_cast<float> (uniform (-1.0, 1.0)); break;
                case 1: v = i == 0 ? 1.0f : 0.0f; break; // a tail decaying towards the flush range
                case 2: v = static_cast<float> (uniform (-1.0, 1.0) * 1e-38); break;
                case 3: v = static_cast<float> (uniform (-1.0, 1.0) * 3e38); break;
                default: v = below (2) == 0 ? 0.0f : -0.0f; break;
            }
            x[i] = ! wholeSilence && below (40) == 0 ? hostileSamples[below (std::size (hostileSamples))] : v;
        }
    }

    std::mt19937 random;
};

// One random session: rates, parameter changes with and without ramps, bypass,
// resets, blocks of 0 to 1024 frames in mono, stereo and with a channel missing.
void runSession (unsigned seed)
{
    Session s (seed);
    DunmereDSP fast, plain;
    const double rates[] = { 48000.0, 48000.0, 48000.0, 48000.4, 44100.0 };

    std::vector<float> left, right;
    for (int block = 0; block < 400; ++block)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed) + ", block " + std::to_string (block));
        const int op = s.below (10);
        if (op == 0)
        {
            const double rate = rates[s.below (std::size (rates))];
            fast.prepare (rate);
            plain.prepare (rate);
        }
        else if (op == 1)
        {
            fast.reset();
            plain.reset();
        }
        else if (op <= 4)
        {
            const double f = s.parameter (60.0, 180.0), b = s.parameter (0.0, 10.0), o = s.parameter (-10.0, 10.0);
            const bool bypass = s.below (4) == 0, immediate = s.below (3) == 0;
            fast.setParameters (f, b, o, bypass, immediate);
            plain.setParameters (f, b, o, bypass, immediate);
        }

        const int frames = s.below (8) == 0 ? s.below (4) : s.below (1025);
        left.resize ((size_t) frames);
        right.resize ((size_t) frames);
        s.fill (left);
        s.fill (right);

        const int pick = s.below (6);
        const auto layout = pick == 0 ? Layout::mono : pick == 1 ? Layout::rightMissing : Layout::stereo;
        ASSERT_TRUE (sameBlock (fast, plain, left, right, layout));
    }
}

#if defined(__SSE2__)
// The processor runs the engine with denormals flushed and read as zero.
struct FlushDenormals
{
    FlushDenormals() { _mm_setcsr (saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr (saved); }
    const unsigned saved = _mm_getcsr();
};
#else
struct FlushDenormals {};
#endif
} // namespace

TEST (DunmereVectorPath, MatchesThePlainKernelBitForBit)
{
    for (unsigned seed = 1; seed <= 12; ++seed)
        runSession (seed);
}

TEST (DunmereVectorPath, MatchesThePlainKernelBitForBitWithDenormalsFlushed)
{
    FlushDenormals flush;
    for (unsigned seed = 101; seed <= 112; ++seed)
        runSession (seed);
}

// Tails cross the flush threshold one state value, one channel and one section at a
// time; each crossing must flush where the plain kernel flushes.
TEST (DunmereVectorPath, TailsDecayThroughTheFlushRangeAlike)
{
    for (const double frequency : { 60.0, 120.0, 180.0 })
    {
        SCOPED_TRACE (frequency);
        DunmereDSP fast, plain;
        prepareAlike (fast, plain, frequency, 0.0, false, true);

        std::vector<float> left (512), right (512);
        bool flushed = false;
        for (int block = 0; block < 200; ++block)
        {
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
            if (block == 0)
            {
                left[0] = 1.0f;
                right[7] = -0.3f;
            }
            ASSERT_TRUE (sameBlock (fast, plain, left, right)) << "block " << block;

            // Only the flush sets a ringing state value to exactly zero.
            for (const auto* stage : { &plain.getStage1(), &plain.getStage2() })
                for (int ch = 0; ch < 2; ++ch)
                    flushed = flushed || stage->s1[ch] == 0.0 || stage->s2[ch] == 0.0;
        }
        EXPECT_TRUE (flushed) << "the tails never reached the flush range";
    }
}

// Whole blocks of silence on a resting filter skip the filter arithmetic; the zeros'
// signs, fades and bypass must still come out as the plain kernel has them.
TEST (DunmereVectorPath, SilenceOnARestingFilterMatchesThePlainKernel)
{
    struct Case
    {
        const char* name;
        float first, second; // alternating input samples
        bool ramping, bypass;
    };
    const Case cases[] = {
        { "positive zeros", 0.0f, 0.0f, false, false },
        { "negative zeros", -0.0f, -0.0f, false, false },
        { "mixed zeros", 0.0f, -0.0f, false, false },
        { "negative zeros while fading", -0.0f, -0.0f, true, false },
        { "negative zeros, bypassed", -0.0f, -0.0f, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DunmereDSP fast, plain;
        prepareAlike (fast, plain, 100.0, 3.0, c.bypass, ! c.ramping);

        std::vector<float> left (256), right (256);
        for (int block = 0; block < 4; ++block)
        {
            for (size_t i = 0; i < left.size(); ++i)
            {
                left[i] = i % 2 == 0 ? c.first : c.second;
                right[i] = i % 2 == 0 ? c.second : c.first;
            }
            if (block == 2)
                left[100] = 0.5f; // sound arrives mid-block, then rings on into silence
            ASSERT_TRUE (sameBlock (fast, plain, left, right)) << "block " << block;
        }
    }
}

// Both paths skip the filter on a whole silent block. The reference takes the same
// zeros with a sound after them in one block, so its filter runs on every zero.
TEST (DunmereVectorPath, SkippedSilenceMatchesTheFilterRunOnEveryZero)
{
    struct Case
    {
        const char* name;
        float first, second; // alternating input samples
        bool ramping, bypass, vectorPath;
        int channels;
    };
    const Case cases[] = {
        { "vector, mixed zeros", 0.0f, -0.0f, false, false, true, 2 },
        { "vector, negative zeros while fading", -0.0f, -0.0f, true, false, true, 2 },
        { "vector, bypassed", -0.0f, 0.0f, true, true, true, 2 },
        { "plain, mixed zeros", 0.0f, -0.0f, false, false, false, 2 },
        { "plain, negative zeros while fading", -0.0f, -0.0f, true, false, false, 2 },
        { "plain, bypassed", -0.0f, 0.0f, true, true, false, 2 },
        { "plain, mono", -0.0f, 0.0f, true, false, false, 1 },
    };
    constexpr size_t zeros = 256;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DunmereDSP skipping, reference;
        prepareAlike (skipping, reference, 100.0, 3.0, c.bypass, ! c.ramping);

        std::vector<float> left (zeros + 1), right (zeros + 1);
        for (size_t i = 0; i < zeros; ++i)
        {
            left[i] = i % 2 == 0 ? c.first : c.second;
            right[i] = i % 2 == 0 ? c.second : c.first;
        }
        left[zeros] = right[zeros] = 0.5f;

        auto referenceLeft = left, referenceRight = right;
        float* whole[] = { referenceLeft.data(), referenceRight.data() };
        reference.processPlain (whole, c.channels, (int) zeros + 1);

        float* silence[] = { left.data(), right.data() };
        float* sound[] = { left.data() + zeros, right.data() + zeros };
        for (auto [channels, frames] : { std::make_pair (silence, (int) zeros), std::make_pair (sound, 1) })
        {
            if (c.vectorPath)
                skipping.process (channels, c.channels, frames);
            else
                skipping.processPlain (channels, c.channels, frames);
        }

        EXPECT_TRUE (sameSamples (left, referenceLeft) && sameSamples (right, referenceRight)) << "output differs";
        EXPECT_TRUE (sameState (skipping, reference));
    }
}
