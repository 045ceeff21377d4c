#include "InputFile.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <sys/stat.h>

namespace kem19render
{
namespace
{
constexpr juce::uint32 fourcc (const char (&id)[5])
{
    return (juce::uint32) (juce::uint8) id[0] | (juce::uint32) (juce::uint8) id[1] << 8
         | (juce::uint32) (juce::uint8) id[2] << 16 | (juce::uint32) (juce::uint8) id[3] << 24;
}

juce::String pcmName (int bits) { return juce::String (bits) + "-bit PCM"; }

bool juceReadsPcm (int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// The WAVE format tags users meet, by what they hold.
void describeWaveEncoding (FileKind& kind, int tag, int bits)
{
    switch (tag)
    {
        case 1:      kind.encoding = pcmName (bits); kind.decodable = juceReadsPcm (bits); return;
        case 3:      kind.encoding = juce::String (bits) + "-bit float"; kind.decodable = bits == 32; return;
        case 2:      kind.encoding = "MS ADPCM"; break;
        case 6:      kind.encoding = "A-law"; break;
        case 7:      kind.encoding = juce::CharPointer_UTF8 ("\xc2\xb5-law"); break;
        case 0x11:   kind.encoding = "IMA ADPCM"; break;
        case 0x31:   kind.encoding = "GSM 6.10"; break;
        case 0x50:
        case 0x55:   kind.encoding = "MPEG audio"; break;
        case 0x674f: case 0x6750: case 0x6751: case 0x676f: case 0x6770: case 0x6771:
                     kind.encoding = "Ogg Vorbis"; kind.decodable = true; return;
        default:     kind.encoding = "format tag 0x" + juce::String::toHexString (tag).paddedLeft ('0', 4); break;
    }
    kind.decodable = false;
}

void readWave (juce::InputStream& in, juce::int64 fileSize, FileKind& kind)
{
    int tag = 0, bits = 0;
    bool haveFormat = false;
    juce::int64 position = 12;

    while (position + 8 <= fileSize && ! (haveFormat && kind.dataStart >= 0))
    {
        in.setPosition (position);
        const auto id = (juce::uint32) in.readInt();
        const auto size = (juce::int64) (juce::uint32) in.readInt();

        if (id == fourcc ("fmt ") && size >= 16)
        {
            tag = (juce::uint16) in.readShort();
            kind.channels = (juce::uint16) in.readShort();
            in.skipNextBytes (10);
            bits = (juce::uint16) in.readShort();
            if (tag == 0xfffe && size >= 40)
            {
                in.skipNextBytes (8);
                tag = (juce::uint16) in.readShort(); // the sub-format GUID starts with the plain tag
            }
            haveFormat = true;
        }
        else if (id == fourcc ("data") && kind.dataStart < 0)
        {
            kind.dataStart = position + 8;
        }
        position += 8 + size + (size & 1);
    }

    if (! haveFormat)
        return;
    describeWaveEncoding (kind, tag, bits);

    // The reader's own reckoning of a frame, so both count the same frames.
    const juce::int64 bytesPerFrame = (juce::int64) kind.channels * bits / 8;
    if ((tag == 1 || tag == 3) && kind.dataStart >= 0 && bytesPerFrame > 0)
        kind.framesPresent = juce::jmax ((juce::int64) 0, fileSize - kind.dataStart) / bytesPerFrame;
}

void readAiff (juce::InputStream& in, juce::int64 fileSize, FileKind& kind)
{
    int bits = 0;
    bool haveCommon = false;
    juce::int64 position = 12;
    const bool compressed = kind.container == "AIFF-C";

    while (position + 8 <= fileSize && ! (haveCommon && kind.dataStart >= 0))
    {
        in.setPosition (position);
        const auto id = (juce::uint32) in.readInt();
        const auto size = (juce::int64) (juce::uint32) in.readIntBigEndian();

        if (id == fourcc ("COMM") && size >= 18)
        {
            kind.channels = (juce::uint16) in.readShortBigEndian();
            in.skipNextBytes (4);
            bits = (juce::uint16) in.readShortBigEndian();
            kind.encoding = pcmName (bits);
            kind.decodable = juceReadsPcm (bits);
            if (compressed && size >= 22)
            {
                in.skipNextBytes (10);
                char type[5] = {};
                in.read (type, 4);
                const juce::String compression (type);
                if (compression == "fl32" || compression == "FL32")
                    kind.encoding = "32-bit float";
                else if (compression == "fl64" || compression == "FL64")
                    kind.encoding = "64-bit float";
                else if (compression == "ulaw" || compression == "ULAW")
                    kind.encoding = juce::CharPointer_UTF8 ("\xc2\xb5-law");
                else if (compression == "alaw" || compression == "ALAW")
                    kind.encoding = "A-law";
                else if (compression == "ima4")
                    kind.encoding = "IMA ADPCM";
                else if (! (compression == "NONE" || compression == "twos" || compression == "sowt"))
                    kind.encoding = "compression '" + compression + "'";

                kind.decodable = (compression == "fl32" || compression == "FL32") ? bits == 32
                               : (compression == "NONE" || compression == "twos" || compression == "sowt") && juceReadsPcm (bits);
            }
            haveCommon = true;
        }
        else if (id == fourcc ("SSND") && size >= 8 && kind.dataStart < 0)
        {
            const auto offset = (juce::int64) (juce::uint32) in.readIntBigEndian();
            kind.dataStart = position + 16 + offset;
        }
        position += 8 + size + (size & 1);
    }

    const juce::int64 bytesPerFrame = (juce::int64) kind.channels * bits / 8;
    if (haveCommon && kind.dataStart >= 0 && bytesPerFrame > 0)
        kind.framesPresent = juce::jmax ((juce::int64) 0, fileSize - kind.dataStart) / bytesPerFrame;
}

// libFLAC reaches a sample only if the frame holding it is in the file, so the
// last sample it can seek to is the file's real end, whatever STREAMINFO says.
juce::int64 flacFramesPresent (const juce::File& file, juce::int64 claimed)
{
    if (claimed <= 0)
        return claimed;

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return claimed;

    const auto discard = [] (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
    { return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; };
    const auto ignore = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    juce::int64 present = claimed;
    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), discard, nullptr, ignore, nullptr)
            == FLAC__STREAM_DECODER_INIT_STATUS_OK
        && FLAC__stream_decoder_process_until_end_of_metadata (decoder))
    {
        const auto reaches = [decoder] (juce::int64 sample)
        {
            if (FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) sample))
                return true;
            FLAC__stream_decoder_flush (decoder); // a failed seek leaves the decoder unusable until flushed
            return false;
        };

        if (! reaches (claimed - 1))
        {
            juce::int64 good = -1, bad = claimed - 1;
            while (bad - good > 1)
            {
                const auto middle = good + (bad - good) / 2;
                (reaches (middle) ? good : bad) = middle;
            }
            present = good + 1;
        }
    }
    FLAC__stream_decoder_delete (decoder);
    return present;
}

// The names of a Vorbis comment block's entries ("TITLE=..." gives TITLE).
void addCommentNames (const FLAC__StreamMetadata_VorbisComment& comments, juce::StringArray& names)
{
    for (FLAC__uint32 i = 0; i < comments.num_comments; ++i)
    {
        const auto& entry = comments.comments[i];
        names.add (juce::String::fromUTF8 ((const char*) entry.entry, (int) entry.length).upToFirstOccurrenceOf ("=", false, false));
    }
}

juce::StringArray flacComments (const juce::File& file)
{
    juce::StringArray names;
    FLAC__StreamMetadata* tags = nullptr;
    if (FLAC__metadata_get_tags (file.getFullPathName().toRawUTF8(), &tags) && tags != nullptr)
    {
        addCommentNames (tags->data.vorbis_comment, names);
        FLAC__metadata_object_delete (tags);
    }
    return names;
}

// JUCE's Ogg reader reports these seven and drops the rest.
juce::StringArray oggCommentsNotRead (const juce::File& file)
{
    juce::StringArray names;
    OggVorbis_File ogg {};
    if (ov_fopen (file.getFullPathName().toRawUTF8(), &ogg) != 0)
        return names;
    if (auto* comment = ov_comment (&ogg, -1))
        for (int i = 0; i < comment->comments; ++i)
        {
            const auto name = juce::String::fromUTF8 (comment->user_comments[i], comment->comment_lengths[i])
                                  .upToFirstOccurrenceOf ("=", false, false);
            if (! juce::StringArray { "TITLE", "ARTIST", "ALBUM", "COMMENT", "DATE", "GENRE", "TRACKNUMBER" }
                      .contains (name, true))
                names.add (name);
        }
    ov_clear (&ogg);
    return names;
}

juce::String seconds (juce::int64 frames, double sampleRate)
{
    return juce::String ((double) frames / sampleRate, 1) + " s";
}
} // namespace

juce::String FileKind::describe() const
{
    if (container.isEmpty())
        return "an unknown kind of file";
    return encoding.isEmpty() ? container : container + ", " + encoding + " encoding";
}

FileKind identifyFile (const juce::File& file)
{
    FileKind kind;
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return kind;

    const auto fileSize = in.getTotalLength();
    char magic[12] = {};
    in.read (magic, sizeof (magic));
    const juce::String head (magic, 4), form (magic + 8, 4);

    if ((head == "RIFF" || head == "RF64" || head == "BW64") && form == "WAVE")
    {
        kind.container = head == "RIFF" ? "WAV" : head;
        readWave (in, fileSize, kind);
    }
    else if (head == "FORM" && (form == "AIFF" || form == "AIFC"))
    {
        kind.container = form == "AIFF" ? "AIFF" : "AIFF-C";
        readAiff (in, fileSize, kind);
    }
    else if (head == "fLaC")
    {
        kind.container = "FLAC";
    }
    else if (head == "OggS")
    {
        kind.container = "Ogg";
    }
    return kind;
}

juce::Result openInputFile (const juce::File& file, juce::AudioFormatManager& formats, InputFile& input)
{
    const auto path = file.getFullPathName();
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return juce::Result::fail ("input file not found: " + path);
    if (S_ISDIR (info.st_mode))
        return juce::Result::fail ("input is a directory, not an audio file: " + path);
    // The formats seek back and forth in their input; a stream can only be read once.
    if (! S_ISREG (info.st_mode))
        return juce::Result::fail ("input is not a regular file (a pipe, FIFO or device): " + path
                                   + "; reading audio from a stream is not supported, give a file");
    if (! file.hasReadAccess())
        return juce::Result::fail ("cannot read input file (permission denied): " + path);

    input.kind = identifyFile (file);
    if (! input.kind.decodable)
        return juce::Result::fail (path + " is " + input.kind.describe() + ": not supported (kem19-render reads PCM, "
                                   "32-bit float, FLAC and Ogg Vorbis)");

    // By content: every format has a go, whatever the file is called.
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
        return juce::Result::fail ("cannot read input file " + path + ": " + stream->getStatus().getErrorMessage());
    // Read ahead in large pieces: the readers ask for a few kilobytes at a time.
    input.reader.reset (formats.createReaderFor (std::make_unique<juce::BufferedInputStream> (stream.release(), 1 << 20, true)));

    if (input.reader == nullptr)
        return juce::Result::fail (input.kind.container.isEmpty()
                                       ? "cannot read " + path + ": not an audio file in a format kem19-render decodes "
                                         "(WAV, AIFF, FLAC, Ogg Vorbis)"
                                       : "cannot read " + path + ": " + input.kind.describe() + ", but not one that decodes");

    const auto& reader = *input.reader;
    if (reader.numChannels != 1 && reader.numChannels != 2)
        return juce::Result::fail (path + " has "
                                   + juce::String (input.kind.channels > 0 ? input.kind.channels : (int) reader.numChannels)
                                   + " channels; kem19 processes mono or stereo only");
    if (! (reader.sampleRate > 0.0))
        return juce::Result::fail (path + " has no valid sample rate");

    input.claimedFrames = juce::jmax ((juce::int64) 0, reader.lengthInSamples);
    input.frames = input.claimedFrames;
    if (input.kind.framesPresent >= 0)
        input.frames = juce::jmin (input.frames, input.kind.framesPresent);
    else if (input.kind.container == "FLAC")
        input.frames = flacFramesPresent (file, input.frames);

    if (input.kind.container == "FLAC")
        input.commentsNotRead = flacComments (file);
    else if (input.kind.container == "Ogg")
        input.commentsNotRead = oggCommentsNotRead (file);
    return juce::Result::ok();
}

juce::String describeTruncation (const InputFile& input)
{
    const auto rate = input.reader->sampleRate;
    return "input is truncated: header says " + seconds (input.claimedFrames, rate) + ", file holds "
         + seconds (input.frames, rate) + "; rendered " + seconds (input.frames, rate);
}
} // namespace kem19render
