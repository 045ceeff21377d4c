#include "Response.h"

#include "Resampler.h"

#include <cmath>
#include <complex>
#include <cstdio>

namespace kem19render
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Long enough for the slowest pole (stage 1 at f = 60 Hz, radius about 0.998)
// to decay by more than 100 time constants: truncation error far below 1e-9.
constexpr int impulseLength = 1 << 16;

// 20 Hz to 20 kHz, or to just below the Nyquist frequency of a lower rate.
std::vector<double> responseFrequencies (double sampleRate)
{
    const double top = juce::jmin (20000.0, 0.499 * sampleRate);
    std::vector<double> frequencies;
    for (int k = 0;; ++k)
    {
        const double f = 20.0 * std::pow (2.0, (double) k / responsePointsPerOctave);
        if (f > top * (1.0 + 1e-9))
            break;
        frequencies.push_back (f);
    }
    if (frequencies.back() < top * (1.0 - 1e-9))
        frequencies.push_back (top);
    return frequencies;
}

// `signal` through a freshly prepared mono processor at 48 kHz, in host-sized blocks.
juce::AudioBuffer<float> measureImpulseResponseOf (const Configuration& configuration, int blockSize,
                                                   juce::AudioBuffer<float> signal)
{
    TessalyAudioProcessor processor;
    applyConfiguration (processor, configuration);

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    processor.setBusesLayout (mono);
    processor.setNonRealtime (true);
    processor.prepareToPlay (responseSampleRate, blockSize);

    juce::MidiBuffer noMidi;
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int frames = juce::jmin (blockSize, signal.getNumSamples() - start);
        float* channel = signal.getWritePointer (0, start);
        juce::AudioBuffer<float> block (&channel, 1, frames);
        processor.processBlock (block, noMidi);
    }
    processor.releaseResources();
    return signal;
}

// The processor's impulse response at 48 kHz. The ramps start settled (prepareToPlay
// loads the settings without smoothing), so the system is linear and time-invariant
// from the first sample, and its impulse response describes it fully.
std::vector<float> measureImpulseResponse (const Configuration& configuration, int blockSize)
{
    juce::AudioBuffer<float> impulse (1, impulseLength);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    const auto h = measureImpulseResponseOf (configuration, blockSize, impulse);
    return { h.getReadPointer (0), h.getReadPointer (0) + impulseLength };
}

// Length after which the response is numerically silent, to keep the sums short.
size_t significantLength (const std::vector<float>& h)
{
    size_t length = h.size();
    while (length > 1 && std::abs (h[length - 1]) < 1e-12f)
        --length;
    return length;
}

// The transfer function at exactly one frequency: the DFT sum of the impulse
// response evaluated at that frequency, not at the nearest FFT bin.
double gainAt (const std::vector<float>& h, size_t length, double frequencyHz, double sampleRate)
{
    const auto step = std::polar (1.0, -twoPi * frequencyHz / sampleRate);
    std::complex<double> rotation (1.0, 0.0);
    std::complex<double> sum (0.0, 0.0);

    for (size_t n = 0; n < length; ++n)
    {
        sum += (double) h[n] * rotation;
        rotation *= step;
        if ((n & 1023) == 1023)
            rotation /= std::abs (rotation); // keep the phasor on the unit circle
    }
    return 20.0 * std::log10 (juce::jmax (std::abs (sum), 1e-12));
}

// What a render with --resample does at another rate: the impulse converted to
// 48 kHz, through the processor, and back. It sits a little way in, so the
// conversions' linear-phase ringing before it is kept; a delay leaves magnitudes alone.
std::vector<float> measureResampledImpulseResponse (const Configuration& configuration, int blockSize, double rate)
{
    const int lead = 4096;
    const int length = (int) std::lround (impulseLength * rate / responseSampleRate) + lead;
    juce::AudioBuffer<float> impulse (1, length);
    impulse.clear();
    impulse.setSample (0, lead, 1.0f);

    FrameQueue up (1), down (1);
    Resampler toDesignRate (rate, responseSampleRate, 1), back (responseSampleRate, rate, 1);
    toDesignRate.convert (impulse, up);
    toDesignRate.drain (up);

    juce::AudioBuffer<float> atDesignRate (1, up.size());
    up.take (atDesignRate);
    const auto h48 = measureImpulseResponseOf (configuration, blockSize, atDesignRate);
    back.convert (h48, down);
    back.drain (down);

    juce::AudioBuffer<float> result (1, down.size());
    down.take (result);
    return { result.getReadPointer (0), result.getReadPointer (0) + result.getNumSamples() };
}
} // namespace

std::vector<ResponsePoint> measureResponse (const Configuration& configuration, int blockSize, double sampleRate)
{
    const auto h = sampleRate == responseSampleRate ? measureImpulseResponse (configuration, blockSize)
                                                    : measureResampledImpulseResponse (configuration, blockSize, sampleRate);
    const auto length = significantLength (h);

    std::vector<ResponsePoint> points;
    for (double f : responseFrequencies (sampleRate))
        points.push_back ({ f, gainAt (h, length, f, sampleRate) });
    return points;
}

void writeResponseCsv (const std::vector<ResponsePoint>& points, juce::OutputStream& out)
{
    out << "frequency_hz,gain_db\n";
    char row[64];
    for (const auto& point : points)
    {
        std::snprintf (row, sizeof (row), "%.4f,%.6f\n", point.frequencyHz, point.gainDb);
        out << row;
    }
}

juce::String summariseResponse (const std::vector<ResponsePoint>& points)
{
    if (points.empty())
        return {};

    auto highest = points.front();
    auto lowest = points.front();
    for (const auto& point : points)
    {
        if (point.gainDb > highest.gainDb)
            highest = point;
        if (point.gainDb < lowest.gainDb)
            lowest = point;
    }

    auto describe = [] (const ResponsePoint& p) {
        return (p.gainDb >= 0 ? "+" : "") + juce::String (p.gainDb, 2) + " dB at " + juce::String (p.frequencyHz, 1) + " Hz";
    };
    return "max " + describe (highest) + ", min " + describe (lowest);
}
} // namespace kem19render
