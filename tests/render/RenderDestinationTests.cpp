// Where outputs go: whatever a name stands for (a symbolic link, a device, a
// FIFO, standard output, a file with its own permissions) is written as the
// user meant, never replaced by a plain file; a killed run leaves nothing.

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Every name left in the scratch tree, hidden ones too, so no temporary file can
// hide in a subfolder; names as bytes, whatever their encoding.
std::string leftovers (const ScratchDirectory& scratch)
{
    namespace fs = std::filesystem;
    const fs::path root (scratch.file ("x").getParentDirectory().getFullPathName().toStdString());
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator (root, error))
        names.push_back (entry.path().lexically_relative (root).string());
    std::sort (names.begin(), names.end());
    std::string joined;
    for (const auto& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

std::string replaceAll (std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
    return text;
}

// A name of 234 bytes: its hidden temporary, with a prefix and a suffix, would pass 255.
const std::string longName = std::string (230, 'a') + ".wav";
const std::string latin1Name = "caf\xe9.wav";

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

void prepareLongNamedRender (const ScratchDirectory& scratch)
{
    scratch.file (longName).replaceWithText ("an older render");
}

void verifyLongNamedRender (const ScratchDirectory& scratch, const ToolRun&, const juce::AudioBuffer<float>& input)
{
    expectAudioIn (scratch.file (longName), input);
}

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

    { "long_name_replaced", { "{dir}/in.wav", "{dir}/" + longName }, prepareLongNamedRender, verifyLongNamedRender,
      longName + " in.wav" },

    { "long_name_replaced_through_a_named_temporary", { "{dir}/in.wav", "{dir}/" + longName },
      prepareLongNamedRender, verifyLongNamedRender, longName + " in.wav", false, true },

    // Linux names are bytes: one in Latin-1 is a name like any other.
    { "name_that_is_not_utf8", { "{dir}/in.wav", "{dir}/" + latin1Name }, prepareNothing,
      [] (const ScratchDirectory& s, const ToolRun& run, const juce::AudioBuffer<float>&) {
          struct stat info {};
          EXPECT_EQ (::stat ((s.directoryPath() + "/" + latin1Name).c_str(), &info), 0);
          EXPECT_GT (info.st_size, 1000) << run.err;
      },
      latin1Name + " in.wav" },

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
        const auto dir = scratch.file ("x").getParentDirectory().getFullPathName().toStdString();
        std::vector<std::string> arguments;
        for (const auto& argument : GetParam().arguments)
            arguments.push_back (replaceAll (argument, "{dir}", dir));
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

// A log appended to (">>") keeps what it held, whichever name stands for standard output.
TEST_F (RenderSpecialDestination, EverySpellingOfStandardOutputAppendsToALog)
{
    makeLink (scratch.file ("stdout-link"), "/dev/stdout");
    for (const auto& name : { std::string ("-"), std::string ("/dev/stdout"), std::string ("/dev/fd/1"),
                              std::string ("/proc/self/fd/1"), scratch.path ("stdout-link") })
    {
        SCOPED_TRACE (name);
        ToolOptions options;
        options.stdoutLog = "an earlier line\n";
        const auto run = runTool ({ "--response-csv", name }, options);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out.rfind ("an earlier line\nfrequency_hz,gain_db\n", 0), 0u) << run.out.substr (0, 80);
        EXPECT_GT (countLines (run.out), 400);
    }
}

// "ulimit -f" stops a write as a full disk would, but it is no full disk: the
// cause is named, and the file the render would have replaced is still there.
TEST_F (RenderSpecialDestination, AFileSizeLimitIsNamedAndReplacesNothing)
{
    writeAudioFile (scratch.file ("in.wav"), makeTestSignal (2, rate, 1.0), rate, 32);
    scratch.file ("out.wav").replaceWithText ("an older render");
    ToolOptions options;
    options.launcher = { "/usr/bin/prlimit", "--fsize=65536", "--" };
    const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav") }, options);

    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("file size limit exceeded"), std::string::npos) << run.err;
    EXPECT_EQ (run.err.find ("disk full"), std::string::npos) << run.err;
    EXPECT_EQ (fileContents (scratch.file ("out.wav")), "an older render");
    EXPECT_EQ (leftovers (scratch), "in.wav out.wav");
}

// Runs as an ordinary user (nobody, without supplementary groups) in a directory
// anyone may write to: what a shell redirection may do there, and no more.
class RenderAsAnotherUser : public testing::Test
{
protected:
    static constexpr uid_t nobody = 65534;
    static constexpr gid_t users = 100;
    ScratchDirectory scratch;
    juce::AudioBuffer<float> input = makeTestSignal (2, rate, 0.25);

    void SetUp() override
    {
        if (! isRoot())
            GTEST_SKIP() << "needs root to act as two users";
        ASSERT_EQ (::chmod (scratch.directoryPath().c_str(), 0777), 0);
        writeAudioFile (scratch.file ("in.wav"), input, rate, 32);
    }

    ToolRun runAsNobody (const std::vector<std::string>& arguments) const
    {
        ToolOptions options;
        options.launcher = { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" };
        return runTool (arguments, options);
    }

    void makeFile (const char* name, uid_t owner, gid_t group, mode_t mode) const
    {
        scratch.file (name).replaceWithText ("an older render");
        ASSERT_EQ (::chown (scratch.path (name).c_str(), owner, group), 0);
        ASSERT_EQ (::chmod (scratch.path (name).c_str(), mode), 0);
    }
};

TEST_F (RenderAsAnotherUser, AWriteProtectedDestinationIsRefused)
{
    makeFile ("out.wav", nobody, nobody, 0444);
    const auto run = runAsNobody ({ scratch.path ("in.wav"), scratch.path ("out.wav") });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("Permission denied"), std::string::npos) << run.err;
    EXPECT_EQ (fileContents (scratch.file ("out.wav")), "an older render");
    EXPECT_EQ (leftovers (scratch), "in.wav out.wav");
}

// The user may write the file but may not give a new one its group: the file is
// rewritten where it is, and keeps the group that others rely on to read it.
TEST_F (RenderAsAnotherUser, AGroupTheUserIsNotInIsKept)
{
    makeFile ("out.wav", nobody, users, 0664);
    const auto run = runAsNobody ({ scratch.path ("in.wav"), scratch.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto info = statOf (scratch.file ("out.wav"));
    EXPECT_EQ (info.st_uid, nobody);
    EXPECT_EQ (info.st_gid, users);
    EXPECT_EQ (info.st_mode & 07777, 0664u);
    expectAudioIn (scratch.file ("out.wav"), input);
    EXPECT_EQ (leftovers (scratch), "in.wav out.wav");
}

// A link another user planted in a shared sticky directory such as /tmp is not
// followed by a render run as root, as the kernel would not follow it for an open.
TEST_F (RenderAsAnotherUser, ALinkPlantedInAStickyDirectoryIsNotFollowed)
{
    ASSERT_EQ (::chmod (scratch.directoryPath().c_str(), 01777), 0);
    scratch.file ("real").createDirectory();
    makeLink (scratch.file ("out.wav"), scratch.file ("real/victim.wav").getFullPathName());
    ASSERT_EQ (::lchown (scratch.path ("out.wav").c_str(), nobody, nobody), 0);

    const auto run = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav") });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("not followed"), std::string::npos) << run.err;
    EXPECT_EQ (leftovers (scratch), "in.wav out.wav real");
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
        ToolOptions options;
        if (named)
            options.environment.push_back (namedTemporaryEnvironment);
        const auto next = runTool ({ scratch.path ("in.wav"), scratch.path ("out.wav") }, options);
        ASSERT_EQ (next.exitCode, 0) << next.err;
        EXPECT_EQ (leftovers (scratch), "in.wav out.wav") << (named ? "named" : "unnamed");
    }
}
} // namespace
