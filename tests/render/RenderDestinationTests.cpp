// Where outputs go: whatever a name stands for (a symbolic link, a device, a
// FIFO, standard output, a file with its own permissions) is written as the
// user meant, never replaced by a plain file; a killed run leaves nothing.

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace rendertest;

namespace
{
constexpr double rate = 48000.0;
const char* const namedTemporaryEnvironment = "KEM19_RENDER_NAMED_TEMPORARY=1";

struct stat statOf (const juce::File& file, bool followLinks = true)
{
    struct stat info {};
    const auto path = file.getFullPathName().toStdString();
    if ((followLinks ? ::stat (path.c_str(), &info) : ::lstat (path.c_str(), &info)) != 0)
        std::memset (&info, 0, sizeof (info));
    return info;
}

juce::String linkTarget (const juce::File& file)
{
    char target[4096];
    const auto length = ::readlink (file.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
    return length < 0 ? juce::String() : juce::String (juce::CharPointer_UTF8 (target), (size_t) length);
}

void makeLink (const juce::File& link, const juce::String& target)
{
    ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
}

bool isRoot()
{
    return ::geteuid() == 0;
}

mode_t currentUmask()
{
    const auto mask = ::umask (0);
    ::umask (mask);
    return mask;
}

bool restoresBoost (const std::string& blob, float boostDb)
{
    TessalyAudioProcessor processor;
    processor.setStateInformation (blob.data(), (int) blob.size());
    return processor.parameters.getRawParameterValue (ParamIDs::boost)->load() == boostDb;
}

// Every name left in the scratch tree, hidden ones too, so no temporary file can hide in a subfolder.
std::string leftovers (const ScratchDirectory& scratch)
{
    namespace fs = std::filesystem;
    const fs::path root (scratch.file ("x").getParentDirectory().getFullPathName().toStdString());
    juce::StringArray names;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator (root, error))
        names.add (entry.path().lexically_relative (root).string());
    names.sort (false);
    return names.joinIntoString (" ").toStdString();
}

struct DestinationCase
{
    const char* name;
    std::vector<std::string> arguments; // "{dir}/" is replaced by the scratch directory
    void (*prepare) (const ScratchDirectory&);
    void (*verify) (const ScratchDirectory&, const ToolRun&, const juce::AudioBuffer<float>& input);
    std::string expectedTree;           // what the scratch tree holds afterwards
    bool stdoutToPipe = false;
    bool namedTemporary = false;        // as on a file system without anonymous files
};

void expectAudioIn (const juce::File& file, const juce::AudioBuffer<float>& input)
{
    const auto contents = readAudioFile (file);
    ASSERT_TRUE (contents.has_value()) << file.getFullPathName();
    // At the defaults the processor hands every sample back unchanged.
    EXPECT_TRUE (samplesIdentical (contents->buffer, input));
}

void prepareNothing (const ScratchDirectory&) {}

void prepareExistingWithModeAndOwner (const ScratchDirectory& scratch)
{
    scratch.file ("out.wav").replaceWithText ("an older render");
    ASSERT_EQ (::chmod (scratch.path ("out.wav").c_str(), 0640), 0);
    if (isRoot())
    {
        ASSERT_EQ (::chown (scratch.path ("out.wav").c_str(), 65534, 65534), 0);
    }
}

void verifyModeAndOwnerKept (const ScratchDirectory& scratch, const ToolRun&, const juce::AudioBuffer<float>& input)
{
    const auto info = statOf (scratch.file ("out.wav"));
    EXPECT_EQ (info.st_mode & 07777, 0640u);
    if (isRoot())
    {
        EXPECT_EQ (info.st_uid, 65534u);
        EXPECT_EQ (info.st_gid, 65534u);
    }
    expectAudioIn (scratch.file ("out.wav"), input);
}

const DestinationCase destinationCases[] = {
    { "symlink_output_writes_its_target",
      { "{dir}/in.wav", "{dir}/out.wav" },
      [] (const ScratchDirectory& s) {
          s.file ("real").createDirectory();
          s.file ("real/target.wav").replaceWithText ("an older render");
          makeLink (s.file ("out.wav"), "real/target.wav");
      },
      [] (const ScratchDirectory& s, const ToolRun&, const juce::AudioBuffer<float>& input) {
          EXPECT_EQ (linkTarget (s.file ("out.wav")), "real/target.wav");
          expectAudioIn (s.file ("real/target.wav"), input);
      },
      "in.wav out.wav real real/target.wav" },

    { "dangling_symlink_creates_its_target",
      { "{dir}/in.wav", "{dir}/out.wav" },
      [] (const ScratchDirectory& s) {
          s.file ("real").createDirectory();
          makeLink (s.file ("out.wav"), s.path ("real/new.wav"));
      },
      [] (const ScratchDirectory& s, const ToolRun&, const juce::AudioBuffer<float>& input) {
          EXPECT_TRUE (S_ISLNK (statOf (s.file ("out.wav"), false).st_mode));
          expectAudioIn (s.file ("real/new.wav"), input);
      },
      "in.wav out.wav real real/new.wav" },

    { "state_through_a_chain_of_links",
      { "--boost", "3", "--save-state", "{dir}/a.kem19" },
      [] (const ScratchDirectory& s) {
          s.file ("real").createDirectory();
          s.file ("real/c.kem19").replaceWithText ("older settings");
          makeLink (s.file ("b.kem19"), "real/c.kem19");
          makeLink (s.file ("a.kem19"), "b.kem19");
      },
      [] (const ScratchDirectory& s, const ToolRun&, const juce::AudioBuffer<float>&) {
          EXPECT_EQ (linkTarget (s.file ("a.kem19")), "b.kem19");
          EXPECT_EQ (linkTarget (s.file ("b.kem19")), "real/c.kem19");
          EXPECT_TRUE (restoresBoost (fileContents (s.file ("real/c.kem19")), 3.0f));
      },
      "a.kem19 b.kem19 in.wav real real/c.kem19" },

    { "existing_file_keeps_mode_and_owner",
      { "{dir}/in.wav", "{dir}/out.wav" },
      prepareExistingWithModeAndOwner, verifyModeAndOwnerKept,
      "in.wav out.wav" },

    { "named_temporary_keeps_mode_and_owner_and_leaves_nothing",
      { "{dir}/in.wav", "{dir}/out.wav" },
      prepareExistingWithModeAndOwner, verifyModeAndOwnerKept,
      "in.wav out.wav", false, true },

    { "new_file_follows_the_umask",
      { "{dir}/in.wav", "{dir}/out.wav" },
      prepareNothing,
      [] (const ScratchDirectory& s, const ToolRun&, const juce::AudioBuffer<float>&) {
          EXPECT_EQ (statOf (s.file ("out.wav")).st_mode & 07777, 0666u & ~currentUmask());
      },
      "in.wav out.wav" },

    { "audio_through_a_link_to_dev_null",
      { "{dir}/in.wav", "{dir}/out.wav" },
      [] (const ScratchDirectory& s) { makeLink (s.file ("out.wav"), "/dev/null"); },
      [] (const ScratchDirectory& s, const ToolRun&, const juce::AudioBuffer<float>&) {
          EXPECT_EQ (linkTarget (s.file ("out.wav")), "/dev/null");
          EXPECT_TRUE (S_ISCHR (statOf (juce::File ("/dev/null")).st_mode));
      },
      "in.wav out.wav" },

    { "every_other_output_into_dev_null",
      { "--save-state", "/dev/null", "--response-csv", "/dev/null", "--response", "/dev/null" },
      prepareNothing,
      [] (const ScratchDirectory&, const ToolRun&, const juce::AudioBuffer<float>&) {
          EXPECT_TRUE (S_ISCHR (statOf (juce::File ("/dev/null")).st_mode));
      },
      "in.wav" },

    { "state_dash_into_a_pipe",
      { "--boost", "4", "--save-state", "-" },
      prepareNothing,
      [] (const ScratchDirectory&, const ToolRun& run, const juce::AudioBuffer<float>&) {
          EXPECT_TRUE (restoresBoost (run.out, 4.0f));
          EXPECT_NE (run.err.find ("kem19-render: wrote"), std::string::npos) << run.err; // reports move to stderr
      },
      "in.wav", true },

    { "csv_dash_into_a_file",
      { "--response-csv", "-" },
      prepareNothing,
      [] (const ScratchDirectory&, const ToolRun& run, const juce::AudioBuffer<float>&) {
          EXPECT_EQ (run.out.rfind ("frequency_hz,gain_db\n", 0), 0u) << run.out.substr (0, 80);
          EXPECT_GT (countLines (run.out), 400);
      },
      "in.wav" },

    { "png_dev_stdout_into_a_pipe",
      { "--response", "/dev/stdout" },
      prepareNothing,
      [] (const ScratchDirectory&, const ToolRun& run, const juce::AudioBuffer<float>&) {
          auto image = juce::ImageFileFormat::loadFrom (run.out.data(), run.out.size());
          EXPECT_TRUE (image.isValid());
      },
      "in.wav", true },
};

void PrintTo (const DestinationCase& destinationCase, std::ostream* os)
{
    *os << destinationCase.name;
}

class RenderDestinations : public ScratchTable<DestinationCase>
{
protected:
    juce::AudioBuffer<float> input = makeTestSignal (2, rate, 0.25);

    void SetUp() override { writeAudioFile (scratch.file ("in.wav"), input, rate, 32); }

    std::vector<std::string> expandArguments() const
    {
        const auto dir = scratch.file ("x").getParentDirectory().getFullPathName();
        std::vector<std::string> arguments;
        for (const auto& argument : GetParam().arguments)
            arguments.push_back (juce::String (argument).replace ("{dir}", dir).toStdString());
        return arguments;
    }
};

TEST_P (RenderDestinations, AreWrittenAsTheNameMeans)
{
    const auto& destination = GetParam();
    destination.prepare (scratch);

    ToolOptions options;
    options.stdoutToPipe = destination.stdoutToPipe;
    if (destination.namedTemporary)
        options.environment.push_back (namedTemporaryEnvironment);

    const auto run = runTool (expandArguments(), options);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    destination.verify (scratch, run, input);
    EXPECT_EQ (leftovers (scratch), destination.expectedTree); // no temporary file anywhere
}

INSTANTIATE_TEST_SUITE_P (Table, RenderDestinations, testing::ValuesIn (destinationCases), caseName);

//==============================================================================
class RenderSpecialDestination : public testing::Test
{
protected:
    ScratchDirectory scratch;
};

// A FIFO cannot seek, yet the WAV that comes out of it has its true length.
TEST_F (RenderSpecialDestination, FifoReceivesACompleteWave)
{
    const auto input = makeTestSignal (2, rate, 0.5);
    writeAudioFile (scratch.file ("in.wav"), input, rate, 32);
    ASSERT_EQ (::mkfifo (scratch.path ("out.wav").c_str(), 0644), 0);

    juce::MemoryBlock received;
    std::thread reader ([&] {
        juce::FileInputStream fifo (scratch.file ("out.wav"));
        fifo.readIntoMemoryBlock (received);
    });
    const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav") });
    reader.join();

    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (S_ISFIFO (statOf (scratch.file ("out.wav")).st_mode));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> decoded (
        wav.createReaderFor (new juce::MemoryInputStream (received, false), true));
    ASSERT_NE (decoded, nullptr);
    juce::AudioBuffer<float> output (2, (int) decoded->lengthInSamples);
    decoded->read (&output, 0, output.getNumSamples(), 0, true, true);
    EXPECT_TRUE (samplesIdentical (output, input));
}

// Long enough to be caught in the middle: a minute of audio, processed a frame at a time.
class RenderKilled : public testing::Test
{
protected:
    ScratchDirectory scratch;

    void SetUp() override { writeAudioFile (scratch.file ("in.wav"), makeTestSignal (2, rate, 60.0), rate, 16); }

    std::vector<std::string> slowRender() const
    {
        return { scratch.path ("in.wav"), scratch.path ("out.wav"), "--block-size", "1", "--boost", "5" };
    }

    template <typename Condition>
    static bool waitFor (Condition condition)
    {
        for (int i = 0; i < 5000; ++i, std::this_thread::sleep_for (std::chrono::milliseconds (1)))
            if (condition())
                return true;
        return false;
    }
};

TEST_F (RenderKilled, MidRenderLeavesNothing)
{
    BackgroundRun render (slowRender(), {});
    const auto directory = scratch.file ("x").getParentDirectory().getFullPathName();
    // The output being written is open, and has no name in the directory.
    ASSERT_TRUE (waitFor ([&] { return render.openFiles().joinIntoString ("\n").contains (directory + "/#"); }))
        << render.openFiles().joinIntoString (", ");
    render.kill();
    EXPECT_EQ (leftovers (scratch), "in.wav");
}

// The next run clears it, whether it can write unnamed files or not.
TEST_F (RenderKilled, WithNamedTemporariesTheNextRunClearsTheLeftover)
{
    BackgroundRun render (slowRender(), { namedTemporaryEnvironment });
    const auto temporary = [&] { return juce::String (leftovers (scratch)).startsWith (".out.wav.kem19-render-"); };
    ASSERT_TRUE (waitFor (temporary)) << leftovers (scratch);
    render.kill();
    ASSERT_TRUE (temporary()) << leftovers (scratch);

    for (const bool named : { false, true })
    {
        if (named)
        {
            // Leave another, as a killed run would have.
            scratch.file (".out.wav.kem19-render-999999999-1.tmp").replaceWithText ("half a render");
        }
        const auto next = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav") },
                                   { false, named ? std::vector<std::string> { namedTemporaryEnvironment } : std::vector<std::string>() });
        ASSERT_EQ (next.exitCode, 0) << next.err;
        EXPECT_EQ (leftovers (scratch), "in.wav out.wav") << (named ? "named" : "unnamed");
    }
}
} // namespace
