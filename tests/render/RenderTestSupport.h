#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <map>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

namespace rendertest
{
// One run of the kem19-render binary, stdout and stderr captured separately.
struct ToolRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct ToolOptions
{
    bool stdoutToPipe = false;            // else a regular file
    std::optional<std::string> stdoutLog; // stdout a file already holding this, opened for appending (">>")
    std::vector<std::string> environment; // "NAME=value" added to this process's
    std::vector<std::string> launcher;    // a command the tool runs under: setpriv, prlimit
    std::function<void (pid_t)> whileRunning; // called once the tool is started, before it is waited for
};

ToolRun runTool (const std::vector<std::string>& arguments, const ToolOptions& options = {});

// A run left going in the background, output discarded, killed (SIGKILL) at the latest when destroyed.
class BackgroundRun
{
public:
    BackgroundRun (const std::vector<std::string>& arguments, const std::vector<std::string>& environment);
    ~BackgroundRun();

    void kill();
    juce::StringArray openFiles() const; // what its descriptors point at

private:
    pid_t pid = -1;
};

int countLines (const std::string& text);

// A fresh directory under the system temp dir, removed with everything in it.
class ScratchDirectory
{
public:
    ScratchDirectory();
    ~ScratchDirectory();

    juce::File file (const juce::String& name) const { return directory.getChildFile (name); }
    std::string path (const juce::String& name) const { return file (name).getFullPathName().toStdString(); }
    std::string directoryPath() const { return directory.getFullPathName().toStdString(); }
    juce::StringArray listing() const; // file names, sorted

private:
    juce::File directory;
};

// Deterministic test material: a sum of sines plus a little seeded noise.
juce::AudioBuffer<float> makeTestSignal (int channels, double sampleRate, double seconds);
juce::AudioBuffer<float> makeSine (int channels, double sampleRate, double seconds, double hz, float amplitude);

// Writes with JUCE's writer for the file's extension (.wav 32 bits = float), with the metadata given.
void writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitsPerSample,
                     const juce::StringPairArray& metadata = {});

// What JUCE's reader for the file reports besides the samples.
juce::StringPairArray readMetadata (const juce::File& file);

// What libsndfile reads from a file: every frame it holds, and its format.
struct AudioFileContents
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    int bitsPerSample = 0; // 0 for encodings without a plain sample width
    bool floatingPoint = false;
    int format = 0; // libsndfile's major | subtype
};
std::optional<AudioFileContents> readAudioFile (const juce::File& file);

// Writes with libsndfile, in any format it writes (major | subtype); false where it does not.
bool writeSoundFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int format);

// The settings as the tool's options give them; unset ones stay at the plug-in's defaults.
struct Settings
{
    std::optional<float> frequencyHz, boostDb, outputDb;
    bool bypass = false;
};

// Sets a processor's parameters the way a host does.
void applySettings (TessalyAudioProcessor& processor, const Settings& settings);

// What the processor makes of `input` in this process, in blocks as a host calls it.
juce::AudioBuffer<float> renderInProcess (const juce::AudioBuffer<float>& input, double sampleRate,
                                          const Settings& settings, int blockSize = 512);

bool samplesIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

// RMS of one channel over [start, start + length).
double rmsOf (const juce::AudioBuffer<float>& buffer, int channel, int start, int length);

juce::MemoryBlock fileBytes (const juce::File& file);
std::string fileContents (const juce::File& file); // the same bytes as a string, empty when unreadable

// A response CSV's header and its (frequency, gain) rows, in file order.
std::vector<std::pair<double, double>> readResponseCsv (const juce::File& file, std::string& header);

// A WAV file built byte by byte, for encodings JUCE cannot write: a plain fmt
// chunk with this format tag, then `frames` frames of silence.
juce::MemoryBlock waveBytes (int formatTag, int channels, int bitsPerSample, int frames, int sampleRate = 48000);
// A 48 kHz stereo 16-bit AIFF whose header claims `claimedSeconds`, holding
// `framesHeld` frames of sound data, or cut off before its sound data chunk.
std::string aiffBytes (double claimedSeconds, std::optional<int> framesHeld);
// A saved-state blob around `document`, framed as the plug-in frames the ones it writes.
juce::MemoryBlock stateBlob (const std::string& document);

// A saved-state document as the plug-in writes one: every parameter at its default
// unless `values` gives its text; a parameter given as std::nullopt is left out.
std::string presetText (const std::map<std::string, std::optional<std::string>>& values = {});
// A table of cases, each run in a scratch directory of its own.
template <typename Case>
class ScratchTable : public testing::TestWithParam<Case>
{
protected:
    ScratchDirectory scratch;
};

// Names each instance of a table after its case's `name`.
inline const auto caseName = [] (const auto& info) { return std::string (info.param.name); };
} // namespace rendertest
