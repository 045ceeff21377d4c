#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Counts heap and blocking calls made by the calling thread while a Window is
// open. The executable replaces the allocator, the pthread wait/lock entry points
// and the system calls that post or wait for messages (RealtimeProbe.cpp); shared
// objects loaded later bind to them as well.
namespace rtprobe
{
enum class Kind
{
    allocation,
    free,
    blocking // a lock, a wait or a system call
};

struct Event
{
    Kind kind;
    const char* call; // the interposed function, e.g. "malloc", "pthread_mutex_lock"
    std::vector<void*> stack;
};

struct Counts
{
    int allocations = 0;
    int frees = 0;
    int blocking = 0;
    int total() const { return allocations + frees + blocking; }
};

class Window
{
public:
    Window();
    ~Window();
    void close();

    Counts counts() const;
    // Every event seen (stacks of the first few are kept), in order.
    const std::vector<Event>& events() const { return recorded; }

private:
    std::vector<Event> recorded;
    Counts seen;
    bool open = false;
};

// "function (module+offset)" for a code address; reads the ELF symbol tables,
// so hidden symbols inside a loaded plug-in are named too.
std::string describe (void* address);
std::string describe (const Event&);

// The loaded module (path) that contains a code address, or empty.
std::string moduleOf (void* address);
} // namespace rtprobe
