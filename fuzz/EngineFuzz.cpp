// Drives the engine with an op sequence read from the input: rates, parameter sets
// (finite or not), resets and blocks of audio with NaN, infinities, huge values and
// denormals mixed in. After every block: finite input gave finite output, a
// bypassed or inactive engine left the audio alone, the filter state is finite
// and free of denormals, and a second engine running the plain kernel on the same
// ops gave the same output and state, bit for bit.
#include "DunmereDSP.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

namespace
{
using dunmere::DunmereDSP;

constexpr int maxBlock = 1024;
constexpr long maxFramesPerInput = 1 << 14; // long enough for a tail to decay into the flush range

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void fail (const char* what, int block, int ch, int i, double in, double out)
{
    std::fprintf (stderr, "fuzz_engine: %s (block %d, channel %d, sample %d: in %.9g, out %.9g)\n",
                  what, block, ch, i, in, out);
    std::abort();
}

class Reader
{
public:
    Reader (const std::uint8_t* d, size_t n) : data (d), size (n) {}

    bool empty() const { return pos >= size; }

    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }

    std::uint16_t u16()
    {
        const auto lo = byte();
        return static_cast<std::uint16_t> (lo | (byte() << 8));
    }

    template <typename T>
    T raw()
    {
        unsigned char bytes[sizeof (T)] = {};
        for (auto& b : bytes)
            b = byte();
        T value;
        std::memcpy (&value, bytes, sizeof (T));
        return value;
    }

private:
    const std::uint8_t* data;
    size_t size;
    size_t pos = 0;
};

const double specialValues[] = {
    nan, inf, -inf, 0.0, -0.0, DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN,
    1e300, -1e300, 1e-300, FLT_MAX, -FLT_MAX, 1e30, -1e30, 60.0, 180.0, 59.999999, 180.000001,
    10.0, 10.000001, -10.0, -10.000001, 0.5, 1.0, -1.0, 120.0, 5.0
};

// A parameter argument: a special value, a value spread over a generous range, or raw bits.
double parameterValue (Reader& in)
{
    switch (in.byte() % 3)
    {
        case 0:  return specialValues[in.byte() % std::size (specialValues)];
        case 1:  return -250.0 + 500.0 * in.u16() / 65535.0;
        default: return in.raw<double>();
    }
}

const double rates[] = { 48000.0, 48000.0, 44100.0, 96000.0, 47999.5, 48000.49, 48000.5, 47999.51,
                         192000.0, 8000.0, 1.0, 0.0, -48000.0, nan, inf, -inf, 1e300, 1e-300, 2.2e9 };

double rate (Reader& in)
{
    const auto pick = in.byte();
    return pick < 240 ? rates[pick % std::size (rates)] : in.raw<double>();
}

const float specialSamples[] = {
    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(), FLT_MAX, -FLT_MAX, 1e30f, -1e30f, FLT_MIN, -FLT_MIN,
    FLT_TRUE_MIN, -FLT_TRUE_MIN, 1e-40f, 0.0f, -0.0f, 1.0f, -1.0f
};

// Fills one channel: raw bits from the input, a sine, a constant, or an impulse into
// silence (the decaying tail walks the state towards the denormal range), with
// optional special values sprinkled in.
void fillChannel (Reader& in, float* x, int n)
{
    const auto kind = in.byte();
    const float amplitude = (kind & 0x80) ? specialSamples[in.byte() % std::size (specialSamples)]
                                          : static_cast<float> (in.u16()) / 4096.0f;
    switch ((kind & 0x7f) % 5)
    {
        case 0:
            for (int i = 0; i < n; ++i)
                x[i] = in.raw<float>();
            break;
        case 1:
        {
            const float step = 0.001f + static_cast<float> (in.byte()) * 0.003f;
            for (int i = 0; i < n; ++i)
                x[i] = amplitude * std::sin (step * static_cast<float> (i));
            break;
        }
        case 2:
            for (int i = 0; i < n; ++i)
                x[i] = amplitude;
            break;
        case 3:
            for (int i = 0; i < n; ++i)
                x[i] = i == 0 ? amplitude : 0.0f;
            break;
        default:
            for (int i = 0; i < n; ++i)
                x[i] = 0.0f;
            break;
    }

    for (int sprinkles = in.byte() % 4; sprinkles > 0 && n > 0; --sprinkles)
    {
        const int at = in.u16() % n;
        x[at] = specialSamples[in.byte() % std::size (specialSamples)];
    }
}

bool isDenormal (double v)
{
    return std::fpclassify (v) == FP_SUBNORMAL;
}

void checkState (const DunmereDSP& dsp, int block)
{
    for (const auto* stage : { &dsp.getStage1(), &dsp.getStage2() })
        for (int ch = 0; ch < 2; ++ch)
            for (const double v : { stage->s1[ch], stage->s2[ch] })
            {
                if (! std::isfinite (v))
                    fail ("non-finite filter state", block, ch, -1, 0.0, v);
                if (isDenormal (v))
                    fail ("denormal left in the filter state", block, ch, -1, 0.0, v);
            }
}

struct Channels
{
    std::vector<float> input[2], output[2], plainOutput[2];
};

template <typename T>
bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

void checkSameAsPlain (const DunmereDSP& dsp, const DunmereDSP& plain, int block)
{
    for (const auto& [x, y] : { std::make_pair (&dsp.getStage1(), &plain.getStage1()), std::make_pair (&dsp.getStage2(), &plain.getStage2()) })
        for (int ch = 0; ch < 2; ++ch)
            if (! sameBits (x->s1[ch], y->s1[ch]) || ! sameBits (x->s2[ch], y->s2[ch]))
                fail ("filter state differs from the plain kernel's", block, ch, -1, y->s1[ch], x->s1[ch]);
    for (const auto& [x, y] : { std::make_pair (&dsp.getWetRamp(), &plain.getWetRamp()), std::make_pair (&dsp.getGainRamp(), &plain.getGainRamp()) })
        if (! sameBits (x->current, y->current) || x->stepsLeft != y->stepsLeft)
            fail ("ramp differs from the plain kernel's", block, -1, -1, y->current, x->current);
}

void processBlock (DunmereDSP& dsp, DunmereDSP& plain, Reader& in, Channels& c, int block, long& framesLeft)
{
    const auto layout = in.byte();
    const int numChannels = 1 + (layout & 1);
    const bool nullFirst = (layout & 0x7e) == 0x42; // a host may hand over a missing channel
    const int n = static_cast<int> (std::min<long> (in.u16() % (maxBlock + 1), framesLeft));
    framesLeft -= n;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        c.input[ch].resize (static_cast<size_t> (n));
        fillChannel (in, c.input[ch].data(), n);
        c.output[ch] = c.plainOutput[ch] = c.input[ch];
    }

    float* pointers[2] = { c.output[0].data(), c.output[1].data() };
    float* plainPointers[2] = { c.plainOutput[0].data(), c.plainOutput[1].data() };
    if (nullFirst)
        pointers[0] = plainPointers[0] = nullptr;

    // The engine's own verdicts, taken before the block: neither changes inside it.
    const bool untouched = ! dsp.isActive() || dsp.isBypassed();
    dsp.process (pointers, numChannels, n);
    plain.processPlain (plainPointers, numChannels, n);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (pointers[ch] == nullptr)
            continue;
        for (int i = 0; i < n; ++i)
        {
            const float x = c.input[ch][static_cast<size_t> (i)];
            const float y = c.output[ch][static_cast<size_t> (i)];
            if (untouched && std::memcmp (&x, &y, sizeof x) != 0)
                fail ("bypassed or inactive engine changed the audio", block, ch, i, x, y);
            if (std::isfinite (x) && ! std::isfinite (y))
                fail ("finite input gave non-finite output", block, ch, i, x, y);
            if (! sameBits (y, c.plainOutput[ch][static_cast<size_t> (i)]))
                fail ("output differs from the plain kernel's", block, ch, i, c.plainOutput[ch][static_cast<size_t> (i)], y);
        }
    }
    checkState (dsp, block);
    checkSameAsPlain (dsp, plain, block);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    Reader in (data, size);
    DunmereDSP dsp, plain;
    const double firstRate = rate (in);
    dsp.prepare (firstRate);
    plain.prepare (firstRate);
    Channels channels;
    long framesLeft = maxFramesPerInput;

    for (int block = 0; ! in.empty() && framesLeft > 0;)
    {
        switch (in.byte() % 8)
        {
            case 0:
            {
                const double r = rate (in);
                dsp.prepare (r);
                plain.prepare (r);
                break;
            }
            case 1:
                dsp.reset();
                plain.reset();
                break;
            case 2:
            case 3:
            {
                const double f = parameterValue (in);
                const double boost = parameterValue (in);
                const double out = parameterValue (in);
                const auto flags = in.byte();
                dsp.setParameters (f, boost, out, flags & 1, flags & 2);
                plain.setParameters (f, boost, out, flags & 1, flags & 2);
                break;
            }
            default:
                processBlock (dsp, plain, in, channels, block++, framesLeft);
                break;
        }
        checkState (dsp, block);
    }
    return 0;
}
