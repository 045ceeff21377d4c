// The built LV2 driven through the plain LV2 C interface the way careless and hostile
// hosts drive it: damaged saved states that end against an unreadable page, a map that
// maps nothing, the host's switch and bypass moved in every order and to every value a
// float can hold, odd buffers and odd call orders. Each case runs in a process of its
// own, so a crash, an abort or a hang is one failed case and the others still run.
//
// usage: kem19_lv2_hostile_host BUNDLE_DIR [PART_OF_A_CASE_NAME]

#define _GNU_SOURCE

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <float.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The tables name only the fields a row needs; the rest are zero, as C promises.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// What hosts key sessions on, written out on purpose rather than taken from the build.
static const char pluginUri[] = "https://zorven.audio/plugins/kem19";
// The plug-in URI with ":StateString" appended: the only key retrieve answers and the only one
// save_text accepts.
static const char stateKeyUri[] = "https://zorven.audio/plugins/kem19:StateString";

// Audio inputs, then outputs, then the five control ports. run_span relies on each pair of left
// and right being adjacent, adding the channel to audioInL and audioOutL.
enum Port
{
    audioInL,
    audioInR,
    audioOutL,
    audioOutR,
    portFrequency,
    portBoost,
    portOutput,
    portBypass,
    portEnabled,
    // One past portEnabled; instantiate_at connects every port from portFrequency up to here.
    numPorts
};

// Together these bound a fade: the output must settle by fadeFrames + fadeSlack = 512 frames into
// the step, and a full fade must not settle before shortestFade = 400.
enum
{
    numChannels = 2,
    sampleRate = 48000,
    fadeFrames = 480,      // the host's switch fades over 10 ms
    fadeSlack = 32,        // a fade may end a little late, never a click early
    shortestFade = 400,    // anything quicker is a click, not a fade
    promisedBlock = 4096,  // the host's buf-size:maxBlockLength
    // A child that has not finished within this many seconds is killed and its case counted as
    // hung.
    caseSeconds = 20,
};

// ---------------------------------------------------------------------------------------
// Failing: a case returns false with the reason here; the child hands it to the parent.

static char failure[2048];

// The format attribute lets the compiler check each call's arguments against its format string.
static bool fail (const char* format, ...) __attribute__ ((format (printf, 1, 2)));
// Writes the reason into failure, cut off at its size, and returns false, so a check can end with
// return fail (...).
static bool fail (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    vsnprintf (failure, sizeof failure, format, args);
    va_end (args);
    return false;
}

// ---------------------------------------------------------------------------------------
// The host's features. Each case is a process of its own, so one set of globals serves.

typedef enum
{
    mapWorks,
    // Not offered at all: the features array holds no urid:map entry.
    mapAbsent,
    mapFails, // offered, but every answer is 0 ("could not map")
} MapOffer;

// The host's URI table. A URI's URID is its index plus one, so 0 is never handed out for a URI
// that was mapped.
static const char* uris[64];
static size_t numUris;

// Linear lookup, appending on a miss. Example: the first URI asked for gets 1, the second gets 2,
// and the first asked again gets 1. Once 64 URIs are held, any new one maps to 0, the map's way of
// saying it could not.
static LV2_URID urid_of (const char* uri)
{
    for (size_t i = 0; i < numUris; ++i)
        if (strcmp (uris[i], uri) == 0)
            return (LV2_URID) i + 1;
    if (numUris == sizeof uris / sizeof uris[0])
        return 0;
    // The table keeps its own copy, never freed; the process ends with its case.
    uris[numUris] = strdup (uri);
    return (LV2_URID) ++numUris;
}

// The map the plug-in gets when mapping works. It shares the table with the host's own checks, so
// the URIDs on both sides compare directly.
static LV2_URID map_uri (LV2_URID_Map_Handle handle, const char* uri)
{
    (void) handle;
    return urid_of (uri);
}

// Answers every URI with 0.
static LV2_URID map_nothing (LV2_URID_Map_Handle handle, const char* uri)
{
    (void) handle;
    (void) uri;
    return 0;
}

// What the plug-in last logged: a count of lines, the type of the last line and its text, cut to
// 511 characters.
static struct
{
    int lines;
    LV2_URID type;
    char text[512];
} logged;

// Each call counts as one line and overwrites the text before it, so only the last message
// survives. run_state_case zeroes the count before a restore.
static int log_vprintf (LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args)
{
    (void) handle;
    ++logged.lines;
    logged.type = type;
    return vsnprintf (logged.text, sizeof logged.text, format, args);
}

// The printf form, forwarded to log_vprintf so both entry points record alike.
static int log_printf (LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list args;
    va_start (args, format);
    const int n = log_vprintf (handle, type, format, args);
    va_end (args);
    return n;
}

// Its handle stays NULL; offer sets its map function.
static LV2_URID_Map mapData;
// Its handle is NULL; both entry points record into logged.
static LV2_Log_Log logData = { NULL, log_printf, log_vprintf };
// What the maxBlockLength option points at, 4096 as a 32-bit atom:Int.
static int32_t promisedBlockLength = promisedBlock;
// Two entries, of which only the first is ever filled. The second keeps the all-zero contents of
// static storage, and that ends the list.
static LV2_Options_Option options[2];
static LV2_Feature mapFeature = { LV2_URID__map, &mapData };
static LV2_Feature logFeature = { LV2_LOG__log, &logData };
static LV2_Feature optionsFeature = { LV2_OPTIONS__options, options };
static LV2_Feature boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, NULL };
// Room for map, log, options, bounded and the NULL terminator.
static const LV2_Feature* features[5];

static MapOffer offeredMap;
static bool offeredLog;

// Fills the globals for the next instantiate, so it must be called before instantiating. The
// option's key and type come from urid_of directly, not through the offered map, so an absent or
// failing map still leaves the option well formed. options and boundedBlockLength are offered
// every time.
static void offer (MapOffer map, bool log)
{
    offeredMap = map;
    offeredLog = log;
    // The map function is set even for mapAbsent, although that feature is then left out.
    mapData.map = map == mapFails ? map_nothing : map_uri;
    options[0] = (LV2_Options_Option) { LV2_OPTIONS_INSTANCE, 0, urid_of (LV2_BUF_SIZE__maxBlockLength),
                                        sizeof (int32_t), urid_of (LV2_ATOM__Int), &promisedBlockLength };
    size_t n = 0;
    if (map != mapAbsent)
        features[n++] = &mapFeature;
    if (log)
        features[n++] = &logFeature;
    features[n++] = &optionsFeature;
    features[n++] = &boundedFeature;
    features[n] = NULL;
}

// ---------------------------------------------------------------------------------------
// The plug-in, loaded in each child: the parent never runs a line of it.

static const char* bundlePath;  // with its trailing slash, as LV2 hands it over
static const char* binaryPath;
// Kept so the unload probe can dlclose it.
static void* library;
static const LV2_Descriptor* plugin;
static const LV2_State_Interface* state;

// Runs in the child: dlopen, the lv2_descriptor entry point, descriptor 0 checked against
// pluginUri, then the state interface. Each failure is recorded through fail. RTLD_NOW makes
// unresolved symbols fail here rather than in the middle of a case.
static bool load_plugin (void)
{
    library = dlopen (binaryPath, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL)
        return fail ("dlopen: %s", dlerror());
    void* symbol = dlsym (library, "lv2_descriptor");
    if (symbol == NULL)
        return fail ("no lv2_descriptor: %s", dlerror());
    LV2_Descriptor_Function entry;
    // Copying the pointer's bytes turns the object pointer dlsym returns into a function pointer
    // without a cast ISO C leaves undefined.
    memcpy (&entry, &symbol, sizeof entry);
    plugin = entry (0);
    // Only index 0 is looked at; a binary whose first descriptor is another plug-in is refused.
    if (plugin == NULL || plugin->URI == NULL || strcmp (plugin->URI, pluginUri) != 0)
        return fail ("descriptor 0 is %s, not %s", plugin && plugin->URI ? plugin->URI : "missing", pluginUri);
    // A descriptor without extension_data counts as having no state interface.
    state = plugin->extension_data ? plugin->extension_data (LV2_STATE__interface) : NULL;
    if (state == NULL || state->save == NULL || state->restore == NULL)
        return fail ("no state interface");
    return true;
}

// ---------------------------------------------------------------------------------------
// Instances and audio.

typedef struct
{
    LV2_Handle handle;
    float controls[numPorts]; // indexed by port; only the control ports are connected here
} Instance;

// Two channels of frames floats each, allocated by audio_new.
typedef struct
{
    size_t frames;
    float* ch[numChannels];
} Audio;

// Instantiates with the globals offer last set, then connects every control port to the instance's
// own controls; audio ports are left for run_span, and the instance is not activated. The plug-in
// holds addresses inside the Instance, so the Instance must not move afterwards.
static bool instantiate_at (Instance* instance, double rate)
{
    instance->handle = plugin->instantiate (plugin, rate, bundlePath, features);
    if (instance->handle == NULL)
        return fail ("instantiate at %g Hz returned NULL", rate);
    // Designated initialisers: frequency 60 Hz and the switch on, every other control 0.
    const float defaults[numPorts] = { [portFrequency] = 60.0f, [portEnabled] = 1.0f };
    memcpy (instance->controls, defaults, sizeof defaults);
    for (uint32_t port = portFrequency; port < numPorts; ++port)
        plugin->connect_port (instance->handle, port, &instance->controls[port]);
    return true;
}

static bool instantiate (Instance* instance) { return instantiate_at (instance, sampleRate); }

// One instance, offered what most hosts offer, ready to run.
static bool start_active (Instance* instance)
{
    // Map and log offered, the usual host.
    offer (mapWorks, true);
    if (! instantiate (instance))
        return false;
    plugin->activate (instance->handle);
    return true;
}

// Settings that make the shaping plain to see on low sines.
static void shape_hard (Instance* instance)
{
    // 100 Hz and 10 dB against the 70 and 90 Hz sines of test_signal; run_switching checks that
    // the reference differs from the dry input.
    instance->controls[portFrequency] = 100.0f;
    instance->controls[portBoost] = 10.0f;
}

// Two instances shaped alike and active: one to be handled roughly, one to compare with.
static bool start_twins (Instance* instance, Instance* twin)
{
    // Uses whatever offer was last made. Both are shaped before either is activated, so they start
    // from the same settings.
    if (! instantiate (instance) || ! instantiate (twin))
        return false;
    shape_hard (instance);
    shape_hard (twin);
    plugin->activate (instance->handle);
    plugin->activate (twin->handle);
    return true;
}

// calloc zero-fills, so unwritten output reads as silence. A length of 0 still allocates one
// sample, so no channel pointer is NULL.
static Audio audio_new (size_t frames)
{
    Audio audio = { frames, { NULL } };
    for (int ch = 0; ch < numChannels; ++ch)
        audio.ch[ch] = calloc (frames ? frames : 1, sizeof (float));
    return audio;
}

// Low sines, where the shaping works, with a little noise over them.
static Audio test_signal (size_t frames)
{
    Audio audio = audio_new (frames);
    // A fixed seed of 19, so every call gives the same signal; twins and references depend on
    // that.
    uint32_t seed = 19;
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            // One 32-bit linear congruential step; unsigned overflow wraps, as C defines.
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits scaled to [-1, 1): seed >> 8 of 2^23 gives 0.
            const double noise = (double) (seed >> 8) / (double) (1u << 24) * 2.0 - 1.0;
            const double hz = ch == 0 ? 70.0 : 90.0;
            // Left is 70 Hz at 0.5, right 90 Hz at 0.4 shifted by 1 radian, plus at most 0.05 of
            // noise, so no sample exceeds 0.55 in magnitude.
            audio.ch[ch][i] = (float) ((ch == 0 ? 0.5 : 0.4) * sin (2.0 * M_PI * hz * (double) i / sampleRate + ch)
                                       + 0.05 * noise);
        }
    return audio;
}

// The audio ports are connected to each block's place in the whole signal, as hosts
// that keep one long buffer do.
static void run_span (Instance* instance, const Audio* in, Audio* out, size_t from, size_t frames, size_t block)
{
    // Runs frames frames from frame from in pieces of at most block. Example: frames 1000 with
    // block 64 gives 15 runs of 64 and one of 40.
    for (size_t done = 0; done < frames;)
    {
        const size_t n = block < frames - done ? block : frames - done;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            // All four audio ports point at the same offset, from + done, in their channels.
            plugin->connect_port (instance->handle, audioInL + (uint32_t) ch, in->ch[ch] + from + done);
            plugin->connect_port (instance->handle, audioOutL + (uint32_t) ch, out->ch[ch] + from + done);
        }
        plugin->run (instance->handle, (uint32_t) n);
        done += n;
    }
}

// Compares representations, so a NaN equals an identical NaN and -0 differs from +0, unlike ==.
static bool same_bits (float a, float b) { return memcmp (&a, &b, sizeof a) == 0; }

// The first frame in [from, to) where the two differ bit for bit in either channel, or `to`.
static size_t first_difference (const Audio* a, const Audio* b, size_t from, size_t to, int* channel)
{
    // Frame-major: the earliest frame wins, and within a frame the left channel is reported first.
    for (size_t i = from; i < to; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            if (! same_bits (a->ch[ch][i], b->ch[ch][i]))
            {
                *channel = ch;
                return i;
            }
    return to;
}

// One past the last frame in [from, to) where they differ, or `from`.
static size_t settled_from (const Audio* a, const Audio* b, size_t from, size_t to)
{
    // Scans backward from to. Example: if the last difference is at frame from + 300, it returns
    // from + 301, the step having settled 301 frames in.
    for (size_t i = to; i > from; --i)
        for (int ch = 0; ch < numChannels; ++ch)
            if (! same_bits (a->ch[ch][i - 1], b->ch[ch][i - 1]))
                return i;
    return from;
}

static const char* const channelNames[numChannels] = { "left", "right" };

// Reports the first differing frame with both values at nine significant digits, enough to tell
// any two floats apart.
static bool expect_same_audio (const Audio* seen, const Audio* expected, size_t from, size_t to, const char* what)
{
    int ch = 0;
    const size_t i = first_difference (seen, expected, from, to, &ch);
    if (i < to)
        return fail ("should be %s: frame %zu, %s, is %.9g where that is %.9g", what, i, channelNames[ch],
                     seen->ch[ch][i], expected->ch[ch][i]);
    return true;
}

// Fails on the first NaN or infinity in either channel.
static bool expect_finite (const Audio* audio, size_t frames, const char* when)
{
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            if (! isfinite (audio->ch[ch][i]))
                return fail ("%s: frame %zu, %s, is %g", when, i, channelNames[ch], audio->ch[ch][i]);
    return true;
}

// ---------------------------------------------------------------------------------------
// The saved state's text: the framework's base-64, "<byte count>.<characters>", six bits
// a character, each byte's bits taken from its least significant one up.

static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// Six bits a character, rounded up: 4 bytes are 32 bits, (32 + 5) / 6 = 6 characters; 300 bytes
// need 400.
static size_t characters_for (size_t bytes) { return (8 * bytes + 5) / 6; }

// Writes "<size>.<characters>", each character the alphabet entry for six bits taken from the
// least significant up; bits past the data count as 0. The extra 32 bytes hold the decimal count,
// the dot and the NUL.
static char* encode_text (const unsigned char* bytes, size_t size)
{
    const size_t chars = characters_for (size);
    char* text = malloc (32 + chars);
    const int head = sprintf (text, "%zu.", size);
    for (size_t c = 0; c < chars; ++c)
    {
        unsigned value = 0;
        for (unsigned b = 0; b < 6; ++b)
        {
            const size_t bit = 6 * c + b;
            // Bit b of character c is bit 6c + b of the byte stream: byte bit / 8, position bit %
            // 8.
            if (bit < 8 * size && (bytes[bit / 8] >> (bit % 8) & 1))
                value |= 1u << b;
        }
        text[(size_t) head + c] = alphabet[value];
    }
    text[(size_t) head + chars] = '\0';
    return text;
}

// The bytes of text in exactly that form, or NULL.
static unsigned char* decode_text (const char* text, size_t* size)
{
    // Accepts only what encode_text writes: a decimal count that fits, a dot, exactly
    // characters_for (count) characters, and each of them in the alphabet.
    char* dot = NULL;
    errno = 0;
    // errno is cleared first, so an overflow strtoull reports here is not confused with an earlier
    // error.
    const unsigned long long count = strtoull (text, &dot, 10);
    // The 2^24 cap bounds the allocation. "4.AA" fails the character count here: two characters
    // where six are needed.
    if (dot == text || *dot != '.' || errno != 0 || count > (1u << 24)
        || strlen (dot + 1) != characters_for ((size_t) count))
        return NULL;
    // One spare zero byte after the data, so the blob can be read as a string up to its end.
    unsigned char* bytes = calloc ((size_t) count + 1, 1);
    for (size_t c = 0; dot[1 + c] != '\0'; ++c)
    {
        // The loop stops at the NUL, so strchr is never asked for the terminator, which it would
        // otherwise find in the alphabet.
        const char* found = strchr (alphabet, dot[1 + c]);
        if (found == NULL)
        {
            free (bytes);
            return NULL;
        }
        const unsigned value = (unsigned) (found - alphabet);
        for (unsigned b = 0; b < 6; ++b)
        {
            const size_t bit = 6 * c + b;
            // Bits past 8 * count are dropped, matching the padding encode_text adds.
            if (bit < 8 * count && (value >> b & 1))
                bytes[bit / 8] |= (unsigned char) (1u << (bit % 8));
        }
    }
    *size = (size_t) count;
    return bytes;
}

// The framework's binary wrapper around the XML: magic "VC2!", a little-endian length
// (the whole blob less 9), the text, a zero byte.
static char* blob_text (const char magic[4], uint32_t lengthField, const char* xml, size_t xmlBytes, bool terminated)
{
    // An 8-byte header, the XML, then one zero byte when terminated. The length field is passed
    // separately so cases can lie in it; document_text passes the XML's own length, which is the
    // whole size less 9.
    const size_t size = 8 + xmlBytes + (terminated ? 1 : 0);
    unsigned char* blob = calloc (size, 1);
    memcpy (blob, magic, 4);
    for (int i = 0; i < 4; ++i)
        blob[4 + i] = (unsigned char) (lengthField >> (8 * i));
    memcpy (blob + 8, xml, xmlBytes);
    char* text = encode_text (blob, size);
    free (blob);
    return text;
}

static char* document_text (const char* xml)
{
    const size_t n = strlen (xml);
    return blob_text ("VC2!", (uint32_t) n, xml, n, true);
}

// The values goodSettings lists, inside the root element the plug-in's state uses.
static const char goodDocument[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <DunmerePrototypeState>"
                                   "<PARAM id=\"boostDb\" value=\"7.5\"/><PARAM id=\"bypass\" value=\"0.0\"/>"
                                   "<PARAM id=\"frequencyHz\" value=\"120.0\"/><PARAM id=\"outputDb\" value=\"-3.0\"/>"
                                   "</DunmerePrototypeState>";

// `size` bytes whose last one is the last readable byte before a page nothing may touch.
static const void* against_guard (const void* bytes, size_t size)
{
    // Maps the data's pages plus one more, places the bytes so they end at the boundary, makes the
    // data read-only and the extra page unreadable, so a read one byte past size faults. Example
    // with 4096-byte pages: 100 bytes get 4096 readable bytes, start at offset 3996, and offset
    // 4096 faults. With size 0, start is the guard page itself. The mappings stay for the life of
    // the process.
    const size_t page = (size_t) sysconf (_SC_PAGESIZE);
    const size_t readable = size == 0 ? page : (size + page - 1) / page * page;
    char* base = mmap (NULL, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return NULL;
    char* start = base + readable - size;
    memcpy (start, bytes, size);
    // The host's bytes are the plug-in's to read, not to write.
    mprotect (base, readable, PROT_READ);
    mprotect (base + readable, page, PROT_NONE);
    return start;
}

// ---------------------------------------------------------------------------------------
// The host's side of the state interface.

typedef struct
{
    const void* value; // NULL: the host has no such property
    size_t size;
    LV2_URID type;
    // Counts every retrieve call, whatever key it asks for.
    int calls;
} Property;

// Answers only the state key, with the bytes, size and type the case placed and the POD and
// portable flags. Any other key, or a property with no value, gets NULL, the interface's answer
// for no such property.
static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    Property* property = handle;
    ++property->calls;
    // urid_of is the host's own table, the same map_uri hands the plug-in, so this matches the key
    // the plug-in asks for.
    if (property->value == NULL || key != urid_of (stateKeyUri))
        return NULL;
    *size = property->size;
    *type = property->type;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return property->value;
}

typedef struct
{
    // What store reports back to the plug-in, so save cases can inject an error.
    LV2_State_Status returns;
    int calls;
    uint32_t key, type, flags;
    size_t size;
    char* value; // with a NUL after `size` bytes of our own, whatever was stored
} Store;

// Keeps only the last property stored, copied with a NUL of its own after it so it can be compared
// as a string even if the plug-in's bytes have none. A size of 0 still allocates one byte.
static LV2_State_Status store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                               uint32_t flags)
{
    Store* s = handle;
    ++s->calls;
    free (s->value);
    s->value = malloc (size + 1);
    memcpy (s->value, value, size);
    s->value[size] = '\0';
    s->key = key;
    s->size = size;
    s->type = type;
    s->flags = flags;
    return s->returns;
}

static const char* status_name (LV2_State_Status status)
{
    switch (status)
    {
        case LV2_STATE_SUCCESS: return "SUCCESS";
        case LV2_STATE_ERR_UNKNOWN: return "ERR_UNKNOWN";
        case LV2_STATE_ERR_BAD_TYPE: return "ERR_BAD_TYPE";
        case LV2_STATE_ERR_BAD_FLAGS: return "ERR_BAD_FLAGS";
        case LV2_STATE_ERR_NO_FEATURE: return "ERR_NO_FEATURE";
        case LV2_STATE_ERR_NO_PROPERTY: return "ERR_NO_PROPERTY";
        case LV2_STATE_ERR_NO_SPACE: return "ERR_NO_SPACE";
    }
    // Reached for any value the switch does not name.
    return "an unknown status";
}

// Hands the host's features to save as well, as hosts do at save time.
static LV2_State_Status save_into (const Instance* instance, Store* into)
{
    return state->save (instance->handle, store, into, 0, features);
}

static LV2_State_Status restore_from (const Instance* instance, Property* from)
{
    return state->restore (instance->handle, retrieve, from, 0, features);
}

// Saves and checks the property is the one documented: our key, an atom:String with its
// NUL, POD and portable.
static bool save_text (const Instance* instance, Store* into, const char* when)
{
    *into = (Store) { LV2_STATE_SUCCESS, 0, 0, 0, 0, 0, NULL };
    // *into is reset before saving, so every count and field reflects this save alone.
    const LV2_State_Status status = save_into (instance, into);
    if (status != LV2_STATE_SUCCESS)
        return fail ("save %s returned %s", when, status_name (status));
    // Exactly one property: a second store would overwrite the first in Store and hide it.
    if (into->calls != 1)
        return fail ("save %s stored %d properties, not 1", when, into->calls);
    if (into->key != urid_of (stateKeyUri) || into->type != urid_of (LV2_ATOM__String))
        return fail ("save %s stored key %u of type %u, not %s as an atom:String", when, into->key, into->type,
                     stateKeyUri);
    if (into->flags != (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE))
        return fail ("save %s stored flags %u, not POD | PORTABLE", when, into->flags);
    // The size must count the NUL and nothing after it. strlen stops at the first NUL, so size 10
    // with 9 characters passes, while an embedded NUL or a missing one fails.
    if (into->size == 0 || strlen (into->value) != into->size - 1)
        return fail ("save %s stored %zu bytes that are not one NUL-terminated string", when, into->size);
    return true;
}

// A parameter's value in a saved text, after checking the blob around its document.
static bool saved_parameter (const Store* saved, const char* id, double* value)
{
    // Decodes the text and checks the blob's header, then finds the attribute by plain text
    // search, not by parsing the XML.
    size_t size = 0;
    unsigned char* blob = decode_text (saved->value, &size);
    if (blob == NULL)
        return fail ("the saved text is not the framework's base-64: \"%.60s\"", saved->value);
    // The length is read little-endian from bytes 4 to 7; a blob too short to hold one gets 0 and
    // fails just below.
    const uint32_t length = size < 9 ? 0
                                     : (uint32_t) blob[4] | (uint32_t) blob[5] << 8 | (uint32_t) blob[6] << 16
                                           | (uint32_t) blob[7] << 24;
    // A blob must hold at least the header and the zero byte, start with the magic, claim a length
    // of size - 9 and end in 0.
    if (size < 9 || memcmp (blob, "VC2!", 4) != 0 || length != size - 9 || blob[size - 1] != 0)
        return fail ("the saved blob (%zu bytes) is not magic, length, document and a zero byte", size);
    const char* xml = (const char*) blob + 8;
    char pattern[64];
    snprintf (pattern, sizeof pattern, "id=\"%s\"", id);
    // The value must come before the end of the element holding the id; v > end rejects a value="
    // found in a later element.
    const char* at = strstr (xml, pattern);
    const char* end = at ? strchr (at, '>') : NULL;
    const char* v = at ? strstr (at, "value=\"") : NULL;
    if (at == NULL || v == NULL || v > end)
        return fail ("the saved document has no value for %s: %.200s", id, xml);
    *value = strtod (v + 7, NULL);
    free (blob);
    return true;
}

typedef struct
{
    const char* id;
    double value;
} Setting;

// What the good document sets.
static const Setting goodSettings[] = {
    { "boostDb", 7.5 }, { "frequencyHz", 120.0 }, { "outputDb", -3.0 }, { "bypass", 0.0 }
};

static bool expect_saved (const Instance* instance, const char* when)
{
    Store saved;
    if (! save_text (instance, &saved, when))
        return false;
    for (size_t i = 0; i < sizeof goodSettings / sizeof goodSettings[0]; ++i)
    {
        double value = 0;
        if (! saved_parameter (&saved, goodSettings[i].id, &value))
            return false;
        if (fabs (value - goodSettings[i].value) > 1e-4)
            return fail ("save %s has %s = %g, not %g", when, goodSettings[i].id, value, goodSettings[i].value);
    }
    return true;
}

// True when something was logged and its last line was an error or a warning; an empty log or any
// other type counts as none.
static bool logged_as_trouble (void)
{
    return logged.lines > 0 && (logged.type == urid_of (LV2_LOG__Error) || logged.type == urid_of (LV2_LOG__Warning));
}

// ---------------------------------------------------------------------------------------
// Restoring: the table of states a host may hand over.

typedef char* (*MakeText) (const char* arg);

typedef enum
{
    withNul,      // the size counts the NUL, which is the last readable byte
    withoutNul,   // the text runs to the guard page with no NUL at all
    zeroSize,     // a good text behind the pointer, but a size of 0
    zeroAtGuard,  // a size of 0 and a pointer to the guard page itself
} SizeGiven;

// Which URID retrieve reports as the property's type: atom:String, atom:Chunk, or 0.
typedef enum
{
    typeString,
    typeChunk,
    typeNone,
} TypeGiven;

// One row of stateCases. Fields a row leaves out are zero: withNul, typeString, mapWorks, and a
// log offered.
typedef struct
{
    const char* name;
    MakeText make; // NULL: the host has no such property
    const char* arg;
    LV2_State_Status expect;
    SizeGiven size;
    TypeGiven type;
    MapOffer map;
    // Leaves the log feature out, so the refusal has nowhere to be logged.
    bool noLog;
} StateCase;

// Copied, so every maker returns heap memory that place_property frees.
static char* literal (const char* text) { return strdup (text); }

static char* document (const char* xml) { return document_text (xml); }

static char* good_with_magic (const char* magic)
{
    const size_t n = strlen (goodDocument);
    return blob_text (magic, (uint32_t) n, goodDocument, n, true);
}

// An 8-byte blob with a length of 0 and no zero byte after it.
static char* header_only (const char* unused)
{
    (void) unused;
    return blob_text ("VC2!", 0, "", 0, false);
}

// "+N": N more than the document holds; otherwise the field itself.
static char* good_claiming (const char* length)
{
    // Example: "+100" claims strlen (goodDocument) + 100 bytes; "4294967295" is taken as the
    // length field itself.
    const size_t n = strlen (goodDocument);
    // Adding the comparison's 1 to the pointer skips a leading plus sign.
    const unsigned long claim = strtoul (length + (length[0] == '+'), NULL, 10);
    return blob_text ("VC2!", (uint32_t) (length[0] == '+' ? n + claim : claim), goodDocument, n, true);
}

// The good text with its middle character replaced.
static char* good_with_character (const char* character)
{
    // The character replaces one halfway through the base-64 characters after the dot, so the
    // count stays valid and only the body is damaged.
    char* text = document_text (goodDocument);
    char* characters = strchr (text, '.') + 1;
    characters[strlen (characters) / 2] = character[0];
    return text;
}

static char* good_cut_in_half (const char* unused)
{
    (void) unused;
    char* text = document_text (goodDocument);
    // Cut halfway through the whole text, count included, so the character count no longer
    // matches.
    text[strlen (text) / 2] = '\0';
    return text;
}

// The same constants as test_signal's generator.
static uint32_t lcg (uint32_t* seed) { return *seed = *seed * 1664525u + 1013904223u; }

static char* random_characters (const char* unused)
{
    (void) unused;
    // 300 bytes and 400 characters agree, so decoding gets past the count and meets only the
    // random characters.
    const size_t size = 300, chars = characters_for (size);
    char* text = malloc (16 + chars);
    const int head = sprintf (text, "%zu.", size);
    uint32_t seed = 2024;
    for (size_t c = 0; c < chars; ++c)
        text[(size_t) head + c] = alphabet[lcg (&seed) >> 26];
    text[(size_t) head + chars] = '\0';
    return text;
}

// A true header around bytes that are no document.
static char* random_document (const char* unused)
{
    (void) unused;
    char xml[300];
    uint32_t seed = 77;
    for (size_t i = 0; i < sizeof xml; ++i)
        xml[i] = (char) (1 + lcg (&seed) % 255);
    // A true header: magic, length 300 and the terminating zero byte.
    return blob_text ("VC2!", sizeof xml, xml, sizeof xml, true);
}

static char* deeply_nested (const char* unused)
{
    (void) unused;
    enum { levels = 10000 };
    const char head[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <DunmerePrototypeState>";
    const char tail[] = "<PARAM id=\"boostDb\" value=\"7.5\"/></DunmerePrototypeState>";
    // Seven bytes a level, "<a>" and "</a>". The sizes of head and tail each count a NUL, which
    // leaves room for the one terminator.
    char* xml = malloc (sizeof head + sizeof tail + levels * 7);
    char* p = stpcpy (xml, head);
    for (int i = 0; i < levels; ++i)
        p = stpcpy (p, "<a>");
    for (int i = 0; i < levels; ++i)
        p = stpcpy (p, "</a>");
    strcpy (p, tail);
    char* text = document_text (xml);
    free (xml);
    return text;
}

#define XML_HEAD "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
#define GOOD_PARAMS "<PARAM id=\"boostDb\" value=\"7.5\"/><PARAM id=\"frequencyHz\" value=\"120.0\"/>"

// Each row runs in its own process through run_state_case.
static const StateCase stateCases[] = {
    { "restore: the good document", document, goodDocument, LV2_STATE_SUCCESS },
    { "restore: the good document, host without log", document, goodDocument, LV2_STATE_SUCCESS, .noLog = true },

    // Text that is not the framework's base-64.
    { "restore: text \"-1.AAAA\"", literal, "-1.AAAA", LV2_STATE_ERR_UNKNOWN },
    { "restore: text \"3000000000.AAAA\"", literal, "3000000000.AAAA", LV2_STATE_ERR_UNKNOWN },
    { "restore: text \"99999999999999999999.AAAA\"", literal, "99999999999999999999.AAAA", LV2_STATE_ERR_UNKNOWN },
    { "restore: text \"2147483647.AAAA\"", literal, "2147483647.AAAA", LV2_STATE_ERR_UNKNOWN },
    { "restore: text \"\"", literal, "", LV2_STATE_ERR_UNKNOWN },
    { "restore: text \".\"", literal, ".", LV2_STATE_ERR_UNKNOWN },
    { "restore: text \"0.\" (no bytes)", literal, "0.", LV2_STATE_ERR_UNKNOWN },
    { "restore: text without a dot", literal, "AAAAAAAA", LV2_STATE_ERR_UNKNOWN },
    { "restore: text \"4.AA\" (too few characters)", literal, "4.AA", LV2_STATE_ERR_UNKNOWN },
    { "restore: text \"4.AAAAAAAA\" (too many characters)", literal, "4.AAAAAAAA", LV2_STATE_ERR_UNKNOWN },
    { "restore: good text with '/' in it", good_with_character, "/", LV2_STATE_ERR_UNKNOWN },
    { "restore: good text with byte 0xFF in it", good_with_character, "\xff", LV2_STATE_ERR_UNKNOWN },
    { "restore: good text cut in half", good_cut_in_half, NULL, LV2_STATE_ERR_UNKNOWN },
    { "restore: random characters", random_characters, NULL, LV2_STATE_ERR_UNKNOWN },
    // A string without its NUL is still whole: read up to its size, and no further.
    { "restore: good text, size without its NUL", document, goodDocument, LV2_STATE_SUCCESS, .size = withoutNul },
    { "restore: good text, size 0", document, goodDocument, LV2_STATE_ERR_UNKNOWN, .size = zeroSize },
    { "restore: size 0 at the guard page", literal, "", LV2_STATE_ERR_UNKNOWN, .size = zeroAtGuard },
    { "restore: text \"-1.AAAA\", host without log", literal, "-1.AAAA", LV2_STATE_ERR_UNKNOWN, .noLog = true },

    // Good base-64 around a blob or a document that must be refused.
    { "restore: blob with magic \"VC2?\"", good_with_magic, "VC2?", LV2_STATE_ERR_UNKNOWN },
    { "restore: blob that is only its 8-byte header", header_only, NULL, LV2_STATE_ERR_UNKNOWN },
    // The document is whole all the same; only what is there is read.
    { "restore: blob whose length is 100 beyond its data", good_claiming, "+100", LV2_STATE_SUCCESS },
    { "restore: blob whose length is 4 GiB", good_claiming, "4294967295", LV2_STATE_ERR_UNKNOWN },
    { "restore: blob of random bytes after a true header", random_document, NULL, LV2_STATE_ERR_UNKNOWN },
    { "restore: document cut short", document, XML_HEAD "<DunmerePrototypeState><PARAM id=\"boostDb\" val",
      LV2_STATE_ERR_UNKNOWN },
    { "restore: document with bad UTF-8", document,
      XML_HEAD "<DunmerePrototypeState name=\"\xc3\x28\xff\">" GOOD_PARAMS "</DunmerePrototypeState>",
      LV2_STATE_ERR_UNKNOWN },
    { "restore: document whose root is <Other/>", document, XML_HEAD "<Other/>", LV2_STATE_ERR_UNKNOWN },
    { "restore: document with a DTD", document,
      XML_HEAD "<!DOCTYPE DunmerePrototypeState [<!ENTITY b \"7.5\">]><DunmerePrototypeState>"
               "<PARAM id=\"boostDb\" value=\"&b;\"/></DunmerePrototypeState>",
      LV2_STATE_ERR_UNKNOWN },
    { "restore: document nested 10000 deep", deeply_nested, NULL, LV2_STATE_ERR_UNKNOWN },

    // What the host gives besides the text.
    { "restore: good text typed atom:Chunk", document, goodDocument, LV2_STATE_ERR_BAD_TYPE, .type = typeChunk },
    { "restore: good text typed 0", document, goodDocument, LV2_STATE_ERR_BAD_TYPE, .type = typeNone },
    { "restore: no such property", NULL, NULL, LV2_STATE_ERR_NO_PROPERTY },
    { "restore: instantiated without urid:map", document, goodDocument, LV2_STATE_ERR_NO_FEATURE, .map = mapAbsent },
    { "restore: urid:map that maps nothing", document, goodDocument, LV2_STATE_ERR_NO_FEATURE, .map = mapFails },
};

// Turns a row into the Property retrieve hands over. For a text of length L: withNul places L + 1
// bytes and reports L + 1; withoutNul places L bytes ending at the guard and reports L; zeroSize
// places L + 1 and reports 0; zeroAtGuard points at the guard page itself with size 0.
static bool place_property (const StateCase* c, Property* property)
{
    *property = (Property) { NULL, 0, 0, 0 };
    property->type = c->type == typeString ? urid_of (LV2_ATOM__String)
                     : c->type == typeChunk ? urid_of (LV2_ATOM__Chunk)
                                            : 0;
    // No maker: value stays NULL and retrieve answers that there is no such property.
    if (c->make == NULL)
        return true;
    char* text = c->make (c->arg);
    const size_t length = strlen (text);
    const char* placed = against_guard (text, c->size == withoutNul || c->size == zeroAtGuard ? length : length + 1);
    // The text has been copied into the mapping, so the heap copy is no longer needed.
    free (text);
    if (placed == NULL)
        return fail ("mmap: %s", strerror (errno));
    property->value = c->size == zeroAtGuard ? placed + length : placed;
    property->size = c->size == withNul ? length + 1 : c->size == withoutNul ? length : 0;
    return true;
}

// One instance is handed the state; its twin is not. A refused state must leave the
// first saving and sounding exactly as the twin does.
static bool run_state_case (const void* arg)
{
    // Both instances run the same first 1024 frames. The first is saved and handed the property. A
    // refused property is followed by a second save compared with the first, then 2048 more frames
    // held against the twin.
    const StateCase* c = arg;
    offer (c->map, ! c->noLog);
    // Saving needs a working map, so the saves before and after are compared only then.
    const bool canSave = c->map == mapWorks;
    enum { before = 1024, after = 2048 };
    Audio in = test_signal (before + after), restored = audio_new (before + after), twin = audio_new (before + after);
    Instance instance, untouched;
    if (! start_twins (&instance, &untouched))
        return false;
    // 256-frame blocks for both, so both carry the same filter state into the restore.
    run_span (&instance, &in, &restored, 0, before, 256);
    run_span (&untouched, &in, &twin, 0, before, 256);

    Store savedBefore;
    if (canSave && ! save_text (&instance, &savedBefore, "before the restore"))
        return false;

    Property property;
    if (! place_property (c, &property))
        return false;
    // Zeroed so that only what the restore logs is counted.
    logged.lines = 0;
    const LV2_State_Status status = restore_from (&instance, &property);
    if (status != c->expect)
        return fail ("restore returned %s, expected %s", status_name (status), status_name (c->expect));

    // A restore that should succeed must log no error or warning, and a save afterwards must give
    // the good document's values.
    if (c->expect == LV2_STATE_SUCCESS)
    {
        if (logged_as_trouble())
            return fail ("a good state logged trouble: %s", logged.text);
        return expect_saved (&instance, "after the restore");
    }

    if (canSave)
    {
        Store savedAfter;
        if (! save_text (&instance, &savedAfter, "after the refusal"))
            return false;
        // Compared as strings, which the NUL store appends makes possible.
        if (strcmp (savedBefore.value, savedAfter.value) != 0)
            return fail ("the refused state changed what save gives: \"%.80s\" became \"%.80s\"", savedBefore.value,
                         savedAfter.value);
    }
    // A host without a saved state for the plug-in is no trouble to tell of.
    if (offeredLog && canSave && c->expect != LV2_STATE_ERR_NO_PROPERTY)
    {
        // One line of at least 12 characters, whose only newline, if any, is its last character.
        const size_t n = strlen (logged.text);
        const char* newline = strchr (logged.text, '\n');
        if (logged.lines != 1)
            return fail ("the refusal logged %d lines, not 1", logged.lines);
        if (n < 12 || (newline != NULL && newline != logged.text + n - 1))
            return fail ("the refusal logged \"%s\": not one line with a reason", logged.text);
    }

    // The remaining frames must match the twin bit for bit: nothing from the refused state may
    // reach the audio.
    run_span (&instance, &in, &restored, before, after, 256);
    run_span (&untouched, &in, &twin, before, after, 256);
    if (! expect_same_audio (&restored, &twin, before, before + after, "unchanged by the refused state"))
        return false;
    plugin->cleanup (instance.handle);
    plugin->cleanup (untouched.handle);
    return true;
}

// ---------------------------------------------------------------------------------------
// Saving: what the host's map and store answer.

typedef struct
{
    const char* name;
    MapOffer map;
    // storeReturns is what the host's store answers; expect is what save must return.
    LV2_State_Status storeReturns, expect;
} SaveCase;

static const SaveCase saveCases[] = {
    { "save: one documented property with the ports' values", mapWorks, LV2_STATE_SUCCESS, LV2_STATE_SUCCESS },
    { "save: returns the store's ERR_NO_SPACE", mapWorks, LV2_STATE_ERR_NO_SPACE, LV2_STATE_ERR_NO_SPACE },
    { "save: returns the store's ERR_UNKNOWN", mapWorks, LV2_STATE_ERR_UNKNOWN, LV2_STATE_ERR_UNKNOWN },
    { "save: returns the store's ERR_BAD_FLAGS", mapWorks, LV2_STATE_ERR_BAD_FLAGS, LV2_STATE_ERR_BAD_FLAGS },
    { "save: instantiated without urid:map", mapAbsent, LV2_STATE_SUCCESS, LV2_STATE_ERR_NO_FEATURE },
    { "save: urid:map that maps nothing", mapFails, LV2_STATE_SUCCESS, LV2_STATE_ERR_NO_FEATURE },
};

// The port values goodSettings lists, with bypass left at 0, so expect_saved can check a save
// taken from the ports.
static void set_good_settings (Instance* instance)
{
    instance->controls[portFrequency] = 120.0f;
    instance->controls[portBoost] = 7.5f;
    instance->controls[portOutput] = -3.0f;
}

// The instance has one 64-frame run with these port values before it saves.
static bool run_save_case (const void* arg)
{
    const SaveCase* c = arg;
    offer (c->map, true);
    Instance instance;
    if (! instantiate (&instance))
        return false;
    set_good_settings (&instance);
    plugin->activate (instance.handle);
    Audio in = test_signal (64), out = audio_new (64);
    run_span (&instance, &in, &out, 0, 64, 64);

    // The plain success case goes through expect_saved, which checks the property and every value.
    if (c->map == mapWorks && c->storeReturns == LV2_STATE_SUCCESS)
        return expect_saved (&instance, "of the ports");

    Store into = { c->storeReturns, 0, 0, 0, 0, 0, NULL };
    const LV2_State_Status status = save_into (&instance, &into);
    if (status != c->expect)
        return fail ("save returned %s, expected %s", status_name (status), status_name (c->expect));
    // Without a usable map the plug-in has no URID for its key, so store must not be called at
    // all.
    if (c->map != mapWorks && into.calls != 0)
        return fail ("save called store %d times without a working urid:map", into.calls);
    if (c->map == mapWorks && into.calls != 1)
        return fail ("save called store %d times, not once", into.calls);
    plugin->cleanup (instance.handle);
    return true;
}

// ---------------------------------------------------------------------------------------
// The host's switch (lv2:enabled) against bypass: each row moves the two ports of one
// instance block by block and holds its audio to the dry input and to a twin with the
// switch on and bypass off all along (the wet reference).

typedef enum
{
    wet,          // equal to the reference from the step's first frame
    dry,          // equal to the input from the step's first frame
    fadesToDry,   // a whole fade, about 10 ms, between the two, then exactly dry
    fadesToWet,
    endsDry,      // between the two, then exactly dry within a fade's time (a fade turned back)
    endsWet,
    between,      // between the two all through
} Expect;

// One stretch of a row: frames run with these two port values, then checked against expect.
typedef struct
{
    uint32_t frames;
    float bypass, enabled;
    Expect expect;
    bool reactivate; // deactivate and activate both instances before the step
} Step;

// block is the largest run size run_span uses for both instances.
typedef struct
{
    const char* name;
    uint32_t block;
    Step steps[6]; // up to the first with no frames
} Switching;

// Each step lists frames, bypass, enabled and expect; a row's steps follow one another on one
// instance.
static const Switching switchings[] = {
    // Either off is dry, in whatever order they move.          frames, bypass, enabled
    { "switch: enabled held off, bypass 1 to 0: stays dry", 64, { { 2048, 1, 0, dry }, { 2048, 0, 0, dry } } },
    { "switch: bypass held on, enabled 1 to 0 to 1: stays dry", 64,
      { { 2048, 1, 1, dry }, { 2048, 1, 0, dry }, { 2048, 1, 1, dry } } },
    { "switch: both on: processed", 64, { { 4096, 0, 1, wet } } },
    { "switch: both off, bypass off first, then enabled on", 64,
      { { 2048, 1, 0, dry }, { 2048, 0, 0, dry }, { 2048, 0, 1, fadesToWet } } },
    { "switch: both off, enabled on first, then bypass off", 64,
      { { 2048, 1, 0, dry }, { 2048, 1, 1, dry }, { 2048, 0, 1, wet } } },
    { "switch: both off, both on in one block", 64, { { 2048, 1, 0, dry }, { 2048, 0, 1, fadesToWet } } },
    { "switch: bypass on, enabled off, bypass off, enabled on", 64,
      { { 1024, 0, 1, wet }, { 2048, 1, 1, dry }, { 2048, 1, 0, dry }, { 2048, 0, 0, dry },
        { 2048, 0, 1, fadesToWet } } },
    { "switch: enabled off, bypass on, enabled on, bypass off", 64,
      { { 1024, 0, 1, wet }, { 2048, 0, 0, fadesToDry }, { 2048, 1, 0, dry }, { 2048, 1, 1, dry },
        { 2048, 0, 1, wet } } },

    // Bypass switches at once, exactly, whatever the block.
    { "bypass: on and off at once, blocks of 64", 64,
      { { 1000, 0, 1, wet }, { 1000, 1, 1, dry }, { 1000, 0, 1, wet } } },
    { "bypass: on and off at once, blocks of 1", 1, { { 1000, 0, 1, wet }, { 1000, 1, 1, dry }, { 1000, 0, 1, wet } } },
    { "bypass: on at the first run is dry from the first sample", 64, { { 2048, 1, 1, dry }, { 2048, 0, 1, wet } } },

    // The host's switch fades, and fades back.
    { "fade: off and on, blocks of 64", 64,
      { { 1024, 0, 1, wet }, { 2048, 0, 0, fadesToDry }, { 2048, 0, 1, fadesToWet } } },
    { "fade: off and on, blocks of 1, at frame 777", 1,
      { { 777, 0, 1, wet }, { 1500, 0, 0, fadesToDry }, { 1500, 0, 1, fadesToWet } } },
    { "fade: off and on, blocks of 100, at frame 1010", 100,
      { { 1010, 0, 1, wet }, { 1500, 0, 0, fadesToDry }, { 1500, 0, 1, fadesToWet } } },
    { "fade: off and on, one block holds each fade", 4096,
      { { 1000, 0, 1, wet }, { 3000, 0, 0, fadesToDry }, { 3000, 0, 1, fadesToWet } } },
    { "fade: turned back on halfway out", 64,
      { { 1024, 0, 1, wet }, { 256, 0, 0, between }, { 2048, 0, 1, endsWet } } },
    { "fade: turned back off halfway in", 64,
      { { 1024, 0, 1, wet }, { 2048, 0, 0, fadesToDry }, { 256, 0, 1, between }, { 2048, 0, 0, endsDry } } },
    { "fade: off at the first run is dry from the first sample", 64,
      { { 2048, 0, 0, dry }, { 2048, 0, 1, fadesToWet } } },
    { "fade: off at the first run after a re-activate is dry from the first sample", 64,
      { { 2048, 0, 1, wet }, { 2048, 0, 0, dry, true }, { 2048, 0, 1, fadesToWet } } },

    // Toggles are on above zero, infinities included; NaN leaves them as they were.
    { "toggle: bypass +inf is on", 64, { { 1024, 0, 1, wet }, { 2048, INFINITY, 1, dry } } },
    { "toggle: bypass -inf is off", 64, { { 1024, 1, 1, dry }, { 2048, -INFINITY, 1, wet } } },
    { "toggle: bypass -0 is off", 64, { { 1024, 1, 1, dry }, { 2048, -0.0f, 1, wet } } },
    { "toggle: bypass -1 is off", 64, { { 1024, 1, 1, dry }, { 2048, -1, 1, wet } } },
    { "toggle: bypass at the smallest denormal is on", 64, { { 1024, 0, 1, wet }, { 2048, 1e-45f, 1, dry } } },
    { "toggle: bypass NaN keeps it on", 64, { { 1024, 1, 1, dry }, { 2048, NAN, 1, dry } } },
    { "toggle: bypass NaN keeps it off", 64, { { 1024, 0, 1, wet }, { 2048, NAN, 1, wet } } },
    { "toggle: bypass NaN from the start keeps its default", 64, { { 2048, NAN, 1, wet } } },
    { "toggle: enabled -inf is off", 64, { { 1024, 0, 1, wet }, { 2048, 0, -INFINITY, fadesToDry } } },
    { "toggle: enabled +inf is on", 64, { { 1024, 0, 0, dry }, { 2048, 0, INFINITY, fadesToWet } } },
    { "toggle: enabled -0 is off", 64, { { 1024, 0, 1, wet }, { 2048, 0, -0.0f, fadesToDry } } },
    { "toggle: enabled -1 is off", 64, { { 1024, 0, 1, wet }, { 2048, 0, -1, fadesToDry } } },
    { "toggle: enabled at the smallest denormal is on", 64, { { 1024, 0, 0, dry }, { 2048, 0, 1e-45f, fadesToWet } } },
    { "toggle: enabled NaN keeps it on", 64, { { 1024, 0, 1, wet }, { 2048, 0, NAN, wet } } },
    { "toggle: enabled NaN keeps it off", 64, { { 1024, 0, 0, dry }, { 2048, 0, NAN, dry } } },
    { "toggle: enabled NaN from the start keeps its default", 64, { { 2048, 0, NAN, wet } } },
};

// Each output sample between the dry input and the reference's, give or take rounding.
static bool expect_between (const Audio* in, const Audio* reference, const Audio* out, size_t from, size_t to,
                            const char* where)
{
    // y must lie between x and r, widened by one part in a million of the larger magnitude.
    // Example: x = 0.2 and r = 0.5 accept 0.2 - 5e-7 up to 0.5 + 5e-7.
    for (size_t i = from; i < to; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = in->ch[ch][i], r = reference->ch[ch][i], y = out->ch[ch][i];
            const float slack = 1e-6f * fmaxf (fabsf (x), fabsf (r));
            // Written as a negated conjunction so that a NaN output fails, since every comparison
            // with NaN is false.
            if (! (y >= fminf (x, r) - slack && y <= fmaxf (x, r) + slack))
                return fail ("%s: frame %zu (%zu into the step), %s, is %.9g, outside the input %.9g and the "
                             "reference %.9g",
                             where, i, i - from, channelNames[ch], y, x, r);
        }
    return true;
}

static bool check_step (const Step* step, const Audio* in, const Audio* reference, const Audio* out, size_t from,
                        const char* where)
{
    const size_t to = from + step->frames;
    // Steps that end dry are held to the input, all others to the wet reference.
    const bool toDry = step->expect == dry || step->expect == fadesToDry || step->expect == endsDry;
    const Audio* target = toDry ? in : reference;
    const char* targetName = toDry ? "dry" : "the wet reference";

    // wet and dry must match their target bit for bit from the step's first frame.
    if (step->expect == wet || step->expect == dry)
    {
        int ch = 0;
        const size_t i = first_difference (out, target, from, to, &ch);
        if (i < to)
            return fail ("%s should be %s from its first frame: frame %zu (%zu into the step), %s, is %.9g, not %.9g",
                         where, targetName, i, i - from, channelNames[ch], out->ch[ch][i], target->ch[ch][i]);
        return true;
    }
    if (! expect_between (in, reference, out, from, to, where))
        return false;
    if (step->expect == between)
        return true;
    // Frames into the step until the output last differs from the target. Example: matching from
    // frame 480 on gives 480, which passes: at most 512, and for a full fade at least 400.
    const size_t settled = settled_from (out, target, from, to) - from;
    if (settled > fadeFrames + fadeSlack)
        return fail ("%s is not exactly %s until %zu frames after the switch (a fade is %d)", where, targetName,
                     settled, fadeFrames);
    // Only fadesToDry and fadesToWet have a lower bound; endsDry and endsWet start from a fade
    // already under way and have only the upper one.
    if ((step->expect == fadesToDry || step->expect == fadesToWet) && settled < shortestFade)
        return fail ("%s is exactly %s %zu frames after the switch: a click, not a %d-frame fade", where, targetName,
                     settled, fadeFrames);
    return true;
}

// Only the switched instance's ports move; the twin keeps bypass 0 and the switch on throughout.
static void set_switches (Instance* instance, const Step* step)
{
    instance->controls[portBypass] = step->bypass;
    instance->controls[portEnabled] = step->enabled;
}

// Runs each step on the twin and then on the switched instance over the same slice, and checks
// every step only after all have run.
static bool run_switching (const void* arg)
{
    const Switching* c = arg;
    offer (mapWorks, true);
    size_t total = 0, numSteps = 0;
    // Counts steps up to the first with no frames, or all six.
    while (numSteps < sizeof c->steps / sizeof c->steps[0] && c->steps[numSteps].frames > 0)
        total += c->steps[numSteps++].frames;

    Audio in = test_signal (total), reference = audio_new (total), out = audio_new (total);
    Instance switched, twin;
    if (! start_twins (&switched, &twin))
        return false;
    // The first step's switches are set before any run, so rows about the first run see them from
    // sample one.
    set_switches (&switched, &c->steps[0]);

    for (size_t s = 0, at = 0; s < numSteps; at += c->steps[s++].frames)
    {
        // Both are reactivated so the twin's filters restart alongside. The switches are written
        // before activate, so the instance comes back already holding the step's values.
        if (c->steps[s].reactivate)
        {
            plugin->deactivate (switched.handle);
            plugin->deactivate (twin.handle);
            set_switches (&switched, &c->steps[s]);
            plugin->activate (switched.handle);
            plugin->activate (twin.handle);
        }
        set_switches (&switched, &c->steps[s]);
        run_span (&twin, &in, &reference, at, c->steps[s].frames, c->block);
        run_span (&switched, &in, &out, at, c->steps[s].frames, c->block);
    }

    // Were the reference dry, every row would pass on a plug-in that does nothing.
    int ch = 0;
    if (first_difference (&in, &reference, 0, total, &ch) == total)
        return fail ("the reference (boostDb 10 at 100 Hz) left the input unchanged");

    for (size_t s = 0, at = 0; s < numSteps; at += c->steps[s++].frames)
    {
        char where[96];
        snprintf (where, sizeof where, "step %zu (bypass %g, enabled %g, from frame %zu)", s + 1,
                  (double) c->steps[s].bypass, (double) c->steps[s].enabled, at);
        if (! check_step (&c->steps[s], &in, &reference, &out, at, where))
            return false;
    }
    plugin->cleanup (switched.handle);
    plugin->cleanup (twin.handle);
    return true;
}

// ---------------------------------------------------------------------------------------
// Odd buffers and call orders: cheap, and each a crash some host has caused somewhere.

static bool probe_unconnected_audio (void)
{
    // Runs first with no audio connected at all, then with outputs only, then with inputs only.
    // Passing means no crash, and finite output wherever there is output to read.
    Instance instance;
    if (! start_active (&instance))
        return false;
    plugin->run (instance.handle, 256);
    // Outputs connected, inputs left NULL: silence in.
    Audio out = audio_new (256);
    plugin->connect_port (instance.handle, audioOutL, out.ch[0]);
    plugin->connect_port (instance.handle, audioOutR, out.ch[1]);
    plugin->run (instance.handle, 256);
    if (! expect_finite (&out, 256, "with no inputs"))
        return false;
    // And the other way round.
    Audio in = test_signal (256);
    // Outputs disconnected by connecting them to NULL.
    plugin->connect_port (instance.handle, audioOutL, NULL);
    plugin->connect_port (instance.handle, audioOutR, NULL);
    plugin->connect_port (instance.handle, audioInL, in.ch[0]);
    plugin->connect_port (instance.handle, audioInR, in.ch[1]);
    plugin->run (instance.handle, 256);
    plugin->deactivate (instance.handle);
    plugin->cleanup (instance.handle);
    return true;
}

// Runs of 0 frames before any audio is connected and between two normal spans.
static bool probe_zero_frames (void)
{
    Instance instance;
    if (! start_active (&instance))
        return false;
    plugin->run (instance.handle, 0); // nothing connected yet
    Audio in = test_signal (256), out = audio_new (256);
    run_span (&instance, &in, &out, 0, 256, 64);
    plugin->run (instance.handle, 0);
    run_span (&instance, &in, &out, 0, 256, 64);
    plugin->deactivate (instance.handle);
    plugin->cleanup (instance.handle);
    return true;
}

// A host may hand the same buffers for input and output, even crossed (LV2 allows any
// aliasing unless a plug-in declares it cannot take it): the audio is what separate
// buffers give.
static bool probe_aliased (bool crossed)
{
    // Each block connects the inputs and outputs to the same slice of shared, which starts as the
    // test signal; crossed sends the left output into the right buffer and the right into the
    // left.
    offer (mapWorks, true);
    enum { frames = 4096, block = 512 };
    Instance instance, twin;
    if (! start_twins (&instance, &twin))
        return false;
    // shared is a second copy of the same test signal, overwritten in place block by block.
    Audio in = test_signal (frames), expected = audio_new (frames), shared = test_signal (frames);
    run_span (&twin, &in, &expected, 0, frames, block);
    for (size_t at = 0; at < frames; at += block)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            plugin->connect_port (instance.handle, audioInL + (uint32_t) ch, shared.ch[ch] + at);
            plugin->connect_port (instance.handle, audioOutL + (uint32_t) ch, shared.ch[crossed ? 1 - ch : ch] + at);
        }
        plugin->run (instance.handle, block);
    }
    // Swapping the channel pointers puts the left output on channel 0 for the comparison.
    if (crossed)
    {
        float* left = shared.ch[1];
        shared.ch[1] = shared.ch[0];
        shared.ch[0] = left;
    }
    return expect_same_audio (&shared, &expected, 0, frames, "what separate buffers give");
}

static bool probe_aliased_in_place (void) { return probe_aliased (false); }
static bool probe_aliased_crossed (void) { return probe_aliased (true); }

// Stray connections to ports that do not exist change nothing.
static bool probe_ports_past_the_last (void)
{
    offer (mapWorks, true);
    enum { frames = 2048 };
    Instance instance, twin;
    if (! start_twins (&instance, &twin))
        return false;
    // Static, so it outlives every run; its large first value would be plain in the audio if it
    // were read.
    static float stray[4096] = { 1e30f };
    // Just past the last port, far past it, and the top of the signed and unsigned 32-bit ranges.
    const uint32_t ports[] = { numPorts, numPorts + 1, 64, 1000, 0x7fffffffu, UINT32_MAX };
    for (size_t i = 0; i < sizeof ports / sizeof ports[0]; ++i)
    {
        plugin->connect_port (instance.handle, ports[i], stray);
        // Each stray port is connected, disconnected and connected again.
        plugin->connect_port (instance.handle, ports[i], NULL);
        plugin->connect_port (instance.handle, ports[i], stray);
    }
    Audio in = test_signal (frames), out = audio_new (frames), expected = audio_new (frames);
    run_span (&instance, &in, &out, 0, frames, 256);
    run_span (&twin, &in, &expected, 0, frames, 256);
    return expect_same_audio (&out, &expected, 0, frames, "what the twin without stray ports gives");
}

// Activating starts afresh: after many rounds the audio is a fresh instance's.
static bool probe_activate_many_times (void)
{
    offer (mapWorks, true);
    enum { frames = 2048 };
    Instance instance, fresh;
    if (! instantiate (&instance))
        return false;
    shape_hard (&instance);
    Audio in = test_signal (frames), out = audio_new (frames), expected = audio_new (frames);
    for (int round = 0; round < 200; ++round)
    {
        plugin->activate (instance.handle);
        // round % 7 times 64, so 0 to 384 frames a round; some rounds run nothing between activate
        // and deactivate.
        run_span (&instance, &in, &out, 0, (size_t) (round % 7) * 64, 64);
        plugin->deactivate (instance.handle);
    }
    plugin->activate (instance.handle);
    // fresh is made only now, with the same offer and shaping, so both start their comparison run
    // right after activation.
    if (! instantiate (&fresh))
        return false;
    shape_hard (&fresh);
    plugin->activate (fresh.handle);
    run_span (&instance, &in, &out, 0, frames, 256);
    run_span (&fresh, &in, &expected, 0, frames, 256);
    return expect_same_audio (&out, &expected, 0, frames, "what a fresh instance gives");
}

static bool probe_cleanup_while_active (void)
{
    Instance instance;
    if (! start_active (&instance))
        return false;
    Audio in = test_signal (512), out = audio_new (512);
    run_span (&instance, &in, &out, 0, 512, 128);
    // cleanup with no deactivate before it.
    plugin->cleanup (instance.handle);
    return true;
}

static bool probe_cleanup_never_activated (void)
{
    offer (mapWorks, true);
    Instance instance;
    if (! instantiate (&instance))
        return false;
    plugin->cleanup (instance.handle);
    return true;
}

// The state interface works before the instance is ever activated.
static bool probe_state_before_activate (void)
{
    offer (mapWorks, true);
    Instance instance;
    if (! instantiate (&instance))
        return false;
    Store saved;
    if (! save_text (&instance, &saved, "before activate"))
        return false;
    char* text = document_text (goodDocument);
    // The text is placed against the guard with its NUL, and the size counts that NUL.
    Property property = { against_guard (text, strlen (text) + 1), strlen (text) + 1, urid_of (LV2_ATOM__String), 0 };
    const LV2_State_Status status = restore_from (&instance, &property);
    if (status != LV2_STATE_SUCCESS)
        return fail ("restore before activate returned %s", status_name (status));
    plugin->activate (instance.handle);
    Audio in = test_signal (512), out = audio_new (512);
    run_span (&instance, &in, &out, 0, 512, 128);
    // After activate and a run with the ports at their defaults, save must still give the restored
    // values.
    if (! expect_saved (&instance, "after activate and run"))
        return false;
    plugin->deactivate (instance.handle);
    plugin->cleanup (instance.handle);
    return true;
}

// What one instance saves, another restores and saves again unchanged.
static bool probe_state_round_trip (void)
{
    offer (mapWorks, true);
    Instance from, to;
    if (! instantiate (&from) || ! instantiate (&to))
        return false;
    set_good_settings (&from);
    plugin->activate (from.handle);
    plugin->activate (to.handle);
    Audio in = test_signal (256), out = audio_new (256);
    run_span (&from, &in, &out, 0, 256, 256);
    Store saved, again;
    if (! save_text (&from, &saved, "of the first instance"))
        return false;
    // The saved bytes, NUL included, are placed against the guard page with the size that was
    // stored.
    Property property = { against_guard (saved.value, saved.size), saved.size, urid_of (LV2_ATOM__String), 0 };
    const LV2_State_Status status = restore_from (&to, &property);
    if (status != LV2_STATE_SUCCESS)
        return fail ("restoring what the plug-in saved returned %s", status_name (status));
    if (! save_text (&to, &again, "of the second instance"))
        return false;
    if (strcmp (saved.value, again.value) != 0)
        return fail ("saved \"%.80s\", restored and saved \"%.80s\"", saved.value, again.value);
    return expect_saved (&to, "of the second instance");
}

// Whatever a control port holds, the audio stays finite.
static bool probe_wild_controls (void)
{
    offer (mapWorks, true);
    static const float values[] = { NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 1e-45f, -0.0f, FLT_MAX, -FLT_MAX };
    enum { frames = 512 };
    Instance instance;
    if (! instantiate (&instance))
        return false;
    plugin->activate (instance.handle);
    Audio in = test_signal (frames), out = audio_new (frames);
    // Each of frequency, boost and output in turn takes every value of the table, the others
    // shaped as usual and the output at 0 dB.
    for (uint32_t port = portFrequency; port <= portOutput; ++port)
        for (size_t v = 0; v < sizeof values / sizeof values[0]; ++v)
        {
            shape_hard (&instance);
            instance.controls[portOutput] = 0.0f;
            instance.controls[port] = values[v];
            run_span (&instance, &in, &out, 0, frames, 128);
            char when[64];
            snprintf (when, sizeof when, "port %u at %g", port, (double) values[v]);
            if (! expect_finite (&out, frames, when))
                return false;
        }
    plugin->cleanup (instance.handle);
    return true;
}

// A block longer than the host promised is taken all the same.
static bool probe_block_beyond_promise (void)
{
    offer (mapWorks, true);
    enum { frames = 100000 };
    Instance instance;
    if (! instantiate (&instance))
        return false;
    shape_hard (&instance);
    plugin->activate (instance.handle);
    Audio in = test_signal (frames), out = audio_new (frames);
    // One run of all 100000 frames, over 24 times the 4096 the option promised.
    run_span (&instance, &in, &out, 0, frames, frames);
    plugin->cleanup (instance.handle);
    return expect_finite (&out, frames, "in a 100000-frame block");
}

// At any rate but 48 kHz an instance, if the plug-in gives one, passes the audio through
// untouched.
static bool probe_odd_sample_rates (void)
{
    offer (mapWorks, true);
    static const double rates[] = { 0.0, -48000.0, NAN, INFINITY, 1.0, 44100.0, 768000.0 };
    enum { frames = 1024 };
    Audio in = test_signal (frames), out = audio_new (frames);
    for (size_t r = 0; r < sizeof rates / sizeof rates[0]; ++r)
    {
        Instance instance;
        // Instantiated directly rather than through instantiate_at, so a rate the plug-in refuses
        // is skipped, not failed; every control is set below because nothing here gives defaults.
        instance.handle = plugin->instantiate (plugin, rates[r], bundlePath, features);
        if (instance.handle == NULL)
            continue;
        for (uint32_t port = portFrequency; port < numPorts; ++port)
            plugin->connect_port (instance.handle, port, &instance.controls[port]);
        shape_hard (&instance);
        instance.controls[portOutput] = 0.0f;
        instance.controls[portBypass] = 0.0f;
        instance.controls[portEnabled] = 1.0f;
        plugin->activate (instance.handle);
        run_span (&instance, &in, &out, 0, frames, 256);
        plugin->deactivate (instance.handle);
        plugin->cleanup (instance.handle);
        char what[64];
        snprintf (what, sizeof what, "dry at %g Hz", rates[r]);
        if (! expect_same_audio (&out, &in, 0, frames, what))
            return false;
    }
    return true;
}

// Hosts unload a plug-in when its last instance goes and may load it again.
static bool probe_unload_and_load_again (void)
{
    offer (mapWorks, true);
    for (int round = 0; round < 3; ++round)
    {
        if (round > 0 && ! load_plugin())
            return false;
        Instance instance;
        if (! instantiate (&instance))
            return false;
        plugin->activate (instance.handle);
        Audio in = test_signal (512), out = audio_new (512);
        run_span (&instance, &in, &out, 0, 512, 128);
        plugin->deactivate (instance.handle);
        plugin->cleanup (instance.handle);
        // A nonzero dlclose fails the case with dlerror's text.
        if (dlclose (library) != 0)
            return fail ("dlclose: %s", dlerror());
    }
    return true;
}

typedef struct
{
    const char* name;
    bool (*run) (void);
} Probe;

static const Probe probes[] = {
    { "run: audio ports never connected, then half connected", probe_unconnected_audio },
    { "run: 0 frames", probe_zero_frames },
    { "run: outputs in the inputs' buffers", probe_aliased_in_place },
    { "run: outputs in the inputs' buffers, crossed", probe_aliased_crossed },
    { "run: a block of 100000 frames, beyond the promised 4096", probe_block_beyond_promise },
    { "run: control ports at NaN, infinities, FLT_MAX, denormals", probe_wild_controls },
    { "connect: port indices past the last", probe_ports_past_the_last },
    { "activate: 200 rounds, then the audio of a fresh instance", probe_activate_many_times },
    { "instantiate: odd sample rates", probe_odd_sample_rates },
    { "cleanup: while active", probe_cleanup_while_active },
    { "cleanup: never activated", probe_cleanup_never_activated },
    { "state: saved and restored before activate", probe_state_before_activate },
    { "state: what one instance saves another restores", probe_state_round_trip },
    { "unload: and load again, three times", probe_unload_and_load_again },
};

// Adapts a probe's function without arguments to the const void* form run_case takes.
static bool run_probe (const void* arg) { return ((const Probe*) arg)->run(); }

// ---------------------------------------------------------------------------------------
// The parent: one child per case, a deadline for each.

static int passed, failed;
static const char* only; // run only cases whose name holds this

// Monotonic, so the deadline is not moved by changes to the wall clock.
static double now (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// Skips a case unless its name holds only. Otherwise it forks: the child loads the plug-in, runs
// the case and writes any failure into a pipe; the parent reads until end of file, a full buffer
// or caseSeconds, then reaps the child and judges the result. A case passes only if it exits with
// status 0, in time and not by a signal.
static void run_case (const char* name, bool (*run) (const void*), const void* arg)
{
    if (only != NULL && strstr (name, only) == NULL)
        return;
    int fds[2];
    if (pipe (fds) != 0)
    {
        perror ("pipe");
        exit (2);
    }
    // Flushed before fork, so output still buffered is not copied into the child as well.
    fflush (stdout);
    fflush (stderr);
    const pid_t child = fork();
    if (child < 0)
    {
        perror ("fork");
        exit (2);
    }
    if (child == 0)
    {
        close (fds[0]);
        // The plug-in is loaded only in the child, so the parent's address space never holds it.
        const bool ok = load_plugin() && run (arg);
        if (! ok)
        {
            size_t n = strlen (failure);
            // write may take less than asked; the loop resumes where it stopped until all is
            // written or a write fails.
            for (const char* p = failure; n > 0;)
            {
                const ssize_t written = write (fds[1], p, n);
                if (written <= 0)
                    break;
                p += written;
                n -= (size_t) written;
            }
        }
        // Straight out: the plug-in's own teardown on unload has a case of its own.
        _exit (ok ? 0 : 1);
    }
    // With its own write end closed, the parent sees end of file once the child is gone, however
    // it ended.
    close (fds[1]);

    char message[sizeof failure] = "";
    size_t got = 0;
    bool hung = false;
    const double deadline = now() + caseSeconds;
    for (;;)
    {
        const double left = deadline - now();
        struct pollfd p = { fds[0], POLLIN, 0 };
        // The extra millisecond keeps a remainder under 1 ms from becoming a zero timeout; past
        // the deadline, ready is 0 without a poll.
        const int ready = left > 0 ? poll (&p, 1, (int) (left * 1000) + 1) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout or a poll error: the child is killed and the case counted as hung.
        if (ready <= 0)
        {
            hung = true;
            kill (child, SIGKILL);
            break;
        }
        // Reads at most what is left of the buffer, keeping one byte for the NUL.
        const ssize_t n = read (fds[0], message + got, sizeof message - 1 - got);
        if (n <= 0)
            break;
        got += (size_t) n;
        if (got == sizeof message - 1)
            break;
    }
    message[got] = '\0';
    close (fds[0]);
    int status = 0;
    // Retried on EINTR, so the child is always reaped, even after SIGKILL.
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    // An empty reason is a pass. The order is a hang, then a signal with any text written before
    // it, then exit 1 with a message, then any other nonzero status, exit 1 with no message
    // included.
    char reason[sizeof message + 128] = "";
    if (hung)
        snprintf (reason, sizeof reason, "hung: no answer within %d s", caseSeconds);
    else if (WIFSIGNALED (status))
        snprintf (reason, sizeof reason, "died of signal %d (%s)%s%s", WTERMSIG (status), strsignal (WTERMSIG (status)),
                  got ? " after: " : "", message);
    else if (WEXITSTATUS (status) == 1 && got > 0)
        snprintf (reason, sizeof reason, "%s", message);
    else if (WEXITSTATUS (status) != 0)
        snprintf (reason, sizeof reason, "exited with status %d", WEXITSTATUS (status));

    if (reason[0] == '\0')
    {
        ++passed;
        printf ("ok      %s\n", name);
    }
    else
    {
        ++failed;
        printf ("FAILED  %s: %s\n", name, reason);
    }
}

// The bundle's one shared object with the plug-in's entry point (its panel is another).
static char* find_binary (const char* bundle)
{
    // Tries each .so in the bundle by loading it and looking up lv2_descriptor. Exactly one must
    // have the entry point, or the program exits with status 2.
    DIR* dir = opendir (bundle);
    if (dir == NULL)
    {
        fprintf (stderr, "cannot open the bundle %s: %s\n", bundle, strerror (errno));
        exit (2);
    }
    char* found = NULL;
    int count = 0;
    for (struct dirent* entry; (entry = readdir (dir)) != NULL;)
    {
        const size_t n = strlen (entry->d_name);
        char* path = NULL;
        // A name of three characters or fewer cannot hold anything before ".so"; a failing
        // asprintf also skips the entry.
        if (n <= 3 || strcmp (entry->d_name + n - 3, ".so") != 0 || asprintf (&path, "%s/%s", bundle, entry->d_name) < 0)
            continue;
        void* library = dlopen (path, RTLD_NOW | RTLD_LOCAL);
        // count++ == 0 keeps the first match and still counts every later one, so a second binary
        // with the entry point is caught.
        if (library != NULL && dlsym (library, "lv2_descriptor") != NULL && count++ == 0)
            found = path;
        else
            free (path);
        // Each library is closed again; every child loads the chosen one afresh.
        if (library != NULL)
            dlclose (library);
    }
    closedir (dir);
    if (count != 1 || found == NULL)
    {
        fprintf (stderr, "the bundle %s holds %d plug-in binaries, not 1\n", bundle, count);
        exit (2);
    }
    return found;
}

// Exits 2 on a usage or setup problem, 1 when any case fails, 0 otherwise.
int main (int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        fprintf (stderr, "usage: %s BUNDLE_DIR [PART_OF_A_CASE_NAME]\n", argv[0]);
        return 2;
    }
    only = argc == 3 ? argv[2] : NULL;
    binaryPath = find_binary (argv[1]);
    const size_t n = strlen (argv[1]);
    char* withSlash = NULL;
    // The bundle path handed to instantiate ends in a slash whether or not the argument did.
    if (asprintf (&withSlash, "%s%s", argv[1], n > 0 && argv[1][n - 1] == '/' ? "" : "/") < 0)
        return 2;
    bundlePath = withSlash;

    // State cases, save cases, switchings, then probes, each in the order of its table.
    for (size_t i = 0; i < sizeof stateCases / sizeof stateCases[0]; ++i)
        run_case (stateCases[i].name, run_state_case, &stateCases[i]);
    for (size_t i = 0; i < sizeof saveCases / sizeof saveCases[0]; ++i)
        run_case (saveCases[i].name, run_save_case, &saveCases[i]);
    for (size_t i = 0; i < sizeof switchings / sizeof switchings[0]; ++i)
        run_case (switchings[i].name, run_switching, &switchings[i]);
    for (size_t i = 0; i < sizeof probes / sizeof probes[0]; ++i)
        run_case (probes[i].name, run_probe, &probes[i]);

    printf ("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
