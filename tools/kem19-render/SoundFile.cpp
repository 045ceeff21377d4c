/*
 * Reads audio through libsndfile over a buffered descriptor, chooses the output encoding from the
 * output extension, the input's format and any --bits/--float request, and writes the result with
 * as much of the input's metadata as the output container holds. AudioFileReader::open validates
 * the input, detects the format by content, then records the frame count the header claimed and
 * the metadata. read() counts the frames delivered, so truncated() can compare them with that
 * claim. planOutput fills an OutputPlan (format, RF64 switch, AIFF byte limit, user note), which
 * AudioFileWriter::open takes with the reader's Metadata. write() checks and cleans samples, and
 * close() finishes the file, reporting any error from writing, closing or the final flush.
 */
#include "SoundFile.h"

#include "Outputs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace kem19render
{
namespace
{
// The masks split a format word into container and encoding; WAV | PCM_16 yields WAV and PCM_16.
constexpr int majorOf (int format) { return format & SF_FORMAT_TYPEMASK; }
constexpr int subtypeOf (int format) { return format & SF_FORMAT_SUBMASK; }

// A value libsndfile cannot name is shown as hexadecimal text instead.
std::string libraryName (int format)
{
    SF_FORMAT_INFO info { format, nullptr, nullptr };
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr)
        return info.name;
    return "format 0x" + juce::String::toHexString (format).toStdString();
}

bool isWaveLike (int major) { return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64; }

// Bytes a sample takes in the file, where that is fixed.
int bytesPerSample (int subtype)
{
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

// One decimal: 959978 frames at 48000 Hz gives "20.0 s".
std::string seconds (juce::int64 frames, double rate)
{
    return juce::String ((double) frames / rate, 1).toStdString() + " s";
}

const char* stringName (int type)
{
    switch (type)
    {
        case SF_STR_TITLE: return "title";
        case SF_STR_COPYRIGHT: return "copyright";
        case SF_STR_SOFTWARE: return "software";
        case SF_STR_ARTIST: return "artist";
        case SF_STR_COMMENT: return "comment";
        case SF_STR_DATE: return "date";
        case SF_STR_ALBUM: return "album";
        case SF_STR_LICENSE: return "license";
        case SF_STR_TRACKNUMBER: return "track number";
        case SF_STR_GENRE: return "genre";
        default: return "text";
    }
}

// Chunks carried whole: iXML (the same in every container that holds it) and AIFF's
// markers and loops, which only another AIFF can take.
const char* const carriedChunks[] { "iXML", "MARK", "INST" };

// iXML goes only into WAV-like, AIFF or CAF outputs. MARK and INST go only from AIFF to AIFF.
bool chunkFits (const std::string& id, int inputMajor, int outputMajor)
{
    if (id == "iXML")
        return isWaveLike (outputMajor) || outputMajor == SF_FORMAT_AIFF || outputMajor == SF_FORMAT_CAF;
    return inputMajor == SF_FORMAT_AIFF && outputMajor == SF_FORMAT_AIFF;
}

const char* chunkName (const std::string& id) { return id == "iXML" ? "iXML" : id == "MARK" ? "markers" : "instrument and loops"; }

// sf_format_check tests the combination without creating a file; the rate is truncated to an
// integer.
bool formatWrites (int format, int channels, double rate)
{
    // ALAC_32 overruns libsndfile's buffer on incompressible audio.
    if (subtypeOf (format) == SF_FORMAT_ALAC_32)
        return false;
    SF_INFO info {};
    info.format = format;
    info.channels = channels;
    info.samplerate = (int) rate;
    return sf_format_check (&info) != 0;
}

struct Extension
{
    std::string extension;
    int format; // major, or major | subtype where the extension fixes the encoding
};

// Every major format libsndfile writes, by its extensions; Ogg and MPEG by their encodings.
const std::vector<Extension>& extensions()
{
    // The table is built once, on first use. The hand-written entries come first so they win where
    // an extension is shared. Library formats are appended only for extensions not yet present,
    // with their major only, leaving the encoding to planOutput.
    static const std::vector<Extension> table = []
    {
        std::vector<Extension> list {
            { ".wav", SF_FORMAT_WAV },   { ".aiff", SF_FORMAT_AIFF }, { ".aif", SF_FORMAT_AIFF },
            { ".aifc", SF_FORMAT_AIFF }, { ".flac", SF_FORMAT_FLAC }, { ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS },
            { ".oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS }, { ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS },
            { ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III }, { ".rf64", SF_FORMAT_RF64 },
        };
        int count = 0;
        sf_command (nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
        for (int i = 0; i < count; ++i)
        {
            SF_FORMAT_INFO info { i, nullptr, nullptr };
            if (sf_command (nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || info.extension == nullptr)
                continue;
            const auto major = majorOf (info.format);
            // Headerless samples could never be read back, nor could Sound Designer II away
            // from a Mac: its header lives in a resource fork. The last three have entries above.
            if (major == SF_FORMAT_RAW || major == SF_FORMAT_SD2 || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG
                || major == SF_FORMAT_WAVEX)
                continue;
            const auto extension = "." + std::string (info.extension);
            if (std::none_of (list.begin(), list.end(), [&] (const Extension& e) { return e.extension == extension; }))
                list.push_back ({ extension, major });
        }
        return list;
    }();
    return table;
}

std::string layoutName (int channels)
{
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string (channels) + " channels";
}
} // namespace

std::string majorName (int format)
{
    switch (majorOf (format))
    {
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: return "WAV";
        case SF_FORMAT_RF64: return "RF64";
        case SF_FORMAT_W64: return "W64";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_CAF: return "CAF";
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_OGG: return subtypeOf (format) == SF_FORMAT_OPUS ? "Ogg Opus" : "Ogg Vorbis";
        case SF_FORMAT_MPEG: return "MP3";
        default: break;
    }
    const auto name = libraryName (majorOf (format));
    // A library name such as "X (Y)" is cut to "X"; a name without " (" stays whole.
    return name.substr (0, name.find (" ("));
}

std::string subtypeName (int format)
{
    switch (subtypeOf (format))
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return "8-bit PCM";
        case SF_FORMAT_PCM_16: return "16-bit PCM";
        case SF_FORMAT_PCM_24: return "24-bit PCM";
        case SF_FORMAT_PCM_32: return "32-bit PCM";
        case SF_FORMAT_FLOAT: return "32-bit float";
        case SF_FORMAT_DOUBLE: return "64-bit float";
        case SF_FORMAT_ULAW: return "\xc2\xb5-law";
        case SF_FORMAT_ALAW: return "A-law";
        default: return libraryName (subtypeOf (format));
    }
}

bool isLossy (int format)
{
    const auto subtype = subtypeOf (format);
    return subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_I
        || subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
}

// Extensions are joined with spaces, in table order.
std::string outputExtensions()
{
    std::string list;
    for (const auto& e : extensions())
        list += (list.empty() ? "" : " ") + e.extension;
    return list;
}

// Every readable major format that libsndfile reports is included, by its library name, joined
// with commas.
std::string readableFormats()
{
    std::vector<std::string> names;
    int count = 0;
    sf_command (nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i)
    {
        SF_FORMAT_INFO info { i, nullptr, nullptr };
        // Raw samples and Sound Designer II (a Mac resource fork) are not files one can read by content.
        if (sf_command (nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && majorOf (info.format) != SF_FORMAT_RAW
            && majorOf (info.format) != SF_FORMAT_SD2)
            names.push_back (info.name);
    }
    std::string list;
    for (const auto& name : names)
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

//==============================================================================
AudioFileReader::~AudioFileReader()
{
    // The sound file is closed before the descriptor it reads through.
    if (file != nullptr)
        sf_close (file);
    if (descriptor >= 0)
        ::close (descriptor);
}

// stat comes before open so that a missing file, a directory and a non-regular file each get their
// own message.
juce::Result AudioFileReader::open (const Path& path)
{
    name = path;
    struct stat status {};
    if (::stat (path.c_str(), &status) != 0)
        return juce::Result::fail (errno == ENOENT ? "input file not found: " + path
                                                   : "cannot read input file " + path + ": " + describeError (errno));
    if (S_ISDIR (status.st_mode))
        return juce::Result::fail ("input is a directory, not an audio file: " + path);
    // Formats seek back and forth in their input; a stream can only be read once.
    if (! S_ISREG (status.st_mode))
        return juce::Result::fail ("input is not a regular file (a pipe, FIFO or device): " + path
                                   + "; reading audio from a stream is not supported, give a file");

    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return juce::Result::fail (errno == EACCES ? "cannot read input file (permission denied): " + path
                                                   : "cannot read input file " + path + ": " + describeError (errno));

    // By content, whatever the file is called.
    descriptor = fd;
    // libsndfile reads through BufferedIo's callbacks and detects the format from the bytes. io is
    // a member, so it outlives file.
    io = std::make_unique<BufferedIo> (fd);
    file = sf_open_virtual (&BufferedIo::callbacks(), SFM_READ, &info, io.get());
    if (file == nullptr)
    {
        // With a null handle, sf_error and sf_strerror report the failure of the last open.
        const auto error = sf_error (nullptr);
        const std::string reason = sf_strerror (nullptr);
        if (error == SF_ERR_UNRECOGNISED_FORMAT)
            return juce::Result::fail (path + " is not an audio file kem19-render reads (libsndfile: " + reason + ")");
        return juce::Result::fail ("cannot read " + path + ": " + reason);
    }
    if (info.channels != 1 && info.channels != 2)
        return juce::Result::fail (path + " has " + std::to_string (info.channels) + " channels; kem19 processes mono or stereo only");
    if (info.samplerate <= 0)
        return juce::Result::fail (path + " has no valid sample rate");

    // Both reads need the open handle: readClaim parses libsndfile's log and readMetadata queries
    // the file.
    readClaim();
    readMetadata();
    return juce::Result::ok();
}

std::optional<juce::int64> AudioFileReader::length() const
{
    // A negative count or SF_COUNT_MAX means libsndfile does not know the length, and the caller
    // gets nullopt.
    if (info.frames < 0 || info.frames == SF_COUNT_MAX)
        return std::nullopt;
    return (juce::int64) info.frames;
}

std::string AudioFileReader::describe() const
{
    // Lossy formats omit the encoding, so the result reads "Ogg Vorbis" but "WAV, 24-bit PCM".
    return isLossy (info.format) ? majorName (info.format) : majorName (info.format) + ", " + subtypeName (info.format);
}

// libsndfile counts only the frames a file really holds; what its header claimed
// it says in its log ("data : 1920000 (should be 959978)", "Frames : 480000").
void AudioFileReader::readClaim()
{
    // The log is read into a 16 KiB buffer, then cut at its terminating zero.
    std::string log (1 << 14, '\0');
    sf_command (file, SFC_GET_LOG_INFO, log.data(), (int) log.size());
    log.resize (std::strlen (log.c_str()));

    const auto major = majorOf (info.format);
    const auto frameBytes = (juce::int64) bytesPerSample (subtypeOf (info.format)) * info.channels;
    juce::int64 said = 0;
    static const std::regex frames (R"(^\s*Frames\s*:\s*(\d+))", std::regex::multiline);
    static const std::regex data (R"(^data\s*:\s*(0x[0-9A-Fa-f]+|\d+))", std::regex::multiline);
    // The largest Frames value in the log counts as the claim.
    for (std::sregex_iterator it (log.begin(), log.end(), frames), end; it != end; ++it)
        said = std::max (said, (juce::int64) std::stoull ((*it)[1].str()));
    // RF64 gives the data's size in its ds64 chunk; the others in the data chunk's header.
    static const std::regex dataSize (R"(^\s*Data size\s*:\s*(\d+))", std::regex::multiline);
    const auto& sizes = major == SF_FORMAT_RF64 ? dataSize : data;
    // Byte counts are converted only for WAV-like and W64 files with a fixed sample size. For
    // example, data of 1920000 bytes in stereo 16-bit (4 bytes per frame) claims 480000 frames.
    if ((isWaveLike (major) || major == SF_FORMAT_W64) && frameBytes > 0)
        for (std::sregex_iterator it (log.begin(), log.end(), sizes), end; it != end; ++it)
        {
            // A W64 chunk's size counts its own 24-byte header.
            const auto bytes = (juce::int64) std::stoull ((*it)[1].str(), nullptr, 0) - (major == SF_FORMAT_W64 ? 24 : 0);
            said = std::max (said, bytes / frameBytes);
        }

    // The claim is kept only when it exceeds what libsndfile counted. With an unknown length the
    // bound is the largest int64, so no claim is ever kept.
    if (said > length().value_or (std::numeric_limits<juce::int64>::max()))
        claimed = said;
}

void AudioFileReader::readMetadata()
{
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
        if (const char* text = sf_get_string (file, type); text != nullptr && *text != 0)
            meta.strings.emplace_back (type, text);

    using LongestBroadcastInfo = SF_BROADCAST_INFO_VAR (65536);
    // The buffer holds the largest coding history asked for (65536 bytes). After reading, it is
    // cut to the fixed part plus the reported history length, capped at the same size.
    std::vector<char> broadcast (sizeof (LongestBroadcastInfo));
    if (sf_command (file, SFC_GET_BROADCAST_INFO, broadcast.data(), (int) broadcast.size()) == SF_TRUE)
    {
        const auto* bext = reinterpret_cast<const SF_BROADCAST_INFO*> (broadcast.data());
        broadcast.resize (offsetof (SF_BROADCAST_INFO, coding_history) + std::min<size_t> (bext->coding_history_size, 65536));
        meta.broadcast = std::move (broadcast);
    }

    uint32_t cueCount = 0;
    // The cue buffer is a 32-bit count followed by the points. The smaller of the asked and the
    // returned count is copied.
    if (sf_command (file, SFC_GET_CUE_COUNT, &cueCount, sizeof cueCount) == SF_TRUE && cueCount > 0)
    {
        std::vector<char> cues (sizeof (uint32_t) + cueCount * sizeof (SF_CUE_POINT));
        if (sf_command (file, SFC_GET_CUE, cues.data(), (int) cues.size()) == SF_TRUE)
        {
            const auto* points = reinterpret_cast<const SF_CUE_POINT*> (cues.data() + sizeof (uint32_t));
            meta.cues.assign (points, points + std::min<uint32_t> (cueCount, *reinterpret_cast<const uint32_t*> (cues.data())));
        }
    }

    SF_INSTRUMENT instrument {};
    if (sf_command (file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE)
        meta.instrument = instrument;

    for (const auto* id : carriedChunks)
    {
        SF_CHUNK_INFO wanted {};
        // The id is copied leaving room for a terminator; id_size is its real length, 4 for these
        // ids.
        std::strncpy (wanted.id, id, sizeof wanted.id - 1);
        wanted.id_size = (unsigned) std::strlen (id);
        // Every chunk with a matching id is kept, so repeated chunks all travel. Empty or
        // unreadable ones are skipped.
        for (auto* it = sf_get_chunk_iterator (file, &wanted); it != nullptr; it = sf_next_chunk_iterator (it))
        {
            SF_CHUNK_INFO chunk {};
            if (sf_get_chunk_size (it, &chunk) != SF_ERR_NO_ERROR || chunk.datalen == 0)
                continue;
            std::vector<char> bytes (chunk.datalen);
            chunk.data = bytes.data();
            if (sf_get_chunk_data (it, &chunk) == SF_ERR_NO_ERROR)
                meta.chunks.emplace_back (id, std::move (bytes));
        }
    }
}

juce::int64 AudioFileReader::read (double* interleaved, juce::int64 frames)
{
    const auto got = (juce::int64) sf_readf_double (file, interleaved, frames);
    // A short read with no library error is the end of the file; only the first error's text is
    // kept. A negative result counts as zero frames.
    if (got < frames && endedBecause.empty() && sf_error (file) != SF_ERR_NO_ERROR)
        endedBecause = sf_strerror (file);
    done += std::max ((juce::int64) 0, got);
    return std::max ((juce::int64) 0, got);
}

bool AudioFileReader::truncated() const
{
    // Frames read are compared with the larger of the header's claim and libsndfile's count. When
    // both are unknown the bound is 0, so the input never counts as truncated. The answer is
    // meaningful once reading has reached the end.
    return done < std::max (claimed.value_or (0), length().value_or (0));
}

std::string AudioFileReader::describeTruncation() const
{
    // For example, a claim of 480000 frames and 240000 read at 48000 Hz gives "header says 10.0 s,
    // file holds 5.0 s; rendered 5.0 s".
    const auto said = std::max (claimed.value_or (0), length().value_or (0));
    return "input is truncated: header says " + seconds (said, sampleRate()) + ", file holds " + seconds (done, sampleRate())
         + "; rendered " + seconds (done, sampleRate()) + (endedBecause.empty() ? "" : " (" + endedBecause + ")");
}

//==============================================================================
juce::Result planOutput (const Path& name, int inputFormat, int channels, double rate, std::optional<juce::int64> frames,
                         const SampleFormatRequest& request, OutputPlan& plan)
{
    // The plan is cleared first, so nothing from an earlier call survives a failure return.
    plan = {};
    const auto extension = extensionOf (name);
    const auto found = std::find_if (extensions().begin(), extensions().end(), [&] (const Extension& e) { return e.extension == extension; });
    if (found == extensions().end())
        return juce::Result::fail ("unsupported output format " + (extension.empty() ? std::string ("(none)") : extension) + " for "
                                   + fileNameOf (name) + "; use one of " + outputExtensions());

    int major = majorOf (found->format);
    // Where two formats share an extension (WAV and WAVE_FORMAT_EXTENSIBLE, MAT4 and MAT5),
    // the input's stays what it is.
    SF_FORMAT_INFO inputMajor { majorOf (inputFormat), nullptr, nullptr };
    // When the input's own major format uses this extension and the table entry leaves the
    // encoding open, the input's major is kept. For example, a WAVE_FORMAT_EXTENSIBLE input
    // written to .wav stays extensible.
    if (inputFormat != 0 && sf_command (nullptr, SFC_GET_FORMAT_INFO, &inputMajor, sizeof inputMajor) == 0
        && inputMajor.extension != nullptr && "." + std::string (inputMajor.extension) == extension
        && ! (found->format & SF_FORMAT_SUBMASK))
        major = majorOf (inputFormat);
    const bool lossy = major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
    // Messages use the extension's format name, even when the input's major was kept.
    const auto outName = majorName (found->format);
    const auto writes = [&] (int subtype) { return formatWrites (major | subtype, channels, rate); };

    int subtype = 0;
    if (request.bitsPerSample || request.floatingPoint)
    {
        if (lossy)
            return juce::Result::fail (outName + " is lossy and has no sample format: --bits and --float do not apply");
        // --float alone or with --bits 32 gives 32-bit float; with any other --bits value it is
        // refused.
        if (request.floatingPoint && request.bitsPerSample && *request.bitsPerSample != 32)
            return juce::Result::fail ("--float samples are 32-bit; --bits " + std::to_string (*request.bitsPerSample)
                                       + " asks for integers");
        const int bits = request.bitsPerSample.value_or (32);
        // 8, 16 and 24 bits map to their PCM encodings and any other value to 32-bit PCM. For 8
        // bits, signed is tried before unsigned, since a container may hold only one of them.
        const std::vector<int> candidates = request.floatingPoint ? std::vector<int> { SF_FORMAT_FLOAT }
                                          : bits == 8  ? std::vector<int> { SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8 }
                                          : bits == 16 ? std::vector<int> { SF_FORMAT_PCM_16 }
                                          : bits == 24 ? std::vector<int> { SF_FORMAT_PCM_24 }
                                                       : std::vector<int> { SF_FORMAT_PCM_32 };
        for (int candidate : candidates)
            if (writes (candidate))
            {
                subtype = candidate;
                break;
            }
        if (subtype == 0)
        {
            // The refusal lists what the container does take, naming 8-bit PCM once whether it
            // takes signed or unsigned.
            std::string held;
            for (int candidate : { SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT })
                if (writes (candidate) || (candidate == SF_FORMAT_PCM_S8 && writes (SF_FORMAT_PCM_U8)))
                    held += (held.empty() ? "" : ", ") + subtypeName (candidate);
            return juce::Result::fail (outName + " does not hold " + (request.floatingPoint ? std::string ("32-bit float")
                                                                                           : std::to_string (bits) + "-bit PCM")
                                       + " samples (it holds " + held + "); " + (request.floatingPoint ? "--float" : "--bits "
                                       + std::to_string (bits)) + " does not apply");
        }
    }
    else if (lossy)
    {
        // Without a request, a lossy output uses the encoding the extension fixes. An Ogg input
        // written to .ogg or .oga keeps its own Ogg encoding, so Opus in .ogg stays Opus; .opus
        // always means Opus.
        subtype = subtypeOf (found->format);
        if (majorOf (inputFormat) == SF_FORMAT_OGG && major == SF_FORMAT_OGG && extension != ".opus")
            subtype = subtypeOf (inputFormat);
    }
    else
    {
        const int input = subtypeOf (inputFormat);
        // The input's own encoding, or the nearest the output holds; a lossy one is decoded.
        std::vector<int> preferences;
        // The input's own encoding comes first unless it is lossy, then the family's nearest wider
        // ones. For a 24-bit PCM input the order is 24-bit, 24-bit, 32-bit, float, then the common
        // fallbacks, and the first one the output writes wins.
        if (! isLossy (inputFormat))
            preferences.push_back (input);
        if (input == SF_FORMAT_PCM_S8 || input == SF_FORMAT_PCM_U8)
            preferences.insert (preferences.end(), { SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16 });
        else if (input == SF_FORMAT_PCM_16 || input == SF_FORMAT_ALAC_16)
            preferences.insert (preferences.end(), { SF_FORMAT_PCM_16, SF_FORMAT_PCM_24 });
        else if (input == SF_FORMAT_PCM_24 || input == SF_FORMAT_ALAC_20 || input == SF_FORMAT_ALAC_24)
            preferences.insert (preferences.end(), { SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT });
        else if (input == SF_FORMAT_PCM_32 || input == SF_FORMAT_ALAC_32)
            preferences.insert (preferences.end(), { SF_FORMAT_PCM_32, SF_FORMAT_ALAC_24, SF_FORMAT_PCM_24 });
        else if (input == SF_FORMAT_FLOAT || input == SF_FORMAT_DOUBLE || isLossy (inputFormat))
            preferences.insert (preferences.end(), { SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24 });
        else
            preferences.insert (preferences.end(), { SF_FORMAT_PCM_16, SF_FORMAT_PCM_24 });
        // These fallbacks at the end let almost any writable container find some encoding before
        // the plan fails.
        preferences.insert (preferences.end(), { SF_FORMAT_PCM_16, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_ULAW });

        for (int candidate : preferences)
            if (writes (candidate))
            {
                subtype = candidate;
                break;
            }
        if (subtype == 0)
            return juce::Result::fail (outName + " cannot be written at " + juce::String (rate, 0).toStdString() + " Hz in "
                                       + layoutName (channels));
        // U8 and S8 are one 8-bit PCM to the user.
        const bool same = subtype == input || (bytesPerSample (subtype) == 1 && bytesPerSample (input) == 1
                                               && subtype != SF_FORMAT_ULAW && subtype != SF_FORMAT_ALAW
                                               && input != SF_FORMAT_ULAW && input != SF_FORMAT_ALAW);
        // Decoded lossy audio has no sample format of its own to keep.
        if (! same && inputFormat != 0 && ! isLossy (inputFormat))
            plan.note = outName + " does not hold " + subtypeName (inputFormat) + " samples: written as " + subtypeName (subtype);
    }

    plan.format = major | subtype;

    // Over 4 GiB a RIFF size wraps; RF64 counts in 64 bits. AIFF has nothing like it.
    const auto sampleBytes = (juce::uint64) bytesPerSample (subtype);
    // The limit is 4294967296 − 1048576 = 4293918720 bytes. For stereo 24-bit (6 bytes per frame)
    // that is 715653120 frames, beyond which a WAV becomes RF64.
    const auto fourGiB = (juce::uint64) 1 << 32;
    const auto headroom = (juce::uint64) 1 << 20; // headers and metadata
    // The size is unknown when the frame count is unknown or the encoding has no fixed sample
    // size.
    const std::optional<juce::uint64> size = frames && sampleBytes > 0
                                                 ? std::optional<juce::uint64> ((juce::uint64) *frames * (juce::uint64) channels * sampleBytes)
                                                 : std::nullopt;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX)
    {
        if (! frames)
        {
            // With an unknown length the file is written as RF64, and the writer sets automatic
            // downgrade so that a small enough result ends as plain WAV.
            plan.format = SF_FORMAT_RF64 | subtype;
            plan.growsToRf64 = true;
        }
        else if (size && *size + headroom > fourGiB)
        {
            plan.format = SF_FORMAT_RF64 | subtype;
            plan.note += std::string (plan.note.empty() ? "" : "; ") + "over 4 GiB: written as RF64, the WAV that counts beyond 4 GiB";
        }
    }
    else if (major == SF_FORMAT_AIFF && sampleBytes > 0)
    {
        if (size && *size + headroom > fourGiB)
            return juce::Result::fail ("AIFF cannot exceed 4 GiB, and " + fileNameOf (name) + " would hold "
                                       + juce::String ((double) *size / (double) (1 << 30), 1).toStdString()
                                       + " GiB; write a .wav (RF64), .w64 or .caf");
        // The byte limit is set even when the known size fits, so AIFF writes stop once more data
        // arrives than was planned.
        plan.byteLimit = fourGiB - headroom;
    }
    return juce::Result::ok();
}

//==============================================================================
AudioFileWriter::~AudioFileWriter()
{
    if (file != nullptr)
        sf_close (file);
}

bool AudioFileWriter::holdsIntegers() const
{
    // Every encoding except float, double and the lossy codecs counts as integer, so µ-law, A-law
    // and lossless codecs get clipping and cleaned samples.
    const auto subtype = subtypeOf (plan.format);
    return subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE && ! isLossy (plan.format);
}

juce::Result AudioFileWriter::failure (const std::string& what) const
{
    // BufferedIo's own error comes first, then errno. Any system error number replaces
    // libsndfile's text.
    const int error = io != nullptr && io->error() != 0 ? io->error() : errno;
    std::string reason = file != nullptr && sf_error (file) != SF_ERR_NO_ERROR ? sf_strerror (file) : "";
    if (error != 0)
        reason = describeError (error); // the system's reason says more than libsndfile's summary of it
    return juce::Result::fail (what + " " + name + (reason.empty() ? std::string() : ": " + reason));
}

juce::Result AudioFileWriter::open (int fd, const Path& shownName, const OutputPlan& planned, double sampleRate,
                                    int channels, const Metadata& metadata, int inputFormat, std::vector<std::string>& notCarried)
{
    plan = planned;
    name = shownName;
    channelCount = channels;
    descriptor = fd;
    // For encodings without a fixed sample size this is 0, so bytesWritten stays 0 for them.
    bytesPerFrame = (juce::uint64) bytesPerSample (subtypeOf (plan.format)) * (juce::uint64) channels;

    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = channels;
    info.format = plan.format;
    // errno is cleared so that failure() cannot report a stale error from before the open.
    errno = 0;
    io = std::make_unique<BufferedIo> (fd);
    file = sf_open_virtual (&BufferedIo::callbacks(), SFM_WRITE, &info, io.get());
    if (file == nullptr)
        return juce::Result::fail ("cannot write " + shownName + " as " + majorName (plan.format)
                                   + (isLossy (plan.format) ? std::string() : ", " + subtypeName (plan.format)) + ", "
                                   + juce::String (sampleRate, 0).toStdString() + " Hz, "
                                   + layoutName (channels) + ": " + sf_strerror (nullptr));

    if (plan.growsToRf64)
        sf_command (file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // Its PEAK chunk carries the time of writing: two renders of one file would differ.
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Full scale maps to the largest integer and back: untouched samples stay bit-exact.
    if (holdsIntegers())
        sf_command (file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    // Before the first sample: some formats take metadata only then.
    const auto major = majorOf (plan.format);
    const auto inputMajor = majorOf (inputFormat);
    // Each string the output refuses is listed by its name.
    for (const auto& [type, text] : metadata.strings)
        if (sf_set_string (file, type, text.c_str()) != 0)
            notCarried.push_back (stringName (type));

    bool markersCarried = false, loopsCarried = false;
    for (const auto& [id, bytes] : metadata.chunks)
    {
        if (! chunkFits (id, inputMajor, major))
        {
            notCarried.push_back (chunkName (id));
            continue;
        }
        // The writer keeps its own copy of the chunk's bytes, and the pointer handed to
        // sf_set_chunk points into that copy.
        chunkData.emplace_back (id, bytes);
        SF_CHUNK_INFO chunk {};
        std::strncpy (chunk.id, id.c_str(), sizeof chunk.id - 1);
        chunk.id_size = (unsigned) id.size();
        chunk.datalen = (unsigned) chunkData.back().second.size();
        chunk.data = chunkData.back().second.data();
        if (sf_set_chunk (file, &chunk) != SF_ERR_NO_ERROR)
            notCarried.push_back (chunkName (id));
        else if (id == "MARK")
            markersCarried = true;
        else if (id == "INST")
            loopsCarried = true;
    }

    // Broadcast info is attempted only for WAV-like outputs. Anywhere else, or when libsndfile
    // refuses it, it is listed as not carried.
    if (! metadata.broadcast.empty()
        && ! (isWaveLike (major)
              && sf_command (file, SFC_SET_BROADCAST_INFO, const_cast<char*> (metadata.broadcast.data()),
                             (int) metadata.broadcast.size()) == SF_TRUE))
        notCarried.push_back ("broadcast info (bext)");

    // When the AIFF marker chunk went across whole, its cues are not written a second time.
    if (! metadata.cues.empty() && ! markersCarried)
    {
        // libsndfile writes cue points into WAV only, and without their names.
        if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX)
        {
            // The buffer uses the same layout the reader received: the count, then the points.
            std::vector<char> cues (sizeof (uint32_t) + metadata.cues.size() * sizeof (SF_CUE_POINT));
            *reinterpret_cast<uint32_t*> (cues.data()) = (uint32_t) metadata.cues.size();
            std::memcpy (cues.data() + sizeof (uint32_t), metadata.cues.data(), metadata.cues.size() * sizeof (SF_CUE_POINT));
            sf_command (file, SFC_SET_CUE, cues.data(), (int) cues.size());
            if (std::any_of (metadata.cues.begin(), metadata.cues.end(), [] (const SF_CUE_POINT& c) { return c.name[0] != 0; }))
                notCarried.push_back ("cue point names");
        }
        else
        {
            notCarried.push_back ("cue points");
        }
    }

    // The instrument is written into WAV only, and only when the AIFF INST chunk did not already
    // carry it.
    if (metadata.instrument && ! loopsCarried)
    {
        if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX)
            sf_command (file, SFC_SET_INSTRUMENT, const_cast<SF_INSTRUMENT*> (&*metadata.instrument), sizeof (SF_INSTRUMENT));
        else
            notCarried.push_back ("instrument and loops");
    }
    // Sorting and removing duplicates lists each item once, in alphabetical order.
    std::sort (notCarried.begin(), notCarried.end());
    notCarried.erase (std::unique (notCarried.begin(), notCarried.end()), notCarried.end());
    return juce::Result::ok();
}

juce::Result AudioFileWriter::write (const double* interleaved, juce::int64 frames)
{
    const auto count = (size_t) frames * (size_t) channelCount;
    const double* samples = interleaved;
    const bool integers = holdsIntegers(), lossy = isLossy (plan.format);
    // A comparison a NaN fails stands for isfinite, so that the loop vectorizes.
    double peak = largest;
    juce::int64 bad = 0;
#pragma omp simd reduction (max : peak) reduction (+ : bad)
    // NaN fails the comparison, so NaN and both infinities count as bad. The peak is taken over
    // finite samples only and carries on from earlier blocks.
    for (size_t i = 0; i < count; ++i)
    {
        const double magnitude = std::abs (interleaved[i]);
        const bool finite = magnitude <= std::numeric_limits<double>::max();
        bad += finite ? 0 : 1;
        peak = std::max (peak, finite ? magnitude : 0.0);
    }
    largest = peak;
    notNumbers += bad;

    // Integer files (and µ-law, which crashes libsndfile on them) get no non-numbers and
    // nothing beyond full scale; encoders get no non-numbers.
    if (integers || (lossy && bad > 0))
    {
        // NaN becomes 0 and infinities become ±1. Integer outputs are also clamped to ±1, so 1.3
        // becomes 1.0. Lossy outputs are cleaned only when the block holds bad values, so finite
        // samples beyond full scale still reach the encoder.
        scratch.resize (count);
        for (size_t i = 0; i < count; ++i)
        {
            const double x = interleaved[i];
            const double y = std::isfinite (x) ? x : std::isnan (x) ? 0.0 : (x > 0 ? 1.0 : -1.0);
            scratch[i] = integers ? std::clamp (y, -1.0, 1.0) : y;
        }
        samples = scratch.data();
    }

    // The count is added before the check, so a block that would cross the AIFF limit is refused
    // whole.
    bytesWritten += (juce::uint64) frames * bytesPerFrame;
    if (plan.byteLimit && bytesWritten > *plan.byteLimit)
        return juce::Result::fail ("cannot write " + name + ": AIFF cannot exceed 4 GiB; write a .wav (RF64), .w64 or .caf");

    errno = 0;
    // A short write and an error seen by the buffered I/O both end the write with the system's
    // reason.
    if (sf_writef_double (file, samples, frames) != frames || io->error() != 0)
        return failure ("cannot write");
    // The disk starts on what is written while the render goes on, so that making the
    // file durable at the end does not wait for all of it.
    if (bytesWritten - bytesFlushed >= flushEvery)
    {
        ::sync_file_range (descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
        // sync_file_range starts writeback without waiting. The mark moves so the next start comes
        // after another flushEvery bytes.
        bytesFlushed = bytesWritten;
    }
    return juce::Result::ok();
}

juce::Result AudioFileWriter::close()
{
    errno = 0;
    const bool failed = sf_error (file) != SF_ERR_NO_ERROR || io->error() != 0;
    // Errors found before closing take precedence over the close's own result, but the file is
    // closed either way.
    const auto result = failed ? failure ("cannot write") : juce::Result::ok();
    const int closed = sf_close (file);
    // The handle is cleared so the destructor does not close it a second time.
    file = nullptr;
    if (result.failed())
        return result;
    if (closed != 0)
        return juce::Result::fail ("cannot finish " + name + ": " + sf_error_number (closed));
    // Closing rewrites the header: that, and the end of the samples, are still in the buffer.
    if (! io->flush())
        return failure ("cannot write");
    return juce::Result::ok();
}
} // namespace kem19render
