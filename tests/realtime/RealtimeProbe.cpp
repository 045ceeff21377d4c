/*
 * Counts the heap allocations, frees and possibly blocking calls that one thread makes while a
 * Window is open. It does this by replacing the C allocation functions, every global operator new
 * and delete, and a list of lock, wait, sleep and I/O functions with versions that call note() and
 * then forward to glibc or to the next definition that dlsym finds. note() writes only into a
 * thread_local record of fixed size, so counting never allocates. A Window arms that record when
 * it is built, then disarms it and copies it out in close(). describe() turns the stored return
 * addresses into readable frames by finding the loaded module and reading its ELF symbol table,
 * and the tests call it only after their windows have closed.
 */
#include "RealtimeProbe.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <execinfo.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

// glibc's own entry points, which the replacements below forward to.
extern "C"
{
// The replacements forward to these internal entry points rather than to malloc and the rest, so
// they never call themselves.
void* __libc_malloc (size_t);
void __libc_free (void*);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
}

namespace rtprobe
{
namespace
{
// Events past 64 in one window are still counted but get no stored stack. Each stored stack keeps
// up to 28 return addresses.
constexpr int maxStoredEvents = 64;
constexpr int maxFrames = 28;

// Holds fixed-size arrays only, so storing an event is a plain write into memory that already
// exists.
struct StoredEvent
{
    Kind kind;
    const char* call;
    int numFrames;
    void* frames[maxFrames];
};

// Per thread, constant-initialised: touching it can never allocate.
struct ThreadRecord
{
    // armed is true only between Window construction and close() on this thread. capturing is true
    // only while note() is running.
    bool armed;
    bool capturing;
    int allocations, frees, blocking;
    int stored;
    StoredEvent events[maxStoredEvents];
};

// Each thread has its own copy, so a window counts calls from the thread that opened it and no
// other.
thread_local ThreadRecord record {};

// Counts one call of the given kind on the calling thread when its window is armed. For the first
// maxStoredEvents calls it also keeps the kind, the name pointer and the raw return addresses.
// Callers pass string literals, so the stored pointer stays valid after the call.
void note (Kind kind, const char* call) noexcept
{
    auto& r = record;
    if (! r.armed || r.capturing)
        return;

    r.capturing = true; // the stack walk below must not count itself
    switch (kind)
    {
        case Kind::allocation: ++r.allocations; break;
        case Kind::free:       ++r.frees; break;
        case Kind::blocking:   ++r.blocking; break;
    }
    // Counting continues after the store is full: 70 events in one window give counts totalling 70
    // but only 64 stored stacks.
    if (r.stored < maxStoredEvents)
    {
        auto& e = r.events[r.stored++];
        e.kind = kind;
        e.call = call;
        e.numFrames = backtrace (e.frames, maxFrames);
    }
    r.capturing = false;
}

// RTLD_NEXT returns the next definition of name after this object in the lookup order, which is
// the one the replacements below hide.
template <typename Fn>
Fn nextFunction (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

// The order matters. The warm-up and the reserve happen before arming, so neither is counted, and
// close() can append up to maxStoredEvents events without growing the vector. Resetting the
// counters drops anything left over from an earlier window on the same thread.
Window::Window()
{
    // glibc loads the unwinder on the first stack walk: take that walk before counting.
    static const int warmUp = [] { void* frames[4]; return backtrace (frames, 4); }();
    (void) warmUp;
    recorded.reserve (maxStoredEvents);
    record.allocations = record.frees = record.blocking = record.stored = 0;
    open = record.armed = true;
}

Window::~Window() { close(); }

// Calling it more than once is harmless, because the destructor calls it again and returns at the
// first check. Disarming comes first so that the push_back allocations below are not counted. The
// frames are copied into vectors the window owns, so the results survive the next window's reset
// of the thread's record.
void Window::close()
{
    if (! open)
        return;
    record.armed = false;
    open = false;

    seen = { record.allocations, record.frees, record.blocking };
    for (int i = 0; i < record.stored; ++i)
    {
        const auto& e = record.events[i];
        recorded.push_back ({ e.kind, e.call, std::vector<void*> (e.frames, e.frames + e.numFrames) });
    }
}

// Returns the snapshot taken in close(), so calls made after close() are not included.
Counts Window::counts() const { return seen; }

//==============================================================================
namespace
{
struct Symbol
{
    // These are the symbol's st_value and st_size from the ELF file. They are compared with
    // offsets from the module's load base.
    std::uint64_t start, size;
    std::string name;
};

struct SymbolTable
{
    std::vector<Symbol> symbols; // sorted by start

    // Returns the last symbol that starts at or before offset, if offset lies inside it. With
    // symbols at 0x100 (size 0x20) and 0x200, offset 0x110 matches 0x100, 0x130 and 0x50 match
    // nothing, and a symbol of size 0 matches any offset up to the next start.
    const Symbol* find (std::uint64_t offset) const
    {
        auto it = std::upper_bound (symbols.begin(), symbols.end(), offset,
                                    [] (std::uint64_t o, const Symbol& s) { return o < s.start; });
        if (it == symbols.begin())
            return nullptr;
        --it;
        return (it->size == 0 || offset < it->start + it->size) ? &*it : nullptr;
    }
};

// __cxa_demangle returns a malloc'd buffer and a status of 0 on success. Otherwise the raw name is
// kept, so C symbols such as malloc come back unchanged.
std::string demangle (const char* name)
{
    int status = 0;
    char* readable = abi::__cxa_demangle (name, nullptr, nullptr, &status);
    std::string result = status == 0 && readable != nullptr ? readable : name;
    std::free (readable);
    return result;
}

// Reads the whole file and parses it as 64-bit ELF. A missing file, a wrong magic number or a
// section table that runs past the end gives an empty table, and lookups in it give "?".
SymbolTable readSymbols (const std::string& path)
{
    SymbolTable table;
    std::ifstream file (path, std::ios::binary);
    const std::string bytes { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
    if (bytes.size() < sizeof (Elf64_Ehdr) || std::memcmp (bytes.data(), ELFMAG, SELFMAG) != 0)
        return table;

    const auto* header = reinterpret_cast<const Elf64_Ehdr*> (bytes.data());
    // Bounds-checks the whole section header array before any header is read through the cast
    // below.
    if (header->e_shoff == 0 || header->e_shoff + header->e_shnum * sizeof (Elf64_Shdr) > bytes.size())
        return table;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*> (bytes.data() + header->e_shoff);

    // The second pass runs only when the first found no function symbols at all.
    for (int pass = 0; pass < 2 && table.symbols.empty(); ++pass)
    {
        const Elf64_Word wanted = pass == 0 ? SHT_SYMTAB : SHT_DYNSYM; // stripped files keep only the latter
        for (int i = 0; i < header->e_shnum; ++i)
        {
            const auto& s = sections[i];
            // sh_link is the index of the section holding this table's names, and an index past
            // the header count skips the table.
            if (s.sh_type != wanted || s.sh_link >= (Elf64_Word) header->e_shnum)
                continue;
            const auto& strings = sections[s.sh_link];
            if (s.sh_offset + s.sh_size > bytes.size() || strings.sh_offset + strings.sh_size > bytes.size())
                continue;

            const auto* syms = reinterpret_cast<const Elf64_Sym*> (bytes.data() + s.sh_offset);
            // Keeps only function symbols with a nonzero address whose name offset lies inside the
            // string section, so every name pointer lands in bytes.
            for (size_t k = 0; k < s.sh_size / sizeof (Elf64_Sym); ++k)
                if (ELF64_ST_TYPE (syms[k].st_info) == STT_FUNC && syms[k].st_value != 0
                    && syms[k].st_name < strings.sh_size)
                    table.symbols.push_back ({ syms[k].st_value, syms[k].st_size,
                                               bytes.data() + strings.sh_offset + syms[k].st_name });
        }
    }
    // Sorted by start so that find() can binary-search with upper_bound.
    std::sort (table.symbols.begin(), table.symbols.end(), [] (const Symbol& a, const Symbol& b) { return a.start < b.start; });
    return table;
}

struct Location
{
    std::string module;
    std::uint64_t offset = 0;
};

// Walks every loaded object's PT_LOAD segments with dl_iterate_phdr and stops at the first segment
// that contains the address. If none contains it, the module stays empty.
Location locate (void* address)
{
    struct Search
    {
        std::uintptr_t address;
        Location found;
    } search { reinterpret_cast<std::uintptr_t> (address), {} };

    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data)
                     {
                         auto& s = *static_cast<Search*> (data);
                         for (int i = 0; i < info->dlpi_phnum; ++i)
                         {
                             const auto& ph = info->dlpi_phdr[i];
                             const auto start = info->dlpi_addr + ph.p_vaddr;
                             if (ph.p_type == PT_LOAD && s.address >= start && s.address < start + ph.p_memsz)
                             {
                                 // The main program reports an empty name, so its path is read
                                 // through /proc/self/exe instead.
                                 s.found.module = info->dlpi_name[0] != 0 ? info->dlpi_name : "/proc/self/exe";
                                 // The offset is taken from the load base, which puts it on the
                                 // same footing as st_value for shared objects and executables
                                 // alike.
                                 s.found.offset = s.address - info->dlpi_addr;
                                 return 1;
                             }
                         }
                         return 0;
                     },
                     &search);
    return search.found;
}
} // namespace

// Returns an empty string for an address that lies in no loaded segment.
std::string moduleOf (void* address) { return locate (address).module; }

// Locks a mutex and may read a whole file and allocate, all of which would be counted if it were
// called inside an open window on the same thread. Each module's table is read once and cached for
// the life of the process.
std::string describe (void* address)
{
    static std::mutex cacheLock;
    static std::map<std::string, SymbolTable> cache;

    // A return address points past the call; step back into it.
    const auto where = locate (static_cast<char*> (address) - 1);
    // An address outside every loaded module is reported as "?" with no module name.
    if (where.module.empty())
        return "?";

    std::lock_guard<std::mutex> lock (cacheLock);
    auto it = cache.find (where.module);
    if (it == cache.end())
        it = cache.emplace (where.module, readSymbols (where.module)).first;

    // Keeps only the text after the last slash, so "/a/b/libx.so" is shown as "libx.so".
    const auto slash = where.module.find_last_of ('/');
    const auto shortName = where.module.substr (slash == std::string::npos ? 0 : slash + 1);
    const auto* symbol = it->second.find (where.offset);
    // Formats as "name (module)". An address in the module but outside any function symbol gives
    // "? (module)".
    return (symbol != nullptr ? demangle (symbol->name.c_str()) : std::string ("?")) + " (" + shortName + ")";
}

std::string describe (const Event& e)
{
    // Leading frames are the probe itself (note() is often inlined into the replacement),
    // in the test's executable or in the library preloaded into a program.
    static const std::string probeModule = [] {
        // Adding 1 cancels describe's one-byte step back, so the lookup lands inside locate.
        // Keeping only the " (module)" suffix identifies this probe's own module.
        const auto self = describe (reinterpret_cast<char*> (&locate) + 1);
        return self.substr (self.rfind (" ("));
    }();
    // A frame counts as the probe's own only if it starts with one of these prefixes and also lies
    // in the probe's module, so a malloc frame from elsewhere is still shown.
    const auto isProbe = [&e] (const std::string& frame)
    {
        for (const char* prefix : { e.call, "rtprobe::", "operator new", "operator delete", "(anonymous namespace)::allocate" })
            if (frame.compare (0, std::strlen (prefix), prefix) == 0 && frame.find (probeModule) != std::string::npos)
                return true;
        return false;
    };

    std::string text = e.call;
    size_t i = 0;
    // Skips the leading probe frames, so the first "from" line is the code that made the call.
    while (i < e.stack.size() && isProbe (describe (e.stack[i])))
        ++i;
    // Prints at most 12 frames after the skipped ones.
    for (const auto end = std::min (e.stack.size(), i + 12); i < end; ++i)
        text += "\n      from " + describe (e.stack[i]);
    return text;
}
} // namespace rtprobe

//==============================================================================
// The replacements. Anything linked into this executable, and any shared
// object it loads, reaches these instead of glibc's.
using rtprobe::Kind;
using rtprobe::note;

// Plain C-linkage definitions with glibc's names. Each one counts first and then forwards.
extern "C"
{
void* malloc (size_t n)
{
    note (Kind::allocation, "malloc");
    return __libc_malloc (n);
}

void free (void* p)
{
    // free(nullptr) does nothing, so it is not counted.
    if (p != nullptr)
        note (Kind::free, "free");
    __libc_free (p);
}

void* calloc (size_t n, size_t size)
{
    note (Kind::allocation, "calloc");
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t n)
{
    // Counted as an allocation whatever it does, including when p is null or the block shrinks.
    note (Kind::allocation, "realloc");
    return __libc_realloc (p, n);
}

void* reallocarray (void* p, size_t n, size_t size)
{
    note (Kind::allocation, "reallocarray");
    // Rejects products that would overflow size_t, such as size 8 with n above SIZE_MAX / 8, with
    // ENOMEM. The call has already been counted by then.
    if (size != 0 && n > SIZE_MAX / size)
    {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc (p, n * size);
}

void* memalign (size_t alignment, size_t n)
{
    note (Kind::allocation, "memalign");
    return __libc_memalign (alignment, n);
}

void* aligned_alloc (size_t alignment, size_t n)
{
    note (Kind::allocation, "aligned_alloc");
    return __libc_memalign (alignment, n);
}

int posix_memalign (void** out, size_t alignment, size_t n)
{
    note (Kind::allocation, "posix_memalign");
    // The alignment must be a power of two no smaller than a pointer: on a 64-bit build 24 and 4
    // both return EINVAL. A rejected call is still counted.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, n);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc (size_t n)
{
    note (Kind::allocation, "valloc");
    // Page-aligned, with the size left as given.
    return __libc_memalign ((size_t) sysconf (_SC_PAGESIZE), n);
}

void* pvalloc (size_t n)
{
    note (Kind::allocation, "pvalloc");
    const auto page = (size_t) sysconf (_SC_PAGESIZE);
    // Rounds the size up to whole pages: with 4096-byte pages, 5000 becomes (5000 + 4095) / 4096 *
    // 4096 = 8192.
    return __libc_memalign (page, (n + page - 1) / page * page);
}
}

// Counted once, in the malloc/free they forward to.
namespace
{
// The default alignment of 0 and any alignment up to max_align_t go to malloc, while larger ones,
// such as the probe test's 64, go to posix_memalign. A size of 0 becomes 1, so every successful
// call returns a distinct pointer.
void* allocate (std::size_t n, std::size_t alignment = 0)
{
    for (;;)
    {
        void* p = nullptr;
        if (alignment <= alignof (std::max_align_t))
            p = std::malloc (n == 0 ? 1 : n);
        else if (posix_memalign (&p, alignment, n == 0 ? 1 : n) != 0)
            p = nullptr;
        if (p != nullptr)
            return p;
        // On failure the loop calls the installed new handler and tries again. With no handler it
        // throws bad_alloc.
        auto handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

// Turns the bad_alloc from allocate, or anything a new handler throws, into nullptr for the
// nothrow forms.
void* allocateNoThrow (std::size_t n, std::size_t alignment = 0) noexcept
{
    try { return allocate (n, alignment); }
    catch (...) { return nullptr; }
}
} // namespace

// Every form of new goes through allocate, so each one counts exactly once, in malloc or
// posix_memalign.
void* operator new (std::size_t n) { return allocate (n); }
void* operator new[] (std::size_t n) { return allocate (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocateNoThrow (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocateNoThrow (n); }
void* operator new (std::size_t n, std::align_val_t a) { return allocate (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allocate (n, (std::size_t) a); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateNoThrow (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateNoThrow (n, (std::size_t) a); }
// Every form of delete, sized or aligned, ignores its extra arguments and goes to free, which
// counts non-null pointers.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

//==============================================================================
// Calls that can put the thread to sleep: locks (including try-locks, which
// still contend on the lock's cache line), waits, joins, sleeps and yields.
// Resolved before main, so a first call inside a window does not count dlsym's own work.
#define RTPROBE_FORWARD(ret, name, params, args)                                               \
    namespace                                                                                  \
    {                                                                                          \
    std::atomic<ret (*) params> next_##name { nullptr };                                       \
    ret (*resolve_##name())                                                                    \
    params                                                                                     \
    {                                                                                          \
        auto fn = next_##name.load (std::memory_order_relaxed);                                \
        if (fn == nullptr)                                                                     \
            next_##name.store (fn = rtprobe::nextFunction<ret (*) params> (#name),             \
                               std::memory_order_relaxed);                                     \
        return fn;                                                                             \
    }                                                                                          \
    [[maybe_unused]] const bool resolved_##name = (resolve_##name(), true);                    \
    }                                                                                          \
    extern "C" ret name params                                                                 \
    {                                                                                          \
        note (Kind::blocking, #name);                                                          \
        return resolve_##name() args;                                                          \
    }

// Each entry defines a cached function pointer that a namespace-scope initialiser fills through
// nextFunction. It also defines a C-linkage function of the same name that counts one blocking
// call and forwards through that pointer. resolve_ checks for null again, so a call made before
// the initialiser has run still resolves. The I/O entries in the second group, and close and
// fsync, count as blocking too.
RTPROBE_FORWARD (int, pthread_mutex_lock, (pthread_mutex_t* m), (m))
RTPROBE_FORWARD (int, pthread_mutex_trylock, (pthread_mutex_t* m), (m))
RTPROBE_FORWARD (int, pthread_mutex_timedlock, (pthread_mutex_t* m, const struct timespec* t), (m, t))
RTPROBE_FORWARD (int, pthread_mutex_clocklock, (pthread_mutex_t* m, clockid_t c, const struct timespec* t), (m, c, t))
RTPROBE_FORWARD (int, pthread_rwlock_rdlock, (pthread_rwlock_t* l), (l))
RTPROBE_FORWARD (int, pthread_rwlock_wrlock, (pthread_rwlock_t* l), (l))
RTPROBE_FORWARD (int, pthread_rwlock_tryrdlock, (pthread_rwlock_t* l), (l))
RTPROBE_FORWARD (int, pthread_rwlock_trywrlock, (pthread_rwlock_t* l), (l))
RTPROBE_FORWARD (int, pthread_rwlock_timedrdlock, (pthread_rwlock_t* l, const struct timespec* t), (l, t))
RTPROBE_FORWARD (int, pthread_rwlock_timedwrlock, (pthread_rwlock_t* l, const struct timespec* t), (l, t))
RTPROBE_FORWARD (int, pthread_spin_lock, (pthread_spinlock_t* l), (l))
RTPROBE_FORWARD (int, pthread_spin_trylock, (pthread_spinlock_t* l), (l))
RTPROBE_FORWARD (int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
RTPROBE_FORWARD (int, pthread_cond_timedwait, (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
RTPROBE_FORWARD (int, pthread_cond_clockwait, (pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const struct timespec* t), (c, m, k, t))
RTPROBE_FORWARD (int, pthread_join, (pthread_t t, void** r), (t, r))
RTPROBE_FORWARD (int, sem_wait, (sem_t* s), (s))
RTPROBE_FORWARD (int, sem_trywait, (sem_t* s), (s))
RTPROBE_FORWARD (int, sem_timedwait, (sem_t* s, const struct timespec* t), (s, t))
RTPROBE_FORWARD (int, sched_yield, (), ())
RTPROBE_FORWARD (int, nanosleep, (const struct timespec* r, struct timespec* rem), (r, rem))
RTPROBE_FORWARD (int, clock_nanosleep, (clockid_t c, int f, const struct timespec* r, struct timespec* rem), (c, f, r, rem))
RTPROBE_FORWARD (int, usleep, (useconds_t u), (u))
RTPROBE_FORWARD (unsigned int, sleep, (unsigned int s), (s))

// System calls through which a thread posts or waits for a message (the framework's
// message queue writes to a socket), or touches a file.
RTPROBE_FORWARD (ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
RTPROBE_FORWARD (ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
RTPROBE_FORWARD (ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n))
RTPROBE_FORWARD (ssize_t, readv, (int fd, const struct iovec* v, int n), (fd, v, n))
RTPROBE_FORWARD (ssize_t, send, (int fd, const void* b, size_t n, int f), (fd, b, n, f))
RTPROBE_FORWARD (ssize_t, sendto, (int fd, const void* b, size_t n, int f, const struct sockaddr* a, socklen_t l), (fd, b, n, f, a, l))
RTPROBE_FORWARD (ssize_t, sendmsg, (int fd, const struct msghdr* m, int f), (fd, m, f))
RTPROBE_FORWARD (ssize_t, recv, (int fd, void* b, size_t n, int f), (fd, b, n, f))
RTPROBE_FORWARD (ssize_t, recvmsg, (int fd, struct msghdr* m, int f), (fd, m, f))
RTPROBE_FORWARD (int, poll, (struct pollfd* p, nfds_t n, int t), (p, n, t))
RTPROBE_FORWARD (int, select, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))
RTPROBE_FORWARD (int, epoll_wait, (int fd, struct epoll_event* e, int n, int t), (fd, e, n, t))
RTPROBE_FORWARD (int, close, (int fd), (fd))
RTPROBE_FORWARD (int, fsync, (int fd), (fd))
