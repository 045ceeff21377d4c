#pragma once

#include "Paths.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

// The outputs of a run, written so that a run either puts all of them where their
// names point or none, and never damages what a name already stands for.
//
// Each output is written whole to a file of our own first: an unnamed file beside
// its destination when the destination is a file (or a name not yet taken), else a
// spool. Only when every output of the run is ready are they put in place: those
// written through (a device, a FIFO, standard output under any of its names) are
// copied there, then the files take their names, each with one rename. A killed run
// leaves nothing behind.
//
// The destination is what the name means to an ordinary open: a symbolic link is
// followed, except where the kernel's fs.protected_symlinks would refuse to (a link
// in a sticky world-writable directory owned by neither the user nor the directory's
// owner); an existing file the user could not write is refused, as a shell's
// redirection would be; a replaced file keeps its mode, owner and group (where the
// user cannot give a file that owner and group, the file is rewritten in place).
namespace kem19render
{
class PendingOutput
{
public:
    // label: how messages name the output ("OUT", "--save-state"); name: as given, "-" for standard output.
    PendingOutput (std::string label, Path name);
    ~PendingOutput(); // abandons whatever was not put in place

    juce::Result open();

    // A seekable file of ours that receives the whole output.
    int descriptor() const { return data; }
    // A buffered stream over it; flushed by prepare().
    juce::OutputStream& stream();

    // Everything but the last step: flushed, on disk, mode and owner set, named.
    juce::Result prepare();
    // The last step: the name takes the file, or the bytes go where the name points.
    juce::Result commit();

    bool writesThrough() const { return through; }
    const std::string& label() const { return what; }
    const Path& path() const { return shown; } // for messages
    bool committed() const { return done; }

private:
    juce::Result openThrough (int destinationDescriptor);
    juce::Result openReplacement();
    juce::Result commitThrough();
    juce::Result commitReplacement();
    juce::Result fail (const std::string& what) const; // with errno's text

    std::string what;
    Path given, shown;
    Path target;              // where the bytes end up (links followed)
    bool through = false;
    bool targetExisted = false;
    bool inPlace = false;     // rewrite the existing file rather than replace it
    int destination = -1;     // written through: the destination itself
    int data = -1;            // where the bytes go first
    Path hiddenName;          // our file's temporary name beside the target, once it has one
    std::unique_ptr<juce::OutputStream> buffered;
    bool done = false;

    JUCE_DECLARE_NON_COPYABLE (PendingOutput)
};

// Prepares every output, then puts them in place: those written through first (a
// device can still refuse), then the renames. A failure before the first is put in
// place leaves everything as it was.
juce::Result commitAll (const std::vector<PendingOutput*>& outputs);

// Once at start-up: SIGINT, SIGTERM and SIGHUP remove a named temporary file before
// the process dies, and a file size limit (ulimit -f) fails a write instead of killing.
void installSignalHandling();

// errno's text, or what it means here ("file size limit exceeded" for EFBIG).
std::string describeError (int error);
} // namespace kem19render
