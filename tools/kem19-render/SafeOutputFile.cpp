#include "SafeOutputFile.h"

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace kem19render
{
namespace
{
// The one temporary file being written, for the signal handler. A plain buffer:
// the handler may only use async-signal-safe calls (unlink, signal, raise).
char pendingTemporaryPath[4096] = {};

void rememberPending (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    if (path.size() < sizeof (pendingTemporaryPath))
        std::memcpy (pendingTemporaryPath, path.c_str(), path.size() + 1);
}

void forgetPending()
{
    pendingTemporaryPath[0] = 0;
}

extern "C" void removePendingAndDie (int signalNumber)
{
    if (pendingTemporaryPath[0] != 0)
        ::unlink (pendingTemporaryPath);
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

juce::File temporarySiblingFor (const juce::File& target)
{
    // Hidden, unique to this process, and recognisably ours if it ever survives.
    static int counter = 0;
    return target.getSiblingFile ("." + target.getFileName() + ".kem19-render-" + juce::String ((int) ::getpid()) + "-"
                                  + juce::String (++counter) + ".tmp");
}
} // namespace

SafeOutputFile::SafeOutputFile (const juce::File& targetFile)
    : target (targetFile), temporary (temporarySiblingFor (targetFile))
{
}

SafeOutputFile::~SafeOutputFile()
{
    if (! committed)
    {
        temporary.deleteFile();
        forgetPending();
    }
}

juce::Result SafeOutputFile::open (std::unique_ptr<juce::FileOutputStream>& stream)
{
    // A FileOutputStream appends to an existing file; start from nothing.
    temporary.deleteFile();
    rememberPending (temporary);

    stream = std::make_unique<juce::FileOutputStream> (temporary);
    if (stream->failedToOpen())
    {
        const auto reason = stream->getStatus().getErrorMessage();
        stream.reset();
        return juce::Result::fail ("cannot write in " + target.getParentDirectory().getFullPathName() + ": " + reason);
    }
    return juce::Result::ok();
}

juce::Result SafeOutputFile::commit()
{
    // rename() replaces the target in one step; File::moveFileTo would delete
    // the old file first and leave a moment with no file at all.
    const auto from = temporary.getFullPathName().toStdString();
    const auto to = target.getFullPathName().toStdString();
    if (std::rename (from.c_str(), to.c_str()) != 0)
        return juce::Result::fail ("cannot move the finished file into place as " + target.getFullPathName() + ": "
                                   + juce::String (std::strerror (errno)));
    committed = true;
    forgetPending();
    return juce::Result::ok();
}

juce::Result writeFileSafely (const juce::File& target, const void* data, size_t size)
{
    SafeOutputFile file (target);
    std::unique_ptr<juce::FileOutputStream> stream;
    if (auto opened = file.open (stream); opened.failed())
        return opened;

    const bool written = stream->write (data, size);
    stream->flush();
    const auto status = stream->getStatus();
    stream.reset();

    if (! written || status.failed())
        return juce::Result::fail ("cannot write " + target.getFullPathName() + ": " + status.getErrorMessage());
    return file.commit();
}

void installTemporaryFileCleanup()
{
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, removePendingAndDie);
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path pathA (a.getFullPathName().toStdString());
    const fs::path pathB (b.getFullPathName().toStdString());

    if (fs::exists (pathA, error) && fs::exists (pathB, error) && fs::equivalent (pathA, pathB, error))
        return true;

    std::error_code errorA, errorB;
    const auto canonicalA = fs::weakly_canonical (pathA, errorA);
    const auto canonicalB = fs::weakly_canonical (pathB, errorB);
    if (errorA || errorB)
        return a == b; // cannot resolve (e.g. no permission): compare as written
    return canonicalA == canonicalB;
}
} // namespace kem19render
