#include "AudioRender.h"

#include "Diagnostics.h"
#include "Progress.h"
#include "Resampler.h"

#include <cmath>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kem19render
{
namespace
{
// Reading and writing go in chunks of whole processing blocks, so the blocks the
// processor sees are the same whatever the chunk size.
int chunkFramesFor (int blockSize)
{
    return blockSize * juce::jmax (1, 65536 / blockSize);
}

std::unique_ptr<TessalyAudioProcessor> makePreparedProcessor (double sampleRate, int channels,
                                                              const Configuration& configuration, int blockSize)
{
    auto processor = std::make_unique<TessalyAudioProcessor>();
    applyConfiguration (*processor, configuration); // warnings were shown once, up front

    // Mono in, mono out or stereo in, stereo out: the layouts the plug-in accepts.
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);
    if (! processor->setBusesLayout (buses))
        return nullptr;

    processor->setNonRealtime (true);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

void warnAboutSampleRate (const AudioSource& source)
{
    printWarning (source.name + " is at " + juce::String (source.sampleRate, 0).toStdString()
                  + " Hz; kem19 is a 48 kHz prototype and its panel would say \"48 kHz REQUIRED / DRY SAFE MODE\": "
                    "the audio passes through unchanged (--resample shapes it at 48 kHz and converts it back)");
}

void deinterleave (const double* interleaved, juce::AudioBuffer<float>& block)
{
    const int channels = block.getNumChannels();
    for (int c = 0; c < channels; ++c)
    {
        float* out = block.getWritePointer (c);
#pragma omp simd
        for (int i = 0; i < block.getNumSamples(); ++i)
            out[i] = (float) interleaved[(size_t) i * (size_t) channels + (size_t) c];
    }
}

void interleave (const juce::AudioBuffer<float>& block, double* interleaved)
{
    const int channels = block.getNumChannels();
    for (int c = 0; c < channels; ++c)
    {
        const float* in = block.getReadPointer (c);
        for (int i = 0; i < block.getNumSamples(); ++i)
            interleaved[(size_t) i * (size_t) channels + (size_t) c] = in[i];
    }
}

// The processor works in single precision. What it changed is added to the input as
// read, so what it leaves alone keeps every bit a 32-bit integer or 64-bit float had.
void applyChange (const double* input, const juce::AudioBuffer<float>& processed, double* output)
{
    const int channels = processed.getNumChannels();
    for (int c = 0; c < channels; ++c)
    {
        const float* y = processed.getReadPointer (c);
        // A comparison a NaN fails stands for isfinite, so that the loop vectorizes.
#pragma omp simd
        for (int i = 0; i < processed.getNumSamples(); ++i)
        {
            const auto at = (size_t) i * (size_t) channels + (size_t) c;
            const double change = (double) y[i] - (double) (float) input[at];
            output[at] = std::abs (change) <= std::numeric_limits<double>::max() ? input[at] + change : (double) y[i];
        }
    }
}

// Encoding and writing run on a second thread, a chunk behind the processing: on two
// cores a render then takes about as long as the slower half instead of both.
class WriteBehind
{
public:
    explicit WriteBehind (AudioFileWriter& w) : writer (w), worker ([this] { run(); }) {}
    ~WriteBehind() { finish(); }

    // Hands over `chunk` (frames interleaved) and leaves an unused buffer in its place.
    // Fails once an earlier chunk has failed to write.
    juce::Result write (std::vector<double>& chunk, juce::int64 frames)
    {
        std::unique_lock lock (mutex);
        changed.wait (lock, [this] { return ! pending; });
        if (failure.failed())
            return failure;
        std::swap (chunk, handedOver);
        handedOverFrames = frames;
        pending = true;
        changed.notify_all();
        return juce::Result::ok();
    }

    // Waits for every chunk to be written: the first failure, if any.
    juce::Result finish()
    {
        {
            std::unique_lock lock (mutex);
            changed.wait (lock, [this] { return ! pending; });
            stopping = true;
            changed.notify_all();
        }
        if (worker.joinable())
            worker.join();
        return failure;
    }

private:
    void run()
    {
        std::vector<double> chunk;
        for (;;)
        {
            juce::int64 frames = 0;
            {
                std::unique_lock lock (mutex);
                changed.wait (lock, [this] { return pending || stopping; });
                if (! pending)
                    return;
                std::swap (chunk, handedOver);
                frames = handedOverFrames;
                pending = false;
                changed.notify_all();
                if (failure.failed())
                    continue;
            }
            auto written = writer.write (chunk.data(), frames);
            if (written.failed())
            {
                const std::lock_guard lock (mutex);
                failure = written;
            }
        }
    }

    AudioFileWriter& writer;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> handedOver;
    juce::int64 handedOverFrames = 0;
    bool pending = false, stopping = false;
    juce::Result failure = juce::Result::ok();
    std::thread worker; // last: starts once the rest is in place
};

juce::Result renderDirect (const AudioSource& source, TessalyAudioProcessor& processor, int blockSize,
                           WriteBehind& writer, ProgressBar& progress, RenderSummary& summary)
{
    const int channels = source.channels;
    const int chunkFrames = chunkFramesFor (blockSize);
    std::vector<double> in ((size_t) chunkFrames * (size_t) channels), out (in.size());
    juce::AudioBuffer<float> storage (channels, blockSize);
    juce::MidiBuffer noMidi;

    for (;;)
    {
        const auto got = source.read (in.data(), chunkFrames);
        out.resize (in.size());
        for (juce::int64 start = 0; start < got; start += blockSize)
        {
            const int frames = (int) juce::jmin ((juce::int64) blockSize, got - start);
            // A view of the first `frames` frames: the last block is shorter, as a host's may be.
            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, frames);
            const auto offset = (size_t) start * (size_t) channels;
            deinterleave (in.data() + offset, block);
            processor.processBlock (block, noMidi);
            applyChange (in.data() + offset, block, out.data() + offset);
        }
        if (got > 0)
            if (auto written = writer.write (out, got); written.failed())
                return written;
        summary.frames += got;
        progress.update (summary.frames);
        if (got < chunkFrames)
            return juce::Result::ok();
    }
}

juce::Result renderResampled (const AudioSource& source, TessalyAudioProcessor& processor, int blockSize,
                              WriteBehind& writer, ProgressBar& progress, RenderSummary& summary)
{
    const int channels = source.channels;
    const int chunkFrames = chunkFramesFor (blockSize);
    const double rate = dunmere::DunmereDSP::prototypeSampleRate;
    Resampler forward (source.sampleRate, rate, channels), back (rate, source.sampleRate, channels);
    FrameQueue atDesignRate (channels), converted (channels);
    std::vector<double> in ((size_t) chunkFrames * (size_t) channels), out;
    juce::AudioBuffer<float> chunk (channels, chunkFrames), storage (channels, blockSize), outChunk (channels, chunkFrames);
    juce::MidiBuffer noMidi;
    juce::int64 read = 0;

    const auto process = [&] (bool toTheEnd)
    {
        while (atDesignRate.size() >= blockSize || (toTheEnd && atDesignRate.size() > 0))
        {
            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, juce::jmin (blockSize, atDesignRate.size()));
            atDesignRate.take (block);
            processor.processBlock (block, noMidi);
            back.convert (block, converted);
        }
    };
    // Converted back, the output has exactly the input's frames: no more, however the filters round.
    const auto writeConverted = [&]
    {
        while (converted.size() > 0 && summary.frames < read)
        {
            const int frames = (int) juce::jmin ((juce::int64) juce::jmin (converted.size(), chunkFrames), read - summary.frames);
            juce::AudioBuffer<float> view (outChunk.getArrayOfWritePointers(), channels, frames);
            converted.take (view);
            out.resize ((size_t) frames * (size_t) channels);
            interleave (view, out.data());
            if (auto written = writer.write (out, frames); written.failed())
                return written;
            summary.frames += frames;
        }
        return juce::Result::ok();
    };

    for (bool more = true; more;)
    {
        const auto got = source.read (in.data(), chunkFrames);
        more = got == chunkFrames;
        // One sample that is no number would smear over the conversion filters' length.
        for (size_t i = 0; i < (size_t) got * (size_t) channels; ++i)
            if (! std::isfinite (in[i]))
            {
                in[i] = 0.0;
                ++summary.nonFiniteInput;
            }
        juce::AudioBuffer<float> view (chunk.getArrayOfWritePointers(), channels, (int) got);
        deinterleave (in.data(), view);
        forward.convert (view, atDesignRate);
        read += got;
        process (false);
        if (auto written = writeConverted(); written.failed())
            return written;
        progress.update (read);
    }

    forward.drain (atDesignRate);
    process (true);
    back.drain (converted);
    // Rounding can leave the conversions a frame short of the input's length.
    if (converted.size() < read - summary.frames)
    {
        juce::AudioBuffer<float> silence (channels, (int) (read - summary.frames - converted.size()));
        silence.clear();
        converted.append (silence.getArrayOfReadPointers(), silence.getNumSamples());
    }
    return writeConverted();
}
} // namespace

AudioSource makeSource (AudioFileReader& reader, const std::string& name)
{
    AudioSource source;
    source.name = name;
    source.sampleRate = reader.sampleRate();
    source.channels = reader.channels();
    source.length = reader.length();
    source.read = [&reader] (double* interleaved, juce::int64 frames) { return reader.read (interleaved, frames); };
    return source;
}

AudioSource makeSource (const juce::AudioBuffer<float>& buffer, double sampleRate, const std::string& name)
{
    AudioSource source;
    source.name = name;
    source.sampleRate = sampleRate;
    source.channels = buffer.getNumChannels();
    source.length = buffer.getNumSamples();
    auto position = std::make_shared<juce::int64> (0);
    source.read = [&buffer, position] (double* interleaved, juce::int64 frames)
    {
        const auto count = juce::jmin (frames, (juce::int64) buffer.getNumSamples() - *position);
        const juce::AudioBuffer<float> view (const_cast<float* const*> (buffer.getArrayOfReadPointers()), buffer.getNumChannels(),
                                             (int) *position, (int) count);
        interleave (view, interleaved);
        *position += count;
        return count;
    };
    return source;
}

juce::Result render (const AudioSource& source, const Configuration& configuration, int blockSize, bool resample,
                     AudioFileWriter& writer, RenderSummary& summary)
{
    // With --resample, the processor runs at its design rate between two conversions.
    const bool resampling = resample && source.sampleRate != dunmere::DunmereDSP::prototypeSampleRate;
    auto processor = makePreparedProcessor (resampling ? dunmere::DunmereDSP::prototypeSampleRate : source.sampleRate,
                                            source.channels, configuration, blockSize);
    if (processor == nullptr)
        return juce::Result::fail ("the processor refused a " + juce::String (source.channels) + "-channel layout");

    summary.prototypeActive = processor->prototypeActive.load();
    if (! summary.prototypeActive)
        warnAboutSampleRate (source);

    ProgressBar progress (source.length.value_or (0), source.sampleRate);
    WriteBehind behind (writer);
    auto result = resampling ? renderResampled (source, *processor, blockSize, behind, progress, summary)
                             : renderDirect (source, *processor, blockSize, behind, progress, summary);
    if (auto written = behind.finish(); result.wasOk())
        result = written;
    processor->releaseResources();
    progress.finish();
    return result;
}
} // namespace kem19render
