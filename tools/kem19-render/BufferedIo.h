#pragma once

#include <sndfile.h>

#include <vector>

// libsndfile reads and writes a file 8 KB at a time. Through this buffer the kernel
// sees 1 MiB requests instead: a hundredth of the system calls, which on a virtual
// machine is a fifth of a render's time. The descriptor's offset follows what has
// really been read or written, as it would without the buffer.
namespace kem19render
{
class BufferedIo
{
public:
    explicit BufferedIo (int descriptor);

    // For sf_open_virtual, with this object as its user data.
    static SF_VIRTUAL_IO& callbacks();

    // Writes out what is still buffered; false on failure, with `error` set.
    bool flush();
    // errno of the first read or write that failed, else 0.
    int error() const { return failed; }

private:
    sf_count_t length();
    sf_count_t seek (sf_count_t offset, int whence);
    sf_count_t read (void* destination, sf_count_t count);
    sf_count_t write (const void* source, sf_count_t count);
    sf_count_t tell() const { return position; }
    bool fill();

    int fd;
    int failed = 0;
    sf_count_t position = 0;  // where libsndfile is in the file
    sf_count_t start = 0;     // the file offset of buffer[0]
    size_t readable = 0;      // bytes of the file in the buffer, when reading
    size_t pending = 0;       // bytes in the buffer not yet written, when writing
    std::vector<char> buffer;
};
} // namespace kem19render
