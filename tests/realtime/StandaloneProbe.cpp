// Preloaded into the Standalone (LD_PRELOAD) to count what its audio callback does on a
// JACK server's thread: it hands the framework a process callback of its own, which
// runs the real one inside a probe window. The framework finds libjack's functions
// with dlsym, so dlsym is where the callback is exchanged.
//
// At exit it writes $KEM19_RTPROBE_REPORT:
//   live N         the probe's own lock, seen (1) or not (0): the replacements are in force
//   blocks N       process callbacks run
//   events N       allocations, frees, locks, waits and system calls inside them
//   allocations N / frees N / blocking N
//   then the first few events, each with the frames it came from.

#include "RealtimeProbe.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
using ProcessCallback = int (*) (std::uint32_t numFrames, void* arg);
using SetProcessCallback = int (*) (void* client, ProcessCallback, void* arg);

SetProcessCallback realSetProcessCallback = nullptr;
std::atomic<ProcessCallback> wrappedCallback { nullptr };
std::atomic<void*> wrappedArg { nullptr };

struct Totals
{
    std::mutex lock;
    long blocks = 0;
    rtprobe::Counts counts;
    std::vector<rtprobe::Event> firstEvents;
};

Totals& totals()
{
    static auto* t = new Totals(); // never destroyed: the report at exit reads it
    return *t;
}

constexpr std::size_t keptEvents = 8;

int probedProcess (std::uint32_t numFrames, void*)
{
    const auto callback = wrappedCallback.load();
    auto* const arg = wrappedArg.load();
    if (callback == nullptr)
        return 0;

    rtprobe::Window window;
    const auto result = callback (numFrames, arg);
    window.close();

    // Outside the window: what the probe itself does is not counted.
    auto& t = totals();
    const std::lock_guard<std::mutex> hold (t.lock);
    ++t.blocks;
    const auto c = window.counts();
    t.counts.allocations += c.allocations;
    t.counts.frees += c.frees;
    t.counts.blocking += c.blocking;
    for (const auto& e : window.events())
        if (t.firstEvents.size() < keptEvents)
            t.firstEvents.push_back (e);
    return result;
}

int setProcessCallback (void* client, ProcessCallback callback, void* arg)
{
    if (callback == nullptr)
        return realSetProcessCallback (client, callback, arg);
    wrappedArg = arg;
    wrappedCallback = callback;
    return realSetProcessCallback (client, probedProcess, nullptr);
}

bool probeIsLive()
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    rtprobe::Window window;
    pthread_mutex_lock (&m);
    window.close();
    pthread_mutex_unlock (&m);
    return window.counts().blocking == 1;
}

__attribute__ ((destructor)) void writeReport()
{
    const char* path = std::getenv ("KEM19_RTPROBE_REPORT");
    if (path == nullptr)
        return;
    auto* out = std::fopen (path, "w");
    if (out == nullptr)
        return;

    auto& t = totals();
    const std::lock_guard<std::mutex> hold (t.lock);
    std::fprintf (out, "live %d\nblocks %ld\nevents %d\nallocations %d\nfrees %d\nblocking %d\n",
                  probeIsLive() ? 1 : 0, t.blocks, t.counts.total(), t.counts.allocations, t.counts.frees,
                  t.counts.blocking);
    for (const auto& e : t.firstEvents)
        std::fprintf (out, "%s\n", rtprobe::describe (e).c_str());
    std::fclose (out);
}
} // namespace

// Every lookup goes to glibc's own dlsym. A lookup relative to the caller (RTLD_NEXT)
// from another library would be answered relative to this one; nothing in the
// Standalone makes one.
extern "C" void* dlsym (void* handle, const char* name)
{
    using Dlsym = void* (*) (void*, const char*);
    static const auto real = [] {
        for (const char* version : { "GLIBC_2.34", "GLIBC_2.2.5" })
            if (auto* fn = dlvsym (RTLD_NEXT, "dlsym", version))
                return reinterpret_cast<Dlsym> (fn);
        std::abort();
    }();

    auto* found = real (handle, name);
    if (found != nullptr && name != nullptr && std::strcmp (name, "jack_set_process_callback") == 0)
    {
        realSetProcessCallback = reinterpret_cast<SetProcessCallback> (found);
        return reinterpret_cast<void*> (&setProcessCallback);
    }
    return found;
}
