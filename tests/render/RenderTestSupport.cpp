/*
 * Supports the render tests. It runs the render binary as a child process through posix_spawn,
 * with stdin on /dev/null and stdout and stderr going to temporary files or a pipe, and returns
 * its exit code and output. It also keeps a killable background run whose open descriptors can be
 * read from /proc, and provides self-deleting scratch directories. Audio files are written through
 * JUCE and read back through libsndfile, and the processor can be rendered in-process block by
 * block. The last helpers hand-build WAV and AIFF bytes, state blobs and preset XML.
 */
#include "RenderTestSupport.h"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of the environment list to the program; environmentWith walks it up
// to its null terminator.
extern char** environ;

namespace rendertest
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Deleting right after reading means each runTool call leaves neither of its temporary files
// behind.
std::string readAndDelete (const juce::File& file)
{
    // Bytes as written: an output on stdout may be binary.
    auto text = fileContents (file);
    file.deleteFile();
    return text;
}

// The pointers point into the strings' own buffers, and a trailing nullptr is added as argv and
// envp require. The strings vector must outlive the result and must not grow or shrink meanwhile.
std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back (s.data());
    pointers.push_back (nullptr);
    return pointers;
}

// The child gets a copy of this process's environment, with each extra "NAME=value" entry appended
// after the inherited ones.
std::vector<std::string> environmentWith (const std::vector<std::string>& extra)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back (*e);
    environment.insert (environment.end(), extra.begin(), extra.end());
    return environment;
}

// Any launcher entries come first, so argv[0] is the launcher rather than the binary. posix_spawn
// (not posix_spawnp) uses that first entry as a path without searching PATH. The result is -1 if
// spawning fails.
pid_t spawnTool (const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
                 posix_spawn_file_actions_t& actions, const std::vector<std::string>& launcher = {})
{
    auto argv = launcher;
    argv.push_back (KEM19_RENDER_BINARY);
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    auto environment = environmentWith (extraEnvironment);
    auto argvPointers = pointersTo (argv);
    auto environmentPointers = pointersTo (environment);

    pid_t pid = 0;
    if (posix_spawn (&pid, argvPointers[0], &actions, nullptr, argvPointers.data(), environmentPointers.data()) != 0)
        return -1;
    return pid;
}

// The result is -1 for an invalid pid or a failed wait, and 128 plus the signal number for a child
// killed by a signal. For example, SIGKILL (9) gives 137.
int waitForExit (pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid (pid, &status, 0) != pid)
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}
} // namespace

// Each call creates its own pair of temporary files, so concurrent runs never share capture files.
ToolRun runTool (const std::vector<std::string>& arguments, const ToolOptions& options)
{
    const auto outFile = juce::File::createTempFile (".kem19-render-test-stdout");
    const auto errFile = juce::File::createTempFile (".kem19-render-test-stderr");
    const auto outPath = outFile.getFullPathName().toStdString();
    const auto errPath = errFile.getFullPathName().toStdString();

    // stdin from /dev/null, stdout to a file or a pipe, stderr to a file: not a terminal, as in CI.
    int pipeEnds[2] = { -1, -1 };
    if (options.stdoutToPipe && ::pipe (pipeEnds) != 0)
        return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.stdoutToPipe)
    {
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 1);
        // The child closes its copy of the read end, so the only reader left is the parent.
        posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);
    }
    else if (options.stdoutLog)
    {
        // The file is seeded with the log and the child opens it for appending, so the tool's
        // output lands after the seeded bytes instead of replacing them.
        outFile.replaceWithData (options.stdoutLog->data(), options.stdoutLog->size());
        posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_APPEND, 0);
    }
    else
    {
        posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    ToolRun run;
    const auto pid = spawnTool (arguments, options.environment, actions, options.launcher);
    posix_spawn_file_actions_destroy (&actions);
    // The callback sees the live pid before any reading or waiting, while the child may still be
    // running.
    if (options.whileRunning && pid > 0)
        options.whileRunning (pid);

    if (options.stdoutToPipe)
    {
        ::close (pipeEnds[1]);
        char chunk[4096];
        // The loop stops at end of file (0) or on error (-1). Draining before waiting keeps a
        // child with more output than the pipe holds from blocking forever.
        for (ssize_t got; (got = ::read (pipeEnds[0], chunk, sizeof (chunk))) > 0;)
            run.out.append (chunk, (size_t) got);
        ::close (pipeEnds[0]);
    }
    // The exit code is collected only after the pipe is drained, so the child has finished
    // writing.
    run.exitCode = waitForExit (pid);

    // The stdout file is read and deleted even in pipe mode, where it stays as createTempFile left
    // it, so it never lingers.
    const auto captured = readAndDelete (outFile);
    if (! options.stdoutToPipe)
        run.out = captured;
    run.err = readAndDelete (errFile);
    return run;
}

// All three standard streams go to /dev/null, so nothing is captured. A failed spawn leaves pid at
// -1.
BackgroundRun::BackgroundRun (const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid = spawnTool (arguments, environment, actions);
    posix_spawn_file_actions_destroy (&actions);
}

BackgroundRun::~BackgroundRun()
{
    kill();
}

// The child is reaped after SIGKILL so it does not remain a zombie. Resetting pid makes a second
// call, such as the destructor after an explicit kill, do nothing.
void BackgroundRun::kill()
{
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        waitForExit (pid);
        pid = -1;
    }
}

// The listing holds the target of every descriptor link under /proc/<pid>/fd, including the three
// /dev/null streams opened at spawn.
juce::StringArray BackgroundRun::openFiles() const
{
    juce::StringArray targets;
    for (const auto& entry : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFiles, false))
        targets.add (entry.getLinkedTarget().getFullPathName());
    return targets;
}

// A final line without a newline still counts: "a\nb" and "a\nb\n" both give 2, and "" gives 0.
int countLines (const std::string& text)
{
    int lines = 0;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    if (! text.empty() && text.back() != '\n')
        ++lines;
    return lines;
}

namespace
{
// mkdtemp picks and creates in one step: tests running in parallel cannot share a directory.
juce::File makeUniqueDirectory()
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("kem19-render-test-XXXXXX").getFullPathName().toStdString();
    // On failure the result is a default File rather than the pattern path.
    return ::mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
}
} // namespace

ScratchDirectory::ScratchDirectory() : directory (makeUniqueDirectory()) {}

// Deletes the directory and everything the test left in it.
ScratchDirectory::~ScratchDirectory()
{
    directory.deleteRecursively();
}

juce::StringArray ScratchDirectory::listing() const
{
    juce::StringArray names;
    // Hidden files included: that is where a leftover temporary file would show.
    for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    // The sort is case-sensitive, so the listing's order is fixed and can be compared directly.
    names.sort (false);
    return names;
}

juce::AudioBuffer<float> makeTestSignal (int channels, double sampleRate, double seconds)
{
    const int frames = (int) std::lround (sampleRate * seconds);
    juce::AudioBuffer<float> buffer (channels, frames);
    juce::Random noise (1234);
    const double tones[] = { 41.0, 55.0, 88.0, 130.0, 440.0, 3000.0 };

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);
        for (int i = 0; i < frames; ++i)
        {
            double value = 0.02 * (noise.nextDouble() * 2.0 - 1.0);
            for (double hz : tones)
                value += 0.07 * std::sin (twoPi * hz * i / sampleRate + ch * 0.7 + hz * 0.001);
            samples[i] = (float) value;
        }
    }
    return buffer;
}

// Every channel gets the same phase, so the channels are identical.
juce::AudioBuffer<float> makeSine (int channels, double sampleRate, double seconds, double hz, float amplitude)
{
    const int frames = (int) std::lround (sampleRate * seconds);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (twoPi * hz * i / sampleRate));
    return buffer;
}

// The format is chosen by file extension and failures throw. The file is deleted first because a
// JUCE FileOutputStream appends to an existing file.
void writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitsPerSample,
                     const juce::StringPairArray& metadata)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    if (format == nullptr)
        throw std::runtime_error ("no format for " + file.getFullPathName().toStdString());

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bitsPerSample, metadata, 0));
    if (writer == nullptr)
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
    // Ownership passes to the writer only once it exists; if creation failed, the unique_ptr still
    // frees the stream. The writer flushes and closes when it goes out of scope.
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

juce::StringPairArray readMetadata (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader != nullptr ? reader->metadataValues : juce::StringPairArray();
}

// Reading goes through libsndfile rather than JUCE, so files the tool wrote are checked by a
// separate decoder. bitsPerSample and floatingPoint keep their defaults for subtypes not listed,
// such as compressed ones.
std::optional<AudioFileContents> readAudioFile (const juce::File& file)
{
    SF_INFO info {};
    auto* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sound == nullptr)
        return std::nullopt;

    AudioFileContents contents;
    contents.sampleRate = info.samplerate;
    contents.format = info.format;
    switch (info.format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: contents.bitsPerSample = 8; break;
        case SF_FORMAT_PCM_16: contents.bitsPerSample = 16; break;
        case SF_FORMAT_PCM_24: contents.bitsPerSample = 24; break;
        case SF_FORMAT_PCM_32: contents.bitsPerSample = 32; break;
        case SF_FORMAT_FLOAT: contents.bitsPerSample = 32; contents.floatingPoint = true; break;
        case SF_FORMAT_DOUBLE: contents.bitsPerSample = 64; contents.floatingPoint = true; break;
        default: break;
    }

    // Read to the end, whatever the header says the length is (Ogg does not say).
    std::vector<float> interleaved;
    std::vector<float> chunk ((size_t) 65536 * (size_t) info.channels);
    for (sf_count_t got; (got = sf_readf_float (sound, chunk.data(), 65536)) > 0;)
        interleaved.insert (interleaved.end(), chunk.begin(), chunk.begin() + got * info.channels);
    sf_close (sound);

    // Frames are counted from the samples actually decoded, not from the header.
    const int frames = (int) (interleaved.size() / (size_t) info.channels);
    contents.buffer.setSize (info.channels, frames);
    for (int ch = 0; ch < info.channels; ++ch)
        for (int i = 0; i < frames; ++i)
            contents.buffer.setSample (ch, i, interleaved[(size_t) i * (size_t) info.channels + (size_t) ch]);
    return contents;
}

// format is a libsndfile major type combined with a subtype, and the sample rate is truncated to
// an int. The result is true only if every frame was written and the file closed cleanly.
bool writeSoundFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int format)
{
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = buffer.getNumChannels();
    info.format = format;
    file.deleteFile();
    auto* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (sound == nullptr)
        return false;
    // With clipping on, float values beyond ±1 are clamped when converted to integer formats
    // rather than wrapping.
    sf_command (sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<float> interleaved ((size_t) buffer.getNumSamples() * (size_t) info.channels);
    for (int ch = 0; ch < info.channels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            interleaved[(size_t) i * (size_t) info.channels + (size_t) ch] = buffer.getSample (ch, i);
    const bool written = sf_writef_float (sound, interleaved.data(), buffer.getNumSamples()) == buffer.getNumSamples();
    return sf_close (sound) == 0 && written;
}

// Values given in plain units are mapped to 0..1 through each parameter's range. Unset values keep
// the processor's defaults, and bypass is only ever switched on here, never off.
void applySettings (TessalyAudioProcessor& processor, const Settings& settings)
{
    auto set = [&processor] (const char* id, std::optional<float> value) {
        if (value)
            processor.parameters.getParameter (id)->setValueNotifyingHost (
                processor.parameters.getParameterRange (id).convertTo0to1 (*value));
    };
    set (ParamIDs::frequency, settings.frequencyHz);
    set (ParamIDs::boost, settings.boostDb);
    set (ParamIDs::output, settings.outputDb);
    if (settings.bypass)
        processor.parameters.getParameter (ParamIDs::bypass)->setValueNotifyingHost (1.0f);
}

// Each call uses a fresh processor, so no filter state carries over between renders. One channel
// selects mono and anything else stereo.
juce::AudioBuffer<float> renderInProcess (const juce::AudioBuffer<float>& input, double sampleRate,
                                          const Settings& settings, int blockSize)
{
    TessalyAudioProcessor processor;
    applySettings (processor, settings);

    const auto set = input.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    // The last block may be shorter than the others: 1000 frames with a block size of 512 run as
    // 512 and then 488. Copying into a block of exactly that length means processBlock sees only
    // real samples.
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int frames = juce::jmin (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (input.getNumChannels(), frames);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, output, ch, start, frames);
        processor.processBlock (block, midi);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            output.copyFrom (ch, start, block, ch, 0, frames);
    }
    processor.releaseResources();
    return output;
}

// memcmp compares bits, so an identical NaN matches itself while -0 and +0 differ; this is
// stricter than comparing with ==.
bool samplesIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

double rmsOf (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);
    return std::sqrt (sum / length);
}

juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

std::string fileContents (const juce::File& file)
{
    const auto bytes = fileBytes (file);
    return bytes.isEmpty() ? std::string() : std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

// The first line goes into header. Every later line becomes a row, read as a number, one separator
// character and a number.
std::vector<std::pair<double, double>> readResponseCsv (const juce::File& file, std::string& header)
{
    std::ifstream in (file.getFullPathName().toStdString());
    std::getline (in, header);
    std::vector<std::pair<double, double>> rows;
    std::string line;
    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        double f = 0, g = 0;
        char comma = 0;
        fields >> f >> comma >> g;
        rows.emplace_back (f, g);
    }
    return rows;
}
// The header is a canonical 44-byte RIFF header with a 16-byte fmt chunk, followed by zeroed data.
// The tag, channel count and bit depth are written as given, with no checks. For example, 2
// channels at 16 bits for 10 frames gives blockAlign 4, a dataSize of 40 and a RIFF size of 76.
juce::MemoryBlock waveBytes (int formatTag, int channels, int bitsPerSample, int frames, int sampleRate)
{
    const int blockAlign = channels * bitsPerSample / 8;
    const int dataSize = blockAlign * frames;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (4 + 8 + 16 + 8 + dataSize);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) formatTag);
    out.writeShort ((short) channels);
    out.writeInt (sampleRate);
    out.writeInt ((int) ((juce::uint32) sampleRate * (juce::uint32) blockAlign)); // wraps, as the 32-bit field does
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bitsPerSample);
    out.write ("data", 4);
    out.writeInt (dataSize);
    out.writeRepeatedByte (0, (size_t) dataSize);
    return out.getMemoryBlock();
}
// The file is 16-bit stereo AIFF whose COMM frame count comes from claimedSeconds. Without
// framesHeld there is no SSND chunk at all. With it, SSND holds that many frames of 0x1000
// samples; for example, a claim of 1 second with 10 frames says 48000 frames but carries 40 bytes.
std::string aiffBytes (double claimedSeconds, std::optional<int> framesHeld)
{
    juce::MemoryOutputStream out;
    auto bigEndian32 = [&out] (juce::uint32 v) { out.writeIntBigEndian ((int) v); };
    const juce::uint32 soundBytes = framesHeld ? 8u + 4u * (juce::uint32) *framesHeld : 0u;
    out.write ("FORM", 4);
    // The FORM size is 4 for the type, 26 for COMM (its 8-byte header plus 18 bytes), and the SSND
    // chunk with its header when present.
    bigEndian32 (4 + 26 + (framesHeld ? 8 + soundBytes : 0));
    out.write ("AIFFCOMM", 8);
    bigEndian32 (18);
    out.writeShortBigEndian (2);
    bigEndian32 ((juce::uint32) std::lround (claimedSeconds * 48000.0));
    out.writeShortBigEndian (16);
    // 48000 as an 80-bit extended float.
    const unsigned char rate[10] { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
    out.write (rate, sizeof (rate));
    if (framesHeld)
    {
        out.write ("SSND", 4);
        // What the chunk claims, not what it holds.
        bigEndian32 (8 + (juce::uint32) std::lround (claimedSeconds * 48000.0) * 4);
        bigEndian32 (0);
        bigEndian32 (0);
        for (int i = 0; i < *framesHeld * 2; ++i)
            out.writeShortBigEndian (0x1000);
    }
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

// MemoryOutputStream writes the ints little-endian, and the length counts the terminating NUL.
juce::MemoryBlock stateBlob (const std::string& document)
{
    juce::MemoryOutputStream blob;
    blob.writeInt (0x21324356); // the framework's header, then the length and the text with its NUL
    blob.writeInt ((int) document.size() + 1);
    blob.write (document.data(), document.size() + 1);
    return blob.getMemoryBlock();
}

// The four defaults are overridden by values, and unknown ids are added too. A nullopt drops that
// PARAM element entirely. std::map orders the elements alphabetically by id.
std::string presetText (const std::map<std::string, std::optional<std::string>>& values)
{
    std::map<std::string, std::optional<std::string>> parameters {
        { "boostDb", "0.0" }, { "bypass", "0.0" }, { "frequencyHz", "60.0" }, { "outputDb", "0.0" }
    };
    for (const auto& [id, value] : values)
        parameters[id] = value;

    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<DunmerePrototypeState>\n";
    for (const auto& [id, value] : parameters)
        if (value)
            text += "  <PARAM id=\"" + id + "\" value=\"" + *value + "\"/>\n";
    return text + "</DunmerePrototypeState>\n";
}
} // namespace rendertest
