/*
 * Writes an output either by building a new file beside the target and linking or renaming it into
 * place, or, for standard output and existing non-regular files, by writing to the destination
 * itself. A destination that cannot seek is spooled through an anonymous temporary file first.
 * open() chooses the route and wraps the descriptor that receives the bytes in a buffered
 * DescriptorOutputStream; callers write through stream() or borrowStream(). commit() then flushes,
 * checks every write's status, and either copies the spool out or sets owner and mode and links or
 * renames. A named temporary's path is kept in a static buffer so that the signal handler and the
 * destructor can unlink it when no commit succeeded.
 */
#include "SafeOutputFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kem19render
{
namespace
{
// The one named temporary file that may exist, for the signal handler. A plain
// buffer: the handler may only use async-signal-safe calls (unlink, signal, raise).
char pendingTemporaryPath[4096] = {};

// The copy includes the terminating zero. A path of 4096 bytes or more is not recorded, and the
// signal handler then leaves that file behind.
void rememberPending (const juce::String& path)
{
    const auto text = path.toStdString();
    if (text.size() < sizeof (pendingTemporaryPath))
        std::memcpy (pendingTemporaryPath, text.c_str(), text.size() + 1);
}

void forgetPending()
{
    pendingTemporaryPath[0] = 0;
}

// After unlinking, the default disposition is restored and the signal raised again, so the process
// still ends by that signal with its usual status.
extern "C" void removePendingAndDie (int signalNumber)
{
    if (pendingTemporaryPath[0] != 0)
        ::unlink (pendingTemporaryPath);
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

// This reads errno, so it must be called right after the failing call, before anything else can
// change errno.
juce::String errorText()
{
    return std::strerror (errno);
}

// Setting the descriptor to -1 makes a second call harmless; the destructor relies on this for
// both descriptors.
void closeDescriptor (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// Partial writes are continued and EINTR is retried. A write that returns zero counts as failure
// so the loop cannot spin, and errno is left for errorText.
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

// A buffered stream on a file descriptor that can seek within what it wrote,
// counting positions from where the descriptor stood when it was handed over.
class DescriptorOutputStream final : public juce::OutputStream
{
public:
    // base is where the descriptor stood on arrival, and -1 when it cannot seek. If standard
    // output appended after 100 existing bytes, setPosition(0) seeks to byte 100, the start of our
    // own data.
    DescriptorOutputStream (int fileDescriptor, juce::String nameForErrors)
        : fd (fileDescriptor), name (std::move (nameForErrors)), base (::lseek (fileDescriptor, 0, SEEK_CUR))
    {
        buffer.reserve (bufferSize);
    }

    ~DescriptorOutputStream() override { flush(); }

    // Once the status has failed, further buffered bytes are discarded instead of written, and the
    // first error message is kept.
    void flush() override
    {
        if (! buffer.empty() && status.wasOk() && ! writeAll (fd, buffer.data(), buffer.size()))
            status = juce::Result::fail ("cannot write " + name + ": " + errorText());
        buffer.clear();
    }

    // The buffer is flushed before a block that would overflow it. A block of 256 KiB or more then
    // goes straight to the descriptor, after the buffer, so byte order is kept. The position
    // advances even when a write fails; the return value reports the status.
    bool write (const void* data, size_t size) override
    {
        if (status.failed())
            return false;
        if (buffer.size() + size > bufferSize)
            flush();
        if (size >= bufferSize)
        {
            if (status.wasOk() && ! writeAll (fd, static_cast<const char*> (data), size))
                status = juce::Result::fail ("cannot write " + name + ": " + errorText());
        }
        else
        {
            const auto* bytes = static_cast<const char*> (data);
            buffer.insert (buffer.end(), bytes, bytes + size);
        }
        position += (juce::int64) size;
        return status.wasOk();
    }

    juce::int64 getPosition() override { return position; }

    // Flushing first makes the buffered bytes land at the old position before the descriptor
    // moves.
    bool setPosition (juce::int64 newPosition) override
    {
        flush();
        if (base < 0 || ::lseek (fd, (off_t) (base + newPosition), SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    const juce::Result& getStatus() const { return status; }

private:
    // 1 << 18 bytes is 256 KiB.
    static constexpr size_t bufferSize = 1 << 18;

    int fd;
    juce::String name;
    juce::int64 base;
    juce::int64 position = 0;
    std::vector<char> buffer;
    juce::Result status = juce::Result::ok();
};

// The wrapper forwards every call and owns nothing. A format writer that deletes it leaves the
// SafeOutputFile's own stream alive for commit().
class BorrowedStream final : public juce::OutputStream
{
public:
    explicit BorrowedStream (juce::OutputStream& s) : inner (s) {}
    void flush() override { inner.flush(); }
    bool setPosition (juce::int64 p) override { return inner.setPosition (p); }
    juce::int64 getPosition() override { return inner.getPosition(); }
    bool write (const void* data, size_t size) override { return inner.write (data, size); }

private:
    juce::OutputStream& inner;
};

// lseek fails, with ESPIPE, on pipes, FIFOs and sockets; those destinations are spooled.
bool isSeekable (int fd)
{
    return ::lseek (fd, 0, SEEK_CUR) >= 0;
}

// For example, "/out/mix.wav" gives "/out". A path whose only slash is the first character, like
// "/mix.wav", gives "/".
juce::String directoryOf (const juce::String& path)
{
    const auto slash = path.lastIndexOfChar ('/');
    return slash <= 0 ? juce::String ("/") : path.substring (0, slash);
}

juce::String fileNameOf (const juce::String& path)
{
    return path.fromLastOccurrenceOf ("/", false, false);
}

// Where writing to `path` ends up when nothing exists there yet: a chain of
// symbolic links whose last one dangles is followed to the name it points at.
juce::String followDanglingLinks (juce::String path)
{
    // The chain is followed for at most 40 hops. It stops when readlink fails, either because the
    // name is not a link or because nothing exists there. A relative link target is joined to the
    // directory of the link: "/out/a.wav" pointing at "../b/c.wav" gives "/out/../b/c.wav".
    for (int hops = 0; hops < 40; ++hops)
    {
        char link[4096];
        const auto length = ::readlink (path.toRawUTF8(), link, sizeof (link) - 1);
        if (length < 0)
            return path;
        juce::String next (juce::CharPointer_UTF8 (link), (size_t) length);
        path = next.startsWithChar ('/') ? next : directoryOf (path) + "/" + next;
    }
    return path;
}

// Named temporary files of ours are ".NAME.kem19-render-PID-N.tmp"; one whose
// process is gone was left by a run that was killed.
const juce::String temporaryMarker = ".kem19-render-";

// For example, "/out/mix.wav" in process 4242 gives "/out/.mix.wav.kem19-render-4242-1.tmp" on the
// first call. The counter makes later calls in the same process differ, and O_EXCL at creation
// refuses any name that already exists.
juce::String namedTemporaryFor (const juce::String& targetPath)
{
    static int counter = 0;
    return directoryOf (targetPath) + "/." + fileNameOf (targetPath) + temporaryMarker + juce::String ((int) ::getpid())
         + "-" + juce::String (++counter) + ".tmp";
}

// The process number is read between the prefix and the next '-'. kill with signal 0 only probes,
// and a file is deleted only on ESRCH, meaning no such process. A live process of another user
// answers EPERM, so its file stays, and so do this process's own files. An unreadable directory
// makes the loop empty through the error_code overload.
void removeStaleTemporaries (const juce::String& targetPath)
{
    const auto prefix = "." + fileNameOf (targetPath) + temporaryMarker;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator (directoryOf (targetPath).toStdString(), error))
    {
        const juce::String name (entry.path().filename().string());
        if (! name.startsWith (prefix) || ! name.endsWith (".tmp"))
            continue;
        const auto pid = name.substring (prefix.length()).upToFirstOccurrenceOf ("-", false, false).getIntValue();
        if (pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH)
            ::unlink (entry.path().c_str());
    }
}

// Anonymous where the file system allows it. The environment switch exists so
// the named fallback can be tried on any file system.
int openAnonymous (const juce::String& directory, mode_t mode)
{
    // Setting this variable forces the same error an unsupporting file system gives, so
    // openReplacement takes its named-file route.
    if (std::getenv ("KEM19_RENDER_NAMED_TEMPORARY") != nullptr)
    {
        errno = EOPNOTSUPP;
        return -1;
    }
    // O_TMPFILE creates a file with no name in the directory; it only becomes visible when
    // commitReplacement links it. The process umask applies to the mode.
    return ::open (directory.toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

// These are the errors returned when a file system or kernel lacks O_TMPFILE. Others, such as
// EACCES, are real failures and are not retried with a named file.
bool anonymousUnsupported (int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The spool goes in TMPDIR, or /tmp when that is unset or empty. In the mkstemp fallback the name
// is unlinked at once, so only the descriptor keeps the file alive. On failure -1 is returned with
// errno set.
int openSpool()
{
    const char* dir = std::getenv ("TMPDIR");
    const juce::String directory = dir != nullptr && *dir != 0 ? dir : "/tmp";
    const int fd = ::open (directory.toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || ! anonymousUnsupported (errno))
        return fd;

    auto pattern = (directory + "/kem19-render-spool-XXXXXX").toStdString();
    const int named = ::mkstemp (pattern.data());
    if (named >= 0)
        ::unlink (pattern.c_str());
    return named;
}
} // namespace

bool isStandardOutputName (const juce::String& path)
{
    return path == "-";
}

juce::File standardOutputFile()
{
    return juce::File ("/dev/stdout");
}

SafeOutputFile::SafeOutputFile (const juce::File& targetFile) : target (targetFile) {}

// Resetting the stream first flushes its last bytes before the descriptors close. An uncommitted
// named temporary is unlinked. An anonymous one has no name and vanishes when its descriptor
// closes.
SafeOutputFile::~SafeOutputFile()
{
    buffered.reset();
    if (! committed && namedTemporary.isNotEmpty())
    {
        ::unlink (namedTemporary.toRawUTF8());
        forgetPending();
    }
    closeDescriptor (data);
    closeDescriptor (destination);
}

juce::Result SafeOutputFile::open()
{
    const auto path = target.getFullPathName();

    // Standard output is written where it points, even when that is a file: a
    // shell's ">>" must append, not be replaced.
    if (target == standardOutputFile())
    {
        straightThrough = true;
        // Duplicating standard output to a descriptor of 3 or above, with close-on-exec, means
        // closing destination never closes standard output itself.
        destination = ::fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (destination < 0)
            return juce::Result::fail ("cannot write to standard output: " + errorText());
        return openStraightThrough();
    }

    struct stat info {};
    // stat follows symbolic links, so a link to a device is written straight through, while a link
    // to a regular file is resolved below and its target replaced.
    if (::stat (path.toRawUTF8(), &info) == 0)
    {
        if (S_ISDIR (info.st_mode))
            return juce::Result::fail (path + " is a directory");

        if (! S_ISREG (info.st_mode))
        {
            straightThrough = true;
            // O_NOCTTY keeps a terminal opened here from becoming the process's controlling
            // terminal.
            destination = ::open (path.toRawUTF8(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (destination < 0)
                return juce::Result::fail ("cannot write " + path + ": " + errorText());
            return openStraightThrough();
        }

        // realpath resolves every link and "..". The resolved file is the one replaced, so a
        // symbolic link at the given name stays a link and ends up pointing at the new file.
        char* resolved = ::realpath (path.toRawUTF8(), nullptr);
        if (resolved == nullptr)
            return juce::Result::fail ("cannot write " + path + ": " + errorText());
        targetPath = juce::String::fromUTF8 (resolved);
        std::free (resolved);
        targetExisted = true;
    }
    else if (errno == ENOENT)
    {
        // ENOENT covers both a free name and a dangling link. Other stat errors, such as EACCES,
        // fail below.
        targetPath = followDanglingLinks (path);
    }
    else
    {
        return juce::Result::fail ("cannot write " + path + ": " + errorText());
    }
    return openReplacement();
}

juce::Result SafeOutputFile::openReplacement()
{
    // Whatever a killed run of ours left for this name goes first.
    removeStaleTemporaries (targetPath);

    const auto directory = directoryOf (targetPath);
    // The mode 0666 is reduced by the umask. For an existing target it is replaced at commit by
    // the old file's mode.
    data = openAnonymous (directory, 0666);
    anonymous = data >= 0;

    // Only an unsupported O_TMPFILE falls back to a named file. Any other error skips this block
    // and is reported below with errno intact.
    if (data < 0 && anonymousUnsupported (errno))
    {
        namedTemporary = namedTemporaryFor (targetPath);
        // The path is recorded before the file is created, so a signal arriving right after
        // creation still finds it to unlink.
        rememberPending (namedTemporary);
        data = ::open (namedTemporary.toRawUTF8(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (data < 0)
        {
            forgetPending();
            namedTemporary = {};
        }
    }

    if (data < 0)
        return juce::Result::fail ("cannot write in " + directory + ": " + errorText());

    // Errors are reported with the resolved path, which is where the file will actually go.
    buffered = std::make_unique<DescriptorOutputStream> (data, targetPath);
    return juce::Result::ok();
}

juce::Result SafeOutputFile::openStraightThrough()
{
    // Straight-through errors show the name as given, without links followed.
    targetPath = target.getFullPathName();
    // A format that rewrites its header at the end needs to seek; a pipe or a
    // terminal cannot, so the bytes gather in a spool first.
    if (isSeekable (destination))
    {
        buffered = std::make_unique<DescriptorOutputStream> (destination, targetPath);
        return juce::Result::ok();
    }

    data = openSpool();
    if (data < 0)
        return juce::Result::fail ("cannot make a temporary file to gather " + targetPath + ": " + errorText());
    buffered = std::make_unique<DescriptorOutputStream> (data, targetPath);
    return juce::Result::ok();
}

juce::OutputStream& SafeOutputFile::stream()
{
    // buffered exists only between a successful open() and commit(), which resets it.
    jassert (buffered != nullptr);
    return *buffered;
}

std::unique_ptr<juce::OutputStream> SafeOutputFile::borrowStream()
{
    return std::make_unique<BorrowedStream> (stream());
}

juce::Result SafeOutputFile::commit()
{
    // open() only ever stores a DescriptorOutputStream here, which makes the downcast valid. The
    // status is read after the final flush, so a failure in any earlier write also fails the
    // commit. committed is set only when the last step succeeds.
    auto* descriptorStream = static_cast<DescriptorOutputStream*> (buffered.get());
    descriptorStream->flush();
    const auto status = descriptorStream->getStatus();
    buffered.reset();
    if (status.failed())
        return status;

    auto result = straightThrough ? commitStraightThrough() : commitReplacement();
    committed = result.wasOk();
    return result;
}

juce::Result SafeOutputFile::commitStraightThrough()
{
    // For straight-through output, data is set only when a spool was opened. A seekable
    // destination was written directly, and nothing remains to copy.
    if (data >= 0)
    {
        // Copy the spool to the destination.
        if (::lseek (data, 0, SEEK_SET) < 0)
            return juce::Result::fail ("cannot read back the temporary file for " + targetPath + ": " + errorText());
        // The spool is read back in 256 KiB chunks, with EINTR retried, until read returns 0 at
        // its end.
        std::vector<char> chunk (1 << 18);
        for (;;)
        {
            const auto got = ::read (data, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return juce::Result::fail ("cannot read back the temporary file for " + targetPath + ": " + errorText());
            if (got == 0)
                break;
            if (! writeAll (destination, chunk.data(), (size_t) got))
                return juce::Result::fail ("cannot write " + targetPath + ": " + errorText());
        }
    }
    return juce::Result::ok();
}

juce::Result SafeOutputFile::commitReplacement()
{
    const auto fail = [this] (const juce::String& what) {
        return juce::Result::fail (what + " " + targetPath + ": " + errorText());
    };

    // On disk before it takes the name: after a crash the name holds the old file or the new one.
    if (::fsync (data) != 0 && errno != EINVAL)
        return fail ("cannot write");

    struct stat old {};
    if (targetExisted && ::stat (targetPath.toRawUTF8(), &old) == 0)
    {
        // Owner first: a change of owner clears set-id bits that the mode then restores.
        if (::fchown (data, old.st_uid, old.st_gid) != 0)
            (void) ::fchown (data, (uid_t) -1, old.st_gid);
        ::fchmod (data, old.st_mode & 07777);
    }

    if (anonymous)
    {
        const auto self = "/proc/self/fd/" + juce::String (data);
        // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW gives the anonymous file a name. This
        // succeeds only when targetPath does not exist yet, which covers new outputs.
        if (::linkat (AT_FDCWD, self.toRawUTF8(), AT_FDCWD, targetPath.toRawUTF8(), AT_SYMLINK_FOLLOW) == 0)
            return juce::Result::ok();
        // EEXIST means the name is taken. Any other error ends the commit, and the unlinked file
        // disappears when its descriptor closes.
        if (errno != EEXIST)
            return fail ("cannot create");

        // A name can only be replaced by a rename: give the file a temporary one first.
        namedTemporary = namedTemporaryFor (targetPath);
        rememberPending (namedTemporary);
        if (::linkat (AT_FDCWD, self.toRawUTF8(), AT_FDCWD, namedTemporary.toRawUTF8(), AT_SYMLINK_FOLLOW) != 0)
        {
            forgetPending();
            namedTemporary = {};
            return fail ("cannot create");
        }
    }

    // rename() replaces the target in one step: no moment without a file.
    if (std::rename (namedTemporary.toRawUTF8(), targetPath.toRawUTF8()) != 0)
        return fail ("cannot move the finished file into place as");
    forgetPending();
    namedTemporary = {};
    return juce::Result::ok();
}

juce::Result writeFileSafely (const juce::File& target, const void* data, size_t size)
{
    SafeOutputFile file (target);
    if (auto opened = file.open(); opened.failed())
        return opened;
    // The write's return value is not needed here: commit() checks the stream's status after its
    // final flush.
    file.stream().write (data, size);
    return file.commit();
}

void installTemporaryFileCleanup()
{
    // Each of these three signals gets the handler that unlinks the pending temporary and then
    // dies by the same signal.
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, removePendingAndDie);
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    // equivalent compares device and inode, so hard links count as the same file. It is tried only
    // when both paths exist, and an error there falls through to the path comparison.
    std::error_code error;
    const fs::path pathA (a.getFullPathName().toStdString());
    const fs::path pathB (b.getFullPathName().toStdString());

    if (fs::exists (pathA, error) && fs::exists (pathB, error) && fs::equivalent (pathA, pathB, error))
        return true;

    std::error_code errorA, errorB;
    // weakly_canonical resolves the existing leading part of a path and appends the rest
    // normalised, so a not-yet-written output can still be compared.
    const auto canonicalA = fs::weakly_canonical (pathA, errorA);
    const auto canonicalB = fs::weakly_canonical (pathB, errorB);
    if (errorA || errorB)
        return a == b; // cannot resolve (e.g. no permission): compare as written
    return canonicalA == canonicalB;
}
} // namespace kem19render
