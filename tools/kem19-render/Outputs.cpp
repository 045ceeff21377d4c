#include "Outputs.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kem19render
{
namespace
{
// The named temporary files that may exist, for the signal handler: plain buffers,
// as the handler may only use async-signal-safe calls (unlink, signal, raise).
constexpr int maxPending = 8;
char pendingTemporaries[maxPending][PATH_MAX] = {};

void rememberPending (const Path& path)
{
    for (auto& slot : pendingTemporaries)
        if (slot[0] == 0 && path.size() < sizeof (slot))
        {
            std::memcpy (slot, path.c_str(), path.size() + 1);
            return;
        }
}

void forgetPending (const Path& path)
{
    for (auto& slot : pendingTemporaries)
        if (path == slot)
            slot[0] = 0;
}

extern "C" void removePendingAndDie (int signalNumber)
{
    for (auto& slot : pendingTemporaries)
        if (slot[0] != 0)
            ::unlink (slot);
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

void closeDescriptor (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

bool writeAll (int fd, const char* bytes, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= (size_t) written;
    }
    return true;
}

// Copies all of `from`, from its start, to `to` at its current position.
bool copyAll (int from, int to)
{
    if (::lseek (from, 0, SEEK_SET) < 0)
        return false;
    std::vector<char> chunk (1 << 18);
    for (;;)
    {
        const auto got = ::read (from, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (! writeAll (to, chunk.data(), (size_t) got))
            return false;
    }
}

// A buffered stream on a file descriptor that can seek within what it wrote.
class DescriptorOutputStream final : public juce::OutputStream
{
public:
    explicit DescriptorOutputStream (int fileDescriptor) : fd (fileDescriptor) { buffer.reserve (bufferSize); }
    ~DescriptorOutputStream() override { flush(); }

    void flush() override
    {
        if (! buffer.empty() && error == 0 && ! writeAll (fd, buffer.data(), buffer.size()))
            error = errno;
        buffer.clear();
    }

    bool write (const void* bytes, size_t size) override
    {
        if (error != 0)
            return false;
        if (buffer.size() + size > bufferSize)
            flush();
        if (size >= bufferSize)
        {
            if (error == 0 && ! writeAll (fd, static_cast<const char*> (bytes), size))
                error = errno;
        }
        else
        {
            const auto* b = static_cast<const char*> (bytes);
            buffer.insert (buffer.end(), b, b + size);
        }
        position += (juce::int64) size;
        return error == 0;
    }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        flush();
        if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    int failure() const { return error; }

private:
    static constexpr size_t bufferSize = 1 << 18;

    int fd;
    juce::int64 position = 0;
    std::vector<char> buffer;
    int error = 0;
};

// Our temporary beside a target: ".NAME.kem19-render-PID-N.tmp", with NAME cut short
// where the whole would exceed what the file system allows a name.
const std::string temporaryMarker = ".kem19-render-";

std::string temporaryPrefix (const Path& target)
{
    const auto limit = ::pathconf (directoryOf (target).c_str(), _PC_NAME_MAX);
    const size_t nameMax = limit > 0 ? (size_t) limit : 255;
    // The dot, the marker and room for "PID-N.tmp".
    const size_t room = nameMax - std::min (nameMax, 1 + temporaryMarker.size() + 32);
    return "." + fileNameOf (target).substr (0, room) + temporaryMarker;
}

Path hiddenNameFor (const Path& target)
{
    static int counter = 0;
    return directoryOf (target) + "/" + temporaryPrefix (target) + std::to_string ((long) ::getpid()) + "-"
         + std::to_string (++counter) + ".tmp";
}

// Whatever a killed run of ours left for this name.
void removeStaleTemporaries (const Path& target)
{
    const auto prefix = temporaryPrefix (target);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator (directoryOf (target), error))
    {
        const auto name = entry.path().filename().string();
        if (name.compare (0, prefix.size(), prefix) != 0 || name.size() < 4 || name.compare (name.size() - 4, 4, ".tmp") != 0)
            continue;
        const long pid = std::atol (name.c_str() + prefix.size());
        if (pid > 0 && ::kill ((pid_t) pid, 0) != 0 && errno == ESRCH)
            ::unlink (entry.path().c_str());
    }
}

// Anonymous where the file system allows it. The environment switch exists so the
// named fallback can be tried on any file system.
int openAnonymous (const Path& directory, mode_t mode)
{
    if (std::getenv ("KEM19_RENDER_NAMED_TEMPORARY") != nullptr)
    {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open (directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

bool anonymousUnsupported (int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int openSpool()
{
    const char* dir = std::getenv ("TMPDIR");
    const Path directory = dir != nullptr && *dir != 0 ? dir : "/tmp";
    const int fd = ::open (directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || ! anonymousUnsupported (errno))
        return fd;

    auto pattern = directory + "/kem19-render-spool-XXXXXX";
    const int named = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink (pattern.c_str());
    return named;
}

bool sameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where an open of `path` ends up, links followed as the kernel follows them: not out
// of a sticky world-writable directory when the link belongs to neither the user nor
// the directory's owner (fs.protected_symlinks). A dangling link gives the name it
// points at.
bool followLinks (Path path, Path& result, std::string& refusal)
{
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat link {};
        if (::lstat (path.c_str(), &link) != 0 || ! S_ISLNK (link.st_mode))
        {
            result = path;
            return true;
        }
        const auto directory = directoryOf (path);
        struct stat dir {};
        if (::stat (directory.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0
            && link.st_uid != ::geteuid() && link.st_uid != dir.st_uid)
        {
            refusal = path + ": a symbolic link owned by another user in the sticky world-writable directory " + directory
                    + "; not followed, as the kernel's fs.protected_symlinks would not follow it";
            return false;
        }
        std::string next (PATH_MAX, '\0');
        const auto length = ::readlink (path.c_str(), next.data(), next.size() - 1);
        if (length < 0)
        {
            refusal = path + ": " + describeError (errno);
            return false;
        }
        next.resize ((size_t) length);
        path = next.front() == '/' ? next : directory + "/" + next;
    }
    refusal = path + ": " + describeError (ELOOP);
    return false;
}
} // namespace

std::string describeError (int error)
{
    if (error == EFBIG)
        return "file size limit exceeded (" + std::string (std::strerror (error)) + ")";
    return std::strerror (error);
}

PendingOutput::PendingOutput (std::string label, Path name)
    : what (std::move (label)), given (std::move (name)),
      shown (isStandardOutputName (given) ? Path ("standard output") : absolutePath (given))
{
}

PendingOutput::~PendingOutput()
{
    buffered.reset();
    if (! done && ! hiddenName.empty())
    {
        ::unlink (hiddenName.c_str());
        forgetPending (hiddenName);
    }
    closeDescriptor (data);
    closeDescriptor (destination);
}

juce::Result PendingOutput::fail (const std::string& action) const
{
    return juce::Result::fail (action + " " + shown + ": " + describeError (errno));
}

juce::Result PendingOutput::open()
{
    // Standard output is written where it points under any of its names ("-",
    // /dev/stdout, /dev/fd/1, a link to one): a shell's ">>" must append.
    struct stat out {}, named {};
    const bool haveOut = ::fstat (STDOUT_FILENO, &out) == 0;
    if (isStandardOutputName (given) || (haveOut && ::stat (shown.c_str(), &named) == 0 && sameFile (out, named)))
    {
        const int fd = ::fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            return fail ("cannot write to");
        return openThrough (fd);
    }

    std::string refusal;
    if (! followLinks (shown, target, refusal))
        return juce::Result::fail ("cannot write " + refusal);

    struct stat info {};
    if (::stat (target.c_str(), &info) == 0)
    {
        if (S_ISDIR (info.st_mode))
            return juce::Result::fail (shown + " is a directory");
        if (! S_ISREG (info.st_mode))
        {
            // Opened now, so a FIFO with no reader, or a device we may not write, shows at once.
            const int fd = ::open (target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0)
                return fail ("cannot write");
            return openThrough (fd);
        }
        // What a shell would refuse to redirect into, this refuses to replace.
        if (::faccessat (AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return fail ("cannot write");
        targetExisted = true;
    }
    else if (errno != ENOENT)
    {
        return fail ("cannot write");
    }
    return openReplacement();
}

juce::Result PendingOutput::openThrough (int destinationDescriptor)
{
    through = true;
    destination = destinationDescriptor;
    data = openSpool();
    if (data < 0)
        return fail ("cannot make a temporary file to gather");
    buffered = std::make_unique<DescriptorOutputStream> (data);
    return juce::Result::ok();
}

juce::Result PendingOutput::openReplacement()
{
    removeStaleTemporaries (target);

    data = openAnonymous (directoryOf (target), 0666);
    if (data < 0 && anonymousUnsupported (errno))
    {
        hiddenName = hiddenNameFor (target);
        rememberPending (hiddenName);
        data = ::open (hiddenName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (data < 0)
        {
            forgetPending (hiddenName);
            hiddenName.clear();
        }
    }
    if (data < 0)
        return juce::Result::fail ("cannot write in " + directoryOf (target) + ": " + describeError (errno));

    buffered = std::make_unique<DescriptorOutputStream> (data);
    return juce::Result::ok();
}

juce::OutputStream& PendingOutput::stream()
{
    jassert (buffered != nullptr);
    return *buffered;
}

juce::Result PendingOutput::prepare()
{
    auto* stream = static_cast<DescriptorOutputStream*> (buffered.get());
    stream->flush();
    if (const int error = stream->failure(); error != 0)
    {
        errno = error;
        return fail ("cannot write");
    }
    if (through)
        return juce::Result::ok();

    // On disk before it takes the name: after a crash the name holds the old file or the new one.
    if (::fsync (data) != 0 && errno != EINVAL)
        return fail ("cannot write");

    struct stat old {};
    if (targetExisted && ::stat (target.c_str(), &old) == 0)
    {
        // Owner first: a change of owner clears set-id bits that the mode then restores.
        if (::fchown (data, old.st_uid, old.st_gid) != 0)
            (void) ::fchown (data, (uid_t) -1, old.st_gid);
        ::fchmod (data, old.st_mode & 07777);
        struct stat ours {};
        inPlace = ::fstat (data, &ours) != 0 || ours.st_uid != old.st_uid || ours.st_gid != old.st_gid;
    }

    if (hiddenName.empty() && ! inPlace)
    {
        hiddenName = hiddenNameFor (target);
        rememberPending (hiddenName);
        const auto self = "/proc/self/fd/" + std::to_string (data);
        if (::linkat (AT_FDCWD, self.c_str(), AT_FDCWD, hiddenName.c_str(), AT_SYMLINK_FOLLOW) != 0)
        {
            const int error = errno;
            forgetPending (hiddenName);
            hiddenName.clear();
            errno = error;
            return fail ("cannot create");
        }
    }
    return juce::Result::ok();
}

juce::Result PendingOutput::commit()
{
    auto result = through ? commitThrough() : commitReplacement();
    done = result.wasOk();
    return result;
}

juce::Result PendingOutput::commitThrough()
{
    if (! copyAll (data, destination))
        return fail ("cannot write");
    return juce::Result::ok();
}

juce::Result PendingOutput::commitReplacement()
{
    if (inPlace)
    {
        // A file whose owner or group we cannot give our own is rewritten, as a shell's ">" would.
        const int fd = ::open (target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            return fail ("cannot write");
        const bool copied = copyAll (data, fd) && (::fsync (fd) == 0 || errno == EINVAL);
        const int error = errno;
        ::close (fd);
        errno = error;
        if (! copied)
            return fail ("cannot write");
        if (! hiddenName.empty())
        {
            ::unlink (hiddenName.c_str());
            forgetPending (hiddenName);
            hiddenName.clear();
        }
        return juce::Result::ok();
    }

    // One step: no moment without a file at the name.
    if (::rename (hiddenName.c_str(), target.c_str()) != 0)
        return fail ("cannot move the finished file into place as");
    forgetPending (hiddenName);
    hiddenName.clear();
    return juce::Result::ok();
}

juce::Result commitAll (const std::vector<PendingOutput*>& outputs)
{
    for (auto* output : outputs)
        if (auto prepared = output->prepare(); prepared.failed())
            return prepared;

    for (const bool through : { true, false })
        for (auto* output : outputs)
            if (output->writesThrough() == through)
                if (auto committed = output->commit(); committed.failed())
                {
                    std::string written;
                    for (auto* other : outputs)
                        if (other->committed())
                            written += (written.empty() ? "" : ", ") + other->path();
                    return written.empty() ? committed
                                           : juce::Result::fail (committed.getErrorMessage() + " (already written: " + written + ")");
                }
    return juce::Result::ok();
}

void installSignalHandling()
{
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, removePendingAndDie);
    // Over a file size limit a write fails with EFBIG and the reason is reported.
    std::signal (SIGXFSZ, SIG_IGN);
}
} // namespace kem19render
