#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Writes an output so that it never damages what the name already stands for.
//
// A regular file (or a name not yet taken) is written to an anonymous file in
// the target's own directory and linked into place only once complete, so a
// reader sees the old file or the whole new one, and a run that is killed
// leaves nothing behind. A symbolic link is followed and its target replaced;
// an existing file keeps its mode and, where permitted, its owner.
//
// Anything else that already exists (a device such as /dev/null, a FIFO, a
// socket, standard output as "-" or /dev/stdout) is written straight through,
// never replaced. Where that destination cannot seek, the data is first
// gathered in an anonymous spool file, so formats that finish by rewriting
// their header still arrive complete.
namespace kem19render
{
class SafeOutputFile
{
public:
    explicit SafeOutputFile (const juce::File& target);
    ~SafeOutputFile();

    juce::Result open();

    // The stream to write, buffered; valid after a successful open() until commit().
    juce::OutputStream& stream();

    // A stream for a format writer, which deletes what it is given: writes go
    // to stream(), which this object keeps.
    std::unique_ptr<juce::OutputStream> borrowStream();

    // Flushes, checks every write and puts the file in place.
    juce::Result commit();

    // True when the destination is not a file of ours to read back afterwards.
    bool writesStraightThrough() const { return straightThrough; }

private:
    juce::Result openReplacement();
    juce::Result openStraightThrough();
    juce::Result commitReplacement();
    juce::Result commitStraightThrough();

    juce::File target;       // as named
    juce::String targetPath; // symbolic links followed
    bool straightThrough = false;
    bool targetExisted = false;
    int destination = -1;    // straight through: the destination itself
    int data = -1;           // where the bytes go first
    bool anonymous = false;  // data has no name yet
    juce::String namedTemporary;
    std::unique_ptr<juce::OutputStream> buffered;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (SafeOutputFile)
};

// Writes a whole block of bytes safely in one go.
juce::Result writeFileSafely (const juce::File& target, const void* data, size_t size);

// Once at start-up: lets SIGINT, SIGTERM and SIGHUP delete a pending named temporary file.
void installTemporaryFileCleanup();

// True when both paths name the same file: same canonical path (symbolic links
// and ".." resolved), or the same inode when both exist (hard links).
bool isSameFile (const juce::File& a, const juce::File& b);

// "-" as an output name: standard output.
bool isStandardOutputName (const juce::String& path);
juce::File standardOutputFile();
} // namespace kem19render
