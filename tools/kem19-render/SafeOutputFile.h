#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Writes a file so that readers only ever see the old file or the complete new
// one: the data goes to a hidden temporary file in the same directory (so the
// final rename stays on one file system and is atomic), and only commit()
// renames it over the target. A SafeOutputFile that is destroyed without a
// successful commit, or a run stopped by Ctrl-C, removes its temporary file.
namespace kem19render
{
class SafeOutputFile
{
public:
    explicit SafeOutputFile (const juce::File& target);
    ~SafeOutputFile();

    // Creates (truncates) the temporary file and opens a stream on it.
    juce::Result open (std::unique_ptr<juce::FileOutputStream>& stream);

    // Renames the finished temporary file over the target.
    juce::Result commit();

    const juce::File& getTarget() const { return target; }

private:
    juce::File target;
    juce::File temporary;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (SafeOutputFile)
};

// Writes a whole block of bytes safely in one go.
juce::Result writeFileSafely (const juce::File& target, const void* data, size_t size);

// Once at start-up: lets SIGINT, SIGTERM and SIGHUP delete a pending temporary file.
void installTemporaryFileCleanup();

// True when both paths name the same file: same canonical path (symbolic links
// and ".." resolved), or the same inode when both exist (hard links).
bool isSameFile (const juce::File& a, const juce::File& b);
} // namespace kem19render
