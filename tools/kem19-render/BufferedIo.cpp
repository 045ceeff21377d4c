#include "BufferedIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kem19render
{
namespace
{
constexpr size_t capacity = 1 << 20;

BufferedIo& of (void* user) { return *static_cast<BufferedIo*> (user); }
} // namespace

BufferedIo::BufferedIo (int descriptor) : fd (descriptor), buffer (capacity) {}

SF_VIRTUAL_IO& BufferedIo::callbacks()
{
    static SF_VIRTUAL_IO io {
        [] (void* user) { return of (user).length(); },
        [] (sf_count_t offset, int whence, void* user) { return of (user).seek (offset, whence); },
        [] (void* destination, sf_count_t count, void* user) { return of (user).read (destination, count); },
        [] (const void* source, sf_count_t count, void* user) { return of (user).write (source, count); },
        [] (void* user) { return of (user).tell(); },
    };
    return io;
}

bool BufferedIo::flush()
{
    // After a failure nothing more is written: a header after a hole is no file.
    if (failed == 0 && pending > 0)
    {
        if (::lseek (fd, start, SEEK_SET) < 0)
            failed = errno;
        for (size_t done = 0; failed == 0 && done < pending;)
        {
            const auto wrote = ::write (fd, buffer.data() + done, pending - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                failed = wrote < 0 ? errno : ENOSPC;
            else
                done += (size_t) wrote;
        }
    }
    pending = 0;
    if (failed != 0)
        errno = failed;
    return failed == 0;
}

sf_count_t BufferedIo::length()
{
    flush();
    struct stat status {};
    return ::fstat (fd, &status) == 0 ? (sf_count_t) status.st_size : -1;
}

sf_count_t BufferedIo::seek (sf_count_t offset, int whence)
{
    const sf_count_t base = whence == SEEK_CUR ? position : whence == SEEK_END ? length() : 0;
    if (base < 0 || base + offset < 0)
        return -1;
    position = base + offset;
    return position;
}

bool BufferedIo::fill()
{
    readable = 0;
    start = position;
    if (::lseek (fd, start, SEEK_SET) < 0)
    {
        failed = errno;
        return false;
    }
    for (;;)
    {
        const auto got = ::read (fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            failed = errno;
            return false;
        }
        readable = (size_t) got;
        return got > 0;
    }
}

sf_count_t BufferedIo::read (void* destination, sf_count_t count)
{
    if (! flush())
        return 0;
    auto* out = static_cast<char*> (destination);
    sf_count_t done = 0;
    while (done < count)
    {
        const bool inBuffer = position >= start && position < start + (sf_count_t) readable;
        if (! inBuffer && ! fill())
            break;
        const auto offset = (size_t) (position - start);
        const auto n = std::min ((size_t) (count - done), readable - offset);
        std::memcpy (out + done, buffer.data() + offset, n);
        done += (sf_count_t) n;
        position += (sf_count_t) n;
    }
    return done;
}

sf_count_t BufferedIo::write (const void* source, sf_count_t count)
{
    readable = 0;
    // Appending to what is buffered, or starting afresh where libsndfile now is.
    if (pending > 0 && position != start + (sf_count_t) pending && ! flush())
        return 0;
    if (pending == 0)
        start = position;
    const auto* in = static_cast<const char*> (source);
    sf_count_t done = 0;
    while (done < count)
    {
        const auto n = std::min ((size_t) (count - done), buffer.size() - pending);
        std::memcpy (buffer.data() + pending, in + done, n);
        pending += n;
        done += (sf_count_t) n;
        position += (sf_count_t) n;
        if (pending == buffer.size())
        {
            if (! flush())
                return done - (sf_count_t) n;
            start = position;
        }
    }
    return done;
}
} // namespace kem19render
