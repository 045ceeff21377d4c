#pragma once

#include "BufferedIo.h"
#include "Paths.h"

#include <juce_core/juce_core.h>
#include <sndfile.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Audio files through libsndfile: every format and encoding it reads is an input,
// every one it writes an output, and neither side trusts a header further than the
// file goes.
namespace kem19render
{
// What libsndfile reads and writes of a file besides its samples, item by item.
struct Metadata
{
    std::vector<std::pair<int, std::string>> strings;              // SF_STR_* and its text
    std::vector<char> broadcast;                                   // SF_BROADCAST_INFO (bext), whole; empty: none
    std::vector<SF_CUE_POINT> cues;
    std::optional<SF_INSTRUMENT> instrument;                       // instrument and loops
    std::vector<std::pair<std::string, std::vector<char>>> chunks; // carried whole, by id: iXML, AIFF markers
};

// "WAV", "FLAC", ... and "16-bit PCM", "32-bit float", ... as libsndfile names them.
std::string majorName (int format);
std::string subtypeName (int format);
bool isLossy (int format);

class AudioFileReader
{
public:
    AudioFileReader() = default;
    ~AudioFileReader();

    // A regular file that libsndfile reads, mono or stereo, or the reason it is not.
    juce::Result open (const Path& path);

    int channels() const { return info.channels; }
    double sampleRate() const { return (double) info.samplerate; }
    int format() const { return info.format; }
    // The frames the file holds, when it says (Ogg does not).
    std::optional<juce::int64> length() const;
    const Metadata& metadata() const { return meta; }
    std::string describe() const; // "WAV, 24-bit PCM"

    // Reads up to `frames` interleaved frames; fewer only at the end of what the file holds.
    juce::int64 read (double* interleaved, juce::int64 frames);
    juce::int64 framesRead() const { return done; }

    // The file ended before its header said it would, or before what it held when opened.
    bool truncated() const;
    std::string describeTruncation() const;

private:
    void readClaim();
    void readMetadata();

    int descriptor = -1;
    std::unique_ptr<BufferedIo> io;
    SNDFILE* file = nullptr;
    SF_INFO info {};
    Path name;
    Metadata meta;
    std::optional<juce::int64> claimed; // what the header says, where it says more than is there
    juce::int64 done = 0;
    std::string endedBecause; // the decoder's complaint, when it stopped early
};

// What --bits and --float ask for.
struct SampleFormatRequest
{
    std::optional<int> bitsPerSample;
    bool floatingPoint = false;
};

// The file an output will be, decided from its name and the input before anything is written.
struct OutputPlan
{
    int format = 0;                      // libsndfile's major | subtype
    bool growsToRf64 = false;            // a WAV of unknown length: RF64 that stays RIFF while small
    std::string note;                    // why the input's own sample format is not kept, if it is not
    std::optional<juce::uint64> byteLimit; // what the format's headers can count
};

// format: the input's libsndfile format (major | subtype); frames: its length, when known.
juce::Result planOutput (const Path& name, int inputFormat, int channels, double sampleRate,
                         std::optional<juce::int64> frames, const SampleFormatRequest& request, OutputPlan& plan);
std::string outputExtensions(); // ".wav .aiff ..."
std::string readableFormats();  // "WAV, AIFF, ..."

class AudioFileWriter
{
public:
    AudioFileWriter() = default;
    ~AudioFileWriter();

    // Writes into `descriptor` (a seekable file of ours), carrying `metadata` where the
    // format holds it; what it does not hold is named in `notCarried`.
    juce::Result open (int descriptor, const Path& shownName, const OutputPlan& plan, double sampleRate, int channels,
                       const Metadata& metadata, int inputFormat, std::vector<std::string>& notCarried);
    juce::Result write (const double* interleaved, juce::int64 frames);
    juce::Result close();

    int format() const { return plan.format; }
    bool holdsIntegers() const;
    // The largest finite magnitude written (before an integer file's limits), and how
    // many samples were no numbers (NaN or infinite).
    double peak() const { return largest; }
    juce::int64 nonFinite() const { return notNumbers; }

private:
    juce::Result failure (const std::string& what) const;

    std::unique_ptr<BufferedIo> io;
    SNDFILE* file = nullptr;
    OutputPlan plan;
    Path name;
    int channelCount = 0;
    std::vector<double> scratch;
    std::vector<std::pair<std::string, std::vector<char>>> chunkData; // libsndfile keeps pointers until close
    int descriptor = -1;
    juce::uint64 bytesPerFrame = 0, bytesWritten = 0, bytesFlushed = 0;
    static constexpr juce::uint64 flushEvery = 8 << 20;
    double largest = 0.0;
    juce::int64 notNumbers = 0;
};
} // namespace kem19render
