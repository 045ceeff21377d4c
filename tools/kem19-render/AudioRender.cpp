#include "AudioRender.h"

#include "Diagnostics.h"
#include "Progress.h"
#include "Resampler.h"
#include "SafeOutputFile.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace kem19render
{
namespace
{
juce::String supportedExtensions (juce::AudioFormatManager& formats)
{
    juce::StringArray extensions;
    for (auto* format : formats)
        extensions.addArray (format->getFileExtensions());
    extensions.removeDuplicates (true);
    return extensions.joinIntoString (" ");
}

// The format's default quality where it names one (FLAC), else a generous
// bit rate for lossy formats (Ogg Vorbis), else the first option.
int chooseQuality (juce::AudioFormat& format)
{
    const auto options = format.getQualityOptions();
    for (int i = 0; i < options.size(); ++i)
        if (options[i].containsIgnoreCase ("default"))
            return i;
    return juce::jmax (0, options.indexOf ("256 kbps"));
}

std::unique_ptr<TessalyAudioProcessor> makePreparedProcessor (const AudioSource& source,
                                                              const Configuration& configuration, int blockSize)
{
    auto processor = std::make_unique<TessalyAudioProcessor>();
    applyConfiguration (*processor, configuration); // warnings were shown once, up front

    // Mono in, mono out or stereo in, stereo out: the layouts the plug-in accepts.
    const auto layout = source.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);
    if (! processor->setBusesLayout (buses))
        return nullptr;

    processor->setNonRealtime (true);
    processor->prepareToPlay (source.sampleRate, blockSize);
    return processor;
}

// JUCE's reader turns integer samples into floats with the factor 2^-31, but
// its writer turns them back with 2^31 - 1, so every large positive sample of a
// 16- or 24-bit file read and written unchanged would lose one step. Scaling by
// exactly 2^31 here keeps untouched audio (other sample rates, bypass, boost 0)
// bit-identical in integer formats too. Float formats take the floats as they are.
// On the way it measures what an integer file cannot hold: peaks above full
// scale, and samples that are no numbers (NaN or infinity in a float input).
int toInteger (float sample, float& peak, juce::int64& nonFinite)
{
    const float magnitude = std::abs (sample);
    if (std::isfinite (magnitude))
        peak = juce::jmax (peak, magnitude);
    else
        ++nonFinite;

    if (sample >= 1.0f) // 2^31 itself is beyond an int
        return std::numeric_limits<int>::max();
    if (sample <= -1.0f)
        return std::numeric_limits<int>::min();
    if (sample != sample)
        return 0;
    return (int) std::lrint (sample * 2147483648.0f); // exact: a power of two
}

void toIntegers (const float* samples, int* integers, int count, float& peak, juce::int64& nonFinite)
{
    int i = 0;
   #if defined (__SSE2__)
    // The same, four at a time: the conversion rounds to nearest even as lrint does,
    // and gives INT_MIN for all it cannot hold, which the masks then put right.
    const __m128 one = _mm_set1_ps (1.0f), scale = _mm_set1_ps (2147483648.0f);
    const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    const __m128i largest = _mm_set1_epi32 (std::numeric_limits<int>::max());
    __m128 peaks = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4)
    {
        const __m128 x = _mm_loadu_ps (samples + i);
        const __m128 magnitude = _mm_and_ps (x, magnitudeMask);
        const __m128 finite = _mm_cmplt_ps (magnitude, infinity);
        peaks = _mm_max_ps (peaks, _mm_and_ps (magnitude, finite));
        nonFinite += 4 - __builtin_popcount ((unsigned) _mm_movemask_ps (finite));

        const __m128i full = _mm_castps_si128 (_mm_cmpge_ps (x, one));
        const __m128i number = _mm_castps_si128 (_mm_cmpord_ps (x, x));
        __m128i value = _mm_cvtps_epi32 (_mm_mul_ps (x, scale));
        value = _mm_or_si128 (_mm_andnot_si128 (full, value), _mm_and_si128 (full, largest));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (integers + i), _mm_and_si128 (value, number));
    }
    float lanes[4];
    _mm_storeu_ps (lanes, peaks);
    for (float lane : lanes)
        peak = juce::jmax (peak, lane);
   #endif
    for (; i < count; ++i)
        integers[i] = toInteger (samples[i], peak, nonFinite);
}

// Gathers processed blocks and hands them to the format's writer a chunk at a
// time, whatever the processing block size.
class ChunkedWriter
{
public:
    ChunkedWriter (juce::AudioFormatWriter& w, int numChannels, RenderSummary& s)
        : writer (w), summary (s), pending (numChannels, chunkFrames),
          integers ((size_t) numChannels * chunkFrames), channels ((size_t) numChannels + 1, nullptr)
    {
    }

    bool add (const juce::AudioBuffer<float>& block)
    {
        for (int done = 0; done < block.getNumSamples();)
        {
            const int frames = juce::jmin (block.getNumSamples() - done, chunkFrames - pendingFrames);
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                pending.copyFrom (ch, pendingFrames, block, ch, done, frames);
            pendingFrames += frames;
            done += frames;
            if (pendingFrames == chunkFrames && ! flush())
                return false;
        }
        return true;
    }

    bool flush()
    {
        const int frames = std::exchange (pendingFrames, 0);
        if (frames == 0)
            return true;
        if (writer.isFloatingPoint())
            return writer.writeFromAudioSampleBuffer (pending, 0, frames);

        for (int ch = 0; ch < pending.getNumChannels(); ++ch)
        {
            int* destination = integers.data() + (size_t) ch * chunkFrames;
            toIntegers (pending.getReadPointer (ch), destination, frames, summary.peak, summary.nonFiniteSamples);
            channels[(size_t) ch] = destination;
        }
        return writer.write (channels.data(), frames); // channels ends with a null pointer
    }

private:
    static constexpr int chunkFrames = 1 << 16;

    juce::AudioFormatWriter& writer;
    RenderSummary& summary;
    juce::AudioBuffer<float> pending;
    int pendingFrames = 0;
    std::vector<int> integers;
    std::vector<const int*> channels;
};

// Read back from the output itself: what its reader finds is what the file holds.
void reportMetadataNotCarried (const AudioSource& source, const juce::File& output, juce::AudioFormat& format,
                               juce::AudioFormatManager& formats)
{
    juce::StringArray lost;
    for (const auto& name : source.commentsNotRead)
        lost.add ("comment " + name);

    if (source.metadata.size() > 0)
    {
        std::unique_ptr<juce::AudioFormatReader> written (formats.createReaderFor (output));
        const auto kept = written != nullptr ? written->metadataValues : juce::StringPairArray();
        for (const auto& key : source.metadata.getAllKeys())
            // Not items of their own: where the values came from, and the channel layout.
            if (key != "MetaDataSource" && key != "ChannelMask" && ! kept.containsKey (key))
                lost.add (key);
    }
    if (lost.isEmpty())
        return;

    lost.sort (true);
    printWarning (output.getFileName() + ": the input's metadata " + lost.joinIntoString (", ") + " not carried: the "
                  + format.getFormatName().upToFirstOccurrenceOf (" file", false, false) + " writer does not write "
                  + (lost.size() > 1 ? "them" : "it"));
}

void warnAboutSampleRate (const AudioSource& source)
{
    printWarning (source.name + " is at " + juce::String (source.sampleRate, 0)
                  + " Hz; kem19 is a 48 kHz prototype and its panel would say \"48 kHz REQUIRED / DRY SAFE MODE\": "
                    "the audio passes through unchanged (--resample shapes it at 48 kHz and converts it back)");
}

void warnAboutIntegerLimits (const juce::File& file, const RenderSummary& summary)
{
    if (summary.floatingPoint || summary.lossy)
        return;
    const auto where = " in a " + juce::String (summary.bitsPerSample) + "-bit file";
    if (summary.nonFiniteSamples > 0)
        printWarning (file.getFileName() + ": " + juce::String (summary.nonFiniteSamples)
                      + " samples of the input are NaN or infinite, and stay so through kem19; written as silence (NaN) "
                        "or full scale (infinity)" + where);
    if (summary.peak > 1.0f)
        printWarning (file.getFileName() + " clipped: the output peaks at +"
                      + juce::String (juce::Decibels::gainToDecibels (summary.peak), 1) + " dBFS" + where
                      + "; lower --output or write a .wav (32-bit float)");
}
} // namespace

AudioSource makeSource (InputFile& input, const juce::String& name)
{
    auto& reader = *input.reader;
    AudioSource source;
    source.name = name;
    source.sampleRate = reader.sampleRate;
    source.numChannels = (int) reader.numChannels;
    source.lengthInFrames = input.frames;
    source.bitsPerSample = (int) reader.bitsPerSample;
    source.isFloatingPoint = reader.usesFloatingPointData;
    source.formatName = reader.getFormatName();
    source.metadata = reader.metadataValues;
    source.commentsNotRead = input.commentsNotRead;

    // One read call per chunk, not per processing block: small blocks would
    // otherwise cost a system call for every few frames.
    constexpr int chunkFrames = 1 << 16;
    auto chunk = std::make_shared<juce::AudioBuffer<float>> (source.numChannels, chunkFrames);
    auto chunkStart = std::make_shared<juce::int64> (-1);
    const auto length = input.frames;
    source.read = [&reader, chunk, chunkStart, length] (juce::AudioBuffer<float>& block, juce::int64 startFrame)
    {
        const int frames = block.getNumSamples();
        if (*chunkStart < 0 || startFrame < *chunkStart || startFrame + frames > *chunkStart + chunkFrames)
        {
            const int toRead = (int) juce::jmin ((juce::int64) chunkFrames, length - startFrame);
            if (! reader.read (chunk.get(), 0, toRead, startFrame, true, true))
                return false;
            *chunkStart = startFrame;
        }
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, *chunk, ch, (int) (startFrame - *chunkStart), frames);
        return true;
    };
    return source;
}

AudioSource makeSource (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::String& name)
{
    AudioSource source;
    source.name = name;
    source.sampleRate = sampleRate;
    source.numChannels = buffer.getNumChannels();
    source.lengthInFrames = buffer.getNumSamples();
    source.bitsPerSample = 32;
    source.isFloatingPoint = true;
    source.read = [&buffer] (juce::AudioBuffer<float>& block, juce::int64 startFrame) {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, buffer, ch, (int) startFrame, block.getNumSamples());
        return true;
    };
    return source;
}

namespace
{
// `source` converted to `rate` as it is read, front to back, as the render reads it.
AudioSource makeResampledSource (const AudioSource& source, double rate)
{
    struct Stream
    {
        Stream (const AudioSource& s, double r) : source (s), resampler (s.sampleRate, r, s.numChannels),
                                                  queue (s.numChannels), chunk (s.numChannels, 1 << 16) {}
        AudioSource source;
        Resampler resampler;
        FrameQueue queue;
        juce::AudioBuffer<float> chunk;
        juce::int64 read = 0;
        bool drained = false;
    };
    auto stream = std::make_shared<Stream> (source, rate);

    AudioSource resampled = source;
    resampled.sampleRate = rate;
    resampled.lengthInFrames = (juce::int64) std::llround ((double) source.lengthInFrames * rate / source.sampleRate);
    resampled.read = [stream] (juce::AudioBuffer<float>& block, juce::int64)
    {
        auto& s = *stream;
        while (s.queue.size() < block.getNumSamples() && ! s.drained)
        {
            const int frames = (int) juce::jmin ((juce::int64) s.chunk.getNumSamples(), s.source.lengthInFrames - s.read);
            if (frames > 0)
            {
                juce::AudioBuffer<float> view (s.chunk.getArrayOfWritePointers(), s.chunk.getNumChannels(), frames);
                if (! s.source.read (view, s.read))
                    return false;
                s.read += frames;
                s.resampler.convert (view, s.queue);
            }
            else
            {
                s.resampler.drain (s.queue);
                s.drained = true;
            }
        }
        s.queue.take (block);
        return true;
    };
    return resampled;
}
} // namespace

juce::Result findOutputFormat (const juce::File& file, juce::AudioFormatManager& formats, juce::AudioFormat*& format)
{
    format = formats.findFormatForFileExtension (file.getFileExtension());
    if (format == nullptr || ! format->canDoStereo() || ! format->canDoMono())
    {
        format = nullptr;
        const auto extension = file.getFileExtension().isEmpty() ? juce::String ("(none)") : file.getFileExtension();
        return juce::Result::fail ("unsupported output format " + extension + " for " + file.getFileName()
                                   + "; use one of " + supportedExtensions (formats));
    }
    return juce::Result::ok();
}

juce::Result chooseSampleFormat (juce::AudioFormat& format, const AudioSource& source,
                                 const SampleFormatRequest& request, SampleFormat& chosen)
{
    const auto name = format.getFormatName().upToFirstOccurrenceOf (" file", false, false);
    const auto depths = format.getPossibleBitDepths();
    // JUCE's writers: WAV writes 32 bits only as float, and no other format writes float.
    const bool writesFloat = dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr;
    const auto depthList = [&depths]
    {
        juce::StringArray list;
        for (int depth : depths)
            list.add (juce::String (depth));
        const auto last = list.strings.removeAndReturn (list.size() - 1);
        return list.isEmpty() ? last : list.joinIntoString (", ") + " or " + last;
    };

    if (dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr)
    {
        if (request.bitsPerSample || request.floatingPoint)
            return juce::Result::fail ("Ogg Vorbis is lossy and has no sample format: --bits and --float do not apply");
        chosen = { depths[0], {} };
        return juce::Result::ok();
    }

    if (request.floatingPoint)
    {
        if (! writesFloat)
            return juce::Result::fail (name + " is written with integer samples only; --float needs a .wav");
        if (request.bitsPerSample && *request.bitsPerSample != 32)
            return juce::Result::fail ("--float samples are 32-bit; --bits " + juce::String (*request.bitsPerSample)
                                       + " asks for integers");
        chosen = { 32, {} };
        return juce::Result::ok();
    }

    if (request.bitsPerSample)
    {
        const int bits = *request.bitsPerSample;
        if (writesFloat && bits == 32)
            return juce::Result::fail ("the WAV writer writes 32 bits only as float: give --float, or --bits 24");
        if (! depths.contains (bits))
            return juce::Result::fail (name + " is written with " + depthList() + "-bit samples; --bits "
                                       + juce::String (bits) + " is not one of them");
        chosen = { bits, {} };
        return juce::Result::ok();
    }

    const auto input = source.isFloatingPoint ? juce::String (source.bitsPerSample) + "-bit float"
                                              : juce::String (source.bitsPerSample) + "-bit integer";
    if (source.isFloatingPoint)
    {
        if (writesFloat)
            chosen = { 32, {} };
        else
            chosen = { depths.getLast(), name + " is written with integer samples only: " + input + " input written as "
                                             + juce::String (depths.getLast()) + "-bit integer" };
        return juce::Result::ok();
    }

    if (writesFloat && source.bitsPerSample == 32)
    {
        chosen = { 32, "the WAV writer has no 32-bit integer form: " + input
                          + " input written as 32-bit float, exact to 24 bits; .aiff and .flac keep 24" };
        return juce::Result::ok();
    }
    if (depths.contains (source.bitsPerSample))
    {
        chosen = { source.bitsPerSample, {} };
        return juce::Result::ok();
    }

    // The nearest depth that loses nothing, or else the deepest there is.
    int bits = depths.getLast();
    for (int depth : depths)
        if (depth > source.bitsPerSample)
        {
            bits = depth;
            break;
        }
    chosen = { bits, name + " is written with " + depthList() + "-bit samples: " + input + " input written as "
                         + juce::String (bits) + "-bit" };
    return juce::Result::ok();
}

juce::Result renderToFile (const AudioSource& source, const Configuration& configuration, int blockSize,
                           const SampleFormatRequest& request, bool resample, const juce::File& outputFile,
                           juce::AudioFormatManager& formats, RenderSummary& summary)
{
    juce::AudioFormat* format = nullptr;
    if (auto found = findOutputFormat (outputFile, formats, format); found.failed())
        return found;

    // With --resample, the processor runs at its design rate between two conversions.
    const bool resampling = resample && source.sampleRate != dunmere::DunmereDSP::prototypeSampleRate;
    const auto processed = resampling ? makeResampledSource (source, dunmere::DunmereDSP::prototypeSampleRate) : source;
    std::unique_ptr<Resampler> back;
    if (resampling)
        back = std::make_unique<Resampler> (dunmere::DunmereDSP::prototypeSampleRate, source.sampleRate, source.numChannels);
    FrameQueue converted (source.numChannels);
    juce::AudioBuffer<float> outputChunk (source.numChannels, 1 << 16);
    juce::int64 framesOut = 0;

    auto processor = makePreparedProcessor (processed, configuration, blockSize);
    if (processor == nullptr)
        return juce::Result::fail ("the processor refused a " + juce::String (source.numChannels) + "-channel layout");

    summary.prototypeActive = processor->prototypeActive.load();
    if (! summary.prototypeActive)
        warnAboutSampleRate (source);

    SafeOutputFile file (outputFile);
    if (auto opened = file.open(); opened.failed())
        return opened;

    SampleFormat sampleFormat;
    if (auto chosen = chooseSampleFormat (*format, source, request, sampleFormat); chosen.failed())
        return chosen;
    if (sampleFormat.note.isNotEmpty())
        printWarning (outputFile.getFileName() + ": " + sampleFormat.note);
    const int bits = sampleFormat.bitsPerSample;

    // A format's metadata means something only to its own writer (WAV's cue points are not AIFF's).
    const bool sameFormat = source.formatName == format->getFormatName();
    auto borrowed = file.borrowStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        borrowed.get(), source.sampleRate, (unsigned int) source.numChannels, bits,
        sameFormat ? source.metadata : juce::StringPairArray(), chooseQuality (*format)));
    if (writer == nullptr)
        return juce::Result::fail ("cannot write " + format->getFormatName() + " at " + juce::String (source.sampleRate, 0)
                                   + " Hz, " + juce::String (source.numChannels) + " channel(s), "
                                   + juce::String (bits) + " bit: " + outputFile.getFileName());
    borrowed.release(); // the writer owns it now

    summary.formatName = format->getFormatName();
    summary.lossy = dynamic_cast<juce::OggVorbisAudioFormat*> (format) != nullptr;
    summary.bitsPerSample = writer->getBitsPerSample();
    summary.floatingPoint = writer->isFloatingPoint();

    ChunkedWriter chunkedWriter (*writer, source.numChannels, summary);
    juce::AudioBuffer<float> storage (source.numChannels, blockSize);
    juce::MidiBuffer noMidi;
    ProgressBar progress (processed.lengthInFrames, processed.sampleRate);

    // Converted back, the output has exactly the input's frames: no more than that, however the filters round.
    const auto writeConverted = [&]
    {
        while (converted.size() > 0 && framesOut < source.lengthInFrames)
        {
            const int frames = (int) juce::jmin ((juce::int64) juce::jmin (converted.size(), outputChunk.getNumSamples()),
                                                 source.lengthInFrames - framesOut);
            juce::AudioBuffer<float> view (outputChunk.getArrayOfWritePointers(), source.numChannels, frames);
            converted.take (view);
            framesOut += frames;
            if (! chunkedWriter.add (view))
                return false;
        }
        return true;
    };
    const auto emit = [&] (juce::AudioBuffer<float>& block)
    {
        if (back == nullptr)
            return chunkedWriter.add (block);
        back->convert (block, converted);
        return writeConverted();
    };

    for (juce::int64 position = 0; position < processed.lengthInFrames; position += blockSize)
    {
        const int frames = (int) juce::jmin ((juce::int64) blockSize, processed.lengthInFrames - position);
        // A view of the first `frames` frames: the last block is shorter, as a host's may be.
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), source.numChannels, frames);

        if (! processed.read (block, position))
            return juce::Result::fail ("read error in " + source.name + " at frame " + juce::String (position));

        processor->processBlock (block, noMidi);

        if (! emit (block))
            return juce::Result::fail ("write error in " + outputFile.getFullPathName() + " (disk full?)");
        progress.update (position + frames);
    }

    if (back != nullptr)
    {
        back->drain (converted);
        // Rounding can leave the conversions a frame short of the input's length.
        if (converted.size() < source.lengthInFrames - framesOut)
        {
            juce::AudioBuffer<float> silence (source.numChannels, (int) (source.lengthInFrames - framesOut - converted.size()));
            silence.clear();
            converted.append (silence.getArrayOfReadPointers(), silence.getNumSamples());
        }
        if (! writeConverted())
            return juce::Result::fail ("write error in " + outputFile.getFullPathName() + " (disk full?)");
    }

    processor->releaseResources();
    progress.finish();
    if (! chunkedWriter.flush())
        return juce::Result::fail ("write error in " + outputFile.getFullPathName() + " (disk full?)");

    writer.reset(); // finishes the file: headers, lengths, last encoded packets

    warnAboutIntegerLimits (outputFile, summary);
    if (auto committed = file.commit(); committed.failed())
        return committed;
    if (! file.writesStraightThrough())
        reportMetadataNotCarried (source, outputFile, *format, formats);
    return juce::Result::ok();
}
} // namespace kem19render
