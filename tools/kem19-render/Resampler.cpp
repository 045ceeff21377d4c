#include "Resampler.h"

#include <soxr.h>

#include <algorithm>
#include <stdexcept>

namespace kem19render
{
void FrameQueue::append (const float* const* channels, int frames)
{
    for (size_t c = 0; c < samples.size(); ++c)
        samples[c].insert (samples[c].end(), channels[c], channels[c] + frames);
}

int FrameQueue::take (juce::AudioBuffer<float>& block)
{
    const int frames = std::min (size(), block.getNumSamples());
    for (size_t c = 0; c < samples.size(); ++c)
    {
        auto* out = block.getWritePointer ((int) c);
        std::copy_n (samples[c].data() + taken, frames, out);
        std::fill (out + frames, out + block.getNumSamples(), 0.0f);
    }
    taken += (size_t) frames;

    // Drop what was taken once it outweighs what waits, so the queue stays small.
    if (taken > 65536 && taken > (size_t) size())
    {
        for (auto& channel : samples)
            channel.erase (channel.begin(), channel.begin() + (std::ptrdiff_t) taken);
        taken = 0;
    }
    return frames;
}

Resampler::Resampler (double fromRate, double toRate, int numChannels)
    : channels (numChannels), chunk (numChannels, 16384), inputAt ((size_t) numChannels)
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    // Steep: the passband reaches further towards Nyquist, so the band up to 0.4 x
    // the lower rate passes both conversions untouched to well below 24-bit resolution.
    const auto quality = soxr_quality_spec (SOXR_VHQ | SOXR_LINEAR_PHASE | SOXR_STEEP_FILTER, 0);
    soxr_error_t error = nullptr;
    soxr = soxr_create (fromRate, toRate, (unsigned) numChannels, &error, &io, &quality, nullptr);
    if (error != nullptr)
        throw std::runtime_error (std::string ("cannot resample: ") + error);
}

Resampler::~Resampler()
{
    soxr_delete (static_cast<soxr_t> (soxr));
}

void Resampler::convert (const juce::AudioBuffer<float>& input, FrameQueue& output)
{
    run (input.getArrayOfReadPointers(), input.getNumSamples(), output);
}

void Resampler::drain (FrameQueue& output)
{
    run (nullptr, 0, output);
}

void Resampler::run (const float* const* input, int frames, FrameQueue& output)
{
    size_t used = 0;
    for (;;)
    {
        for (int c = 0; c < channels; ++c)
            inputAt[(size_t) c] = input != nullptr ? input[c] + used : nullptr;

        size_t consumed = 0, produced = 0;
        soxr_process (static_cast<soxr_t> (soxr), input != nullptr ? (soxr_in_t) inputAt.data() : nullptr,
                      (size_t) frames - used, &consumed, (soxr_out_t) chunk.getArrayOfWritePointers(),
                      (size_t) chunk.getNumSamples(), &produced);
        used += consumed;
        output.append (chunk.getArrayOfReadPointers(), (int) produced);

        // Done when the input is used up and the output buffer was not filled.
        if (used >= (size_t) frames && produced < (size_t) chunk.getNumSamples())
            return;
    }
}
} // namespace kem19render
