// The built LV2 binary driven through the plain LV2 interface, as LV2 hosts drive it:
// instantiated with the features and options each host offers, set through its control
// ports, restored from the state hosts saved. Its audio is held to the in-process
// processor bit for bit.

#include "Audio.h"
#include "HostedFormats.h"
#include "Lv2Binary.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>


#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using testsupport::maxDifference;

// The port indices hosts save sessions by, written out on purpose.
enum Port : uint32_t
{
    // Ports 0 to 3 are the audio inputs and outputs, left then right, which render connects block
    // by block. From here on each value is a control port wired to the matching slot of
    // Instance::controls.
    frequencyPort = 4,
    boostPort = 5,
    outputPort = 6,
    bypassPort = 7,
    enabledPort = 8,
    // The plug-in writes this port during run; the test that reads it first primes it to -1, so a
    // value left unwritten shows.
    activePort = 9, // an output
    // One past the last port: it sizes controls and bounds the loop that connects them.
    numPorts = 10
};

// KEM19_LV2_URI with ":StateString" joined on by literal concatenation; mapped through urids, it
// is the key that restore answers and save names.
const char* const stateKey = KEM19_LV2_URI ":StateString";

using testsupport::UridMap;

// Every call goes to the descriptor of the binary testsupport::lv2Binary loaded. A binary that
// yields none throws, and gtest reports that as a failure of the test that asked, instead of a
// null being dereferenced later.
const LV2_Descriptor& descriptor()
{
    const auto* d = testsupport::lv2Binary().plugin;
    if (d == nullptr)
        throw std::runtime_error ("the LV2 bundle's binary does not load");
    return *d;
}

// One option as a host hands it over: key, atom type, the value's bytes.
struct Option
{
    const char* key;
    const char* type;
    // The value as a wide integer; Features converts it to the bytes of the atom type it is
    // announced as.
    int64_t value;
    // The byte count handed to the plug-in. A size of 4 picks a float or int32 layout; any other
    // size copies all 8 bytes of value while still announcing this size.
    uint32_t size;
};

// What one host offers at instantiation.
struct Offer
{
    const char* host;
    // Whether urid:map is offered. Option keys and types are mapped through urids either way, so
    // options stay well formed even without it.
    bool map;
    std::vector<const char*> plainFeatures; // features without data
    std::vector<Option> options;            // none: no options feature
};

// Lets gtest print an offer by its host name in failure messages.
std::ostream& operator<< (std::ostream& os, const Offer& o) { return os << o.host; }

// The options and features of an offer, alive as long as the instance.
class Features
{
public:
    // Builds four stores in order, each finished before anything points into it: option values,
    // the option list, the feature list, then the null-terminated pointer array that instantiate
    // takes. Addresses are taken only after a vector has stopped growing, so no reallocation can
    // move what a pointer refers to.
    Features (const Offer& offer, UridMap& urids)
    {
        for (const auto& o : offer.options)
        {
            // Every value gets 8 bytes, enough for each layout below. The inner buffers keep their
            // addresses when the outer vector grows, so values[i].data() stays valid.
            auto& bytes = values.emplace_back (sizeof (int64_t));
            // Example: maxBlockLength typed atom:Float with value 1024 and size 4 is stored as the
            // float 1024.0f, not as the integer's bits.
            if (o.size == 4 && std::strcmp (o.type, LV2_ATOM__Float) == 0)
            {
                const auto f = (float) o.value;
                std::memcpy (bytes.data(), &f, 4);
            }
            else if (o.size == 4)
            {
                const auto i = (int32_t) o.value;
                std::memcpy (bytes.data(), &i, 4);
            }
            else
            {
                // Any size but 4, the 2-byte case included, gets all 8 bytes of the int64 in host
                // byte order.
                std::memcpy (bytes.data(), &o.value, 8);
            }
        }
        // values[i] is the buffer filled above for offer.options[i], so a shared index pairs each
        // option with its bytes.
        for (size_t i = 0; i < offer.options.size(); ++i)
            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids (offer.options[i].key), offer.options[i].size,
                                 urids (offer.options[i].type), values[i].data() });
        // A zero key with a null value ends the list, as the options feature requires. It is
        // appended even when there are no options, but then the options feature itself is not
        // offered.
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

        if (offer.map)
            list.push_back ({ LV2_URID__map, &urids.feature });
        if (! offer.options.empty())
            list.push_back ({ LV2_OPTIONS__options, options.data() });
        for (auto* uri : offer.plainFeatures)
            list.push_back ({ uri, nullptr });
        // list is complete, so the addresses of its elements are stable from here on.
        for (auto& f : list)
            pointers.push_back (&f);
        // A null pointer ends the feature array, as instantiate expects.
        pointers.push_back (nullptr);
    }

    const LV2_Feature* const* get() const { return pointers.data(); }

private:
    // Storage the plug-in may keep pointers into for as long as it lives, which is why Features is
    // a member of Instance.
    std::vector<std::vector<char>> values;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> list;
    std::vector<const LV2_Feature*> pointers;
};

// One instance with its ports connected to buffers this host owns.
class Instance
{
public:
    // features is built from urids, which works only because urids is declared before features in
    // this class and so is constructed first. If instantiate refuses, handle stays null, nothing
    // is connected or activated, and ok() reports false.
    Instance (const Offer& offer, double rate = 48000.0) : features (offer, urids)
    {
        // Instantiated with an empty bundle path.
        handle = descriptor().instantiate (&descriptor(), rate, "", features.get());
        if (handle == nullptr)
            return;
        // Controls start at the values the tests treat as defaults: 60 Hz, the host's switch on,
        // everything else 0.
        controls[frequencyPort] = 60.0f;
        controls[enabledPort] = 1.0f;
        // The control ports and the activePort output stay connected to controls for the
        // instance's whole life; a test moves a port by writing through port().
        for (uint32_t p = frequencyPort; p < numPorts; ++p)
            descriptor().connect_port (handle, p, &controls[p]);
        descriptor().activate (handle);
    }

    // Deactivate, then cleanup, the order the LV2 interface requires for an active instance. A
    // refused instance has nothing to tear down.
    ~Instance()
    {
        if (handle != nullptr)
        {
            descriptor().deactivate (handle);
            descriptor().cleanup (handle);
        }
    }

    bool ok() const { return handle != nullptr; }
    // Returns a reference to the port's buffer: a write takes effect at the next run, and a read
    // sees what the plug-in last wrote there.
    float& port (Port p) { return controls[p]; }

    // How an LV2 host flushes a plug-in, before an export or after a jump.
    void flush()
    {
        descriptor().deactivate (handle);
        descriptor().activate (handle);
    }

    // The input run through in blocks of these sizes, into separate output buffers.
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, const std::vector<int>& sizes)
    {
        // The output is a separate, zeroed buffer, so anything the plug-in fails to write reads as
        // silence.
        juce::AudioBuffer<float> output (2, input.getNumSamples());
        output.clear();
        int start = 0;
        for (int n : sizes)
        {
            // Ports are reconnected before each block to that block's offset. Example: sizes {0,
            // 1, 64} run 0 frames at frame 0, 1 frame at 0, then 64 frames at 1.
            for (uint32_t ch = 0; ch < 2; ++ch)
            {
                // connect_port takes a plain float*, hence the const_cast on the input.
                descriptor().connect_port (handle, ch, const_cast<float*> (input.getReadPointer ((int) ch, start)));
                descriptor().connect_port (handle, 2 + ch, output.getWritePointer ((int) ch, start));
            }
            // A block size of 0 is passed through as a run of 0 frames.
            descriptor().run (handle, (uint32_t) n);
            start += n;
        }
        return output;
    }

    const LV2_State_Interface& state() const
    {
        // Looked up through the descriptor's extension_data on every call.
        return *static_cast<const LV2_State_Interface*> (descriptor().extension_data (LV2_STATE__interface));
    }

    // The blob given to the plug-in as a host's saved state gives it back.
    LV2_State_Status restore (const std::string& stored, LV2_URID type)
    {
        // Reaches retrieve through the state handle, since the callback is a plain C function
        // pointer and cannot capture anything.
        struct Stored
        {
            LV2_URID key, type;
            const std::string& text;
        } saved { urids (stateKey), type, stored };
        // A lambda that captures nothing converts to the C function pointer the state interface
        // takes.
        const auto retrieve = [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
        {
            auto& s = *static_cast<Stored*> (h);
            // Any key but the state key is answered with no property.
            if (key != s.key)
                return nullptr;
            *size = s.text.size() + 1;
            *type = s.type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return s.text.c_str();
        };
        // Flags 0 and no features: the restore sees only what retrieve gives it.
        return state().restore (handle, retrieve, &saved, 0, nullptr);
    }

    // What the plug-in's last store call reported. key stays empty unless that call used the state
    // key.
    struct Saved
    {
        LV2_State_Status status;
        std::string key, text;
        LV2_URID type = 0;
        uint32_t flags = 0;
    };

    Saved save()
    {
        Saved saved;
        struct Context
        {
            Saved& saved;
            UridMap& urids;
            LV2_URID stateKeyUrid;
        } context { saved, urids, urids (stateKey) };
        const auto store = [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags)
        {
            auto& c = *static_cast<Context*> (h);
            // Only the state key is named; any other key leaves key empty, and a test comparing
            // key catches it.
            if (key == c.stateKeyUrid)
                c.saved.key = stateKey;
            // The stored size counts the string's NUL, so one byte is dropped: 5 bytes "abcd\0"
            // give the text "abcd". A size of 0 gives an empty text instead of wrapping below
            // zero.
            c.saved.text.assign (static_cast<const char*> (value), size > 0 ? size - 1 : 0);
            c.saved.type = type;
            c.saved.flags = flags;
            return LV2_STATE_SUCCESS;
        };
        saved.status = state().save (handle, store, &context, 0, nullptr);
        return saved;
    }

    // Public so tests can map type URIs such as atom:String to the same URIDs the plug-in was
    // handed.
    UridMap urids;

private:
    Features features;
    LV2_Handle handle = nullptr;
    // Zero-initialised, so any port the constructor does not set starts at 0.
    float controls[numPorts] {};
};

// Plain values, in the ports' units, for the reference processor.
struct Settings
{
    float frequencyHz, boostDb, outputDb;
    bool bypassed;
};

// Sets each parameter through its normalised form, as a host does, so the reference ends with the
// settings the ports or the state should give the plug-in.
void apply (TessalyAudioProcessor& p, const Settings& s)
{
    const auto set = [&p] (const char* id, float plain)
    {
        auto* parameter = p.parameters.getParameter (id);
        // convertTo0to1 maps the plain value into the parameter's 0-to-1 range before it is set.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    };
    set (ParamIDs::frequency, s.frequencyHz);
    set (ParamIDs::boost, s.boostDb);
    set (ParamIDs::output, s.outputDb);
    set (ParamIDs::bypass, s.bypassed ? 1.0f : 0.0f);
}

// An offer that differs from a plain host only in the type, value and size of its one
// maxBlockLength option.
Offer withMaximum (const char* host, const char* type, int64_t value, uint32_t size)
{
    return { host, true, { LV2_BUF_SIZE__boundedBlockLength }, { { LV2_BUF_SIZE__maxBlockLength, type, value, size } } };
}

//==============================================================================
class Lv2HostOffers : public ::testing::TestWithParam<Offer>
{
};

// Runs once for each entry of hostOffers.
TEST_P (Lv2HostOffers, InstantiatesAndRendersAsTheProcessorDoes)
{
    Instance plugin (GetParam());
    ASSERT_TRUE (plugin.ok()) << "the plug-in refused to instantiate";
    plugin.port (frequencyPort) = 100.0f;
    plugin.port (boostPort) = 10.0f;
    plugin.port (outputPort) = -3.0f;

    // Blocks well beyond any length a host announced, or the plug-in assumed without one.
    const std::vector<int> sizes { 0, 1, 64, 511, 512, 513, 4096, 10000, 70000, 3 };
    // The sizes sum to 85700 frames; the input covers them all.
    int total = 0;
    for (int n : sizes)
        total += n;
    // Two channels of noise from seed 11; the plug-in and the reference get the same input.
    const auto input = testsupport::noise (2, total, 11);

    TessalyAudioProcessor reference;
    // 70000 is the largest block in sizes, so the reference is prepared for every block it will be
    // given.
    reference.prepareToPlay (48000.0, 70000);
    apply (reference, { 100.0f, 10.0f, -3.0f, false });
    // testsupport::render runs the reference in the same block sizes, so both see identical block
    // boundaries.
    const auto expected = testsupport::render (reference, input, sizes);
    const auto actual = plugin.render (input, sizes);

    int start = 0;
    for (int n : sizes)
    {
        // Compared block by block, so a mismatch names the block size and frame where it happened;
        // 0 means equal bit for bit.
        EXPECT_EQ (maxDifference (expected, actual, start, n), 0.0f) << "block of " << n << " at frame " << start;
        start += n;
    }
    // Confirms that the port settings took effect: somewhere the output must differ from the input
    // by more than 0.01.
    EXPECT_GT (maxDifference (actual, input), 1.0e-2f) << "the ports' settings should shape the audio";
}

// Each entry becomes one instance of the test above.
const Offer hostOffers[] {
    // Audacity 3.2 gives its block lengths as atom:Int of 8 bytes.
    { "Audacity_3_2", true, { LV2_BUF_SIZE__boundedBlockLength },
      { { LV2_BUF_SIZE__minBlockLength, LV2_ATOM__Int, 1, 8 },
        { LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, 512, 8 },
        { LV2_BUF_SIZE__nominalBlockLength, LV2_ATOM__Int, 512, 8 },
        { LV2_PARAMETERS__sampleRate, LV2_ATOM__Float, 48000, 4 } } },
    // ffmpeg 5.1's lv2 filter gives no options at all, and blocks of any length.
    { "ffmpeg_5_1", true,
      { LV2_URID__unmap, LV2_BUF_SIZE__powerOf2BlockLength, LV2_BUF_SIZE__fixedBlockLength, LV2_BUF_SIZE__boundedBlockLength },
      {} },
    { "jalv_4_byte_int", true, { LV2_BUF_SIZE__boundedBlockLength },
      { { LV2_BUF_SIZE__minBlockLength, LV2_ATOM__Int, 1, 4 },
        { LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, 4096, 4 },
        { LV2_BUF_SIZE__sequenceSize, LV2_ATOM__Int, 32768, 4 } } },
    withMaximum ("long", LV2_ATOM__Long, 256, 8),
    withMaximum ("float", LV2_ATOM__Float, 1024, 4),
    withMaximum ("a_maximum_of_zero", LV2_ATOM__Int, 0, 4),
    withMaximum ("a_maximum_beyond_reason", LV2_ATOM__Long, int64_t (1) << 40, 8),
    withMaximum ("a_maximum_of_the_wrong_size", LV2_ATOM__Int, 512, 2),
    { "options_without_a_map", false, {}, { { LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, 512, 4 } } },
    { "nothing_at_all", false, {}, {} },
};

// The test name is host verbatim, so every host field uses only letters, digits and underscores,
// the characters gtest accepts in names.
INSTANTIATE_TEST_SUITE_P (Hosts, Lv2HostOffers, ::testing::ValuesIn (hostOffers),
                          [] (const auto& info) { return std::string (info.param.host); });

//==============================================================================
const Offer plainHost { "plain", true, {}, {} };

// The state a processor with these settings saves, as LV2 hosts store it.
std::string storedState (const Settings& s)
{
    // The processor's state blob as JUCE base-64 text, "<byte count>.<characters>", which is the
    // form the plug-in's state string is restored from.
    TessalyAudioProcessor p;
    apply (p, s);
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob.toBase64Encoding().toStdString();
}

// All steps run in order on one plug-in instance and one reference, so filter state carries over
// from step to step alike in both.
TEST (Lv2Host, FollowsAPortOnlyWhenTheHostMovesIt)
{
    Instance plugin (plainHost);
    ASSERT_TRUE (plugin.ok());
    TessalyAudioProcessor reference;
    reference.prepareToPlay (48000.0, 512);

    // One host action and the settings the reference is given to match it. At 48 kHz, 10 ms is 480
    // frames; that many frames at the start of a switch step are left out of the comparison.
    struct Step
    {
        const char* what;
        std::function<void()> host;
        Settings expected;
        int settledFrom = 0; // the host's switch fades over 10 ms
    };
    // The expected settings say what the plug-in should make of each value: 500 Hz is held at 180,
    // -2.004 dB lands on -2.0, and NaN leaves frequency at 180.
    const Step steps[] {
        { "ports at their defaults", [] {}, { 60.0f, 0.0f, 0.0f, false } },
        { "the host sets the ports",
          [&]
          {
              plugin.port (frequencyPort) = 100.0f;
              plugin.port (boostPort) = 10.0f;
              plugin.port (outputPort) = -3.0f;
          },
          { 100.0f, 10.0f, -3.0f, false } },
        // A session from before the ports existed, or a preset of state alone.
        { "a state restored, the ports left as they were",
          [&] { EXPECT_EQ (plugin.restore (storedState ({ 120.0f, 7.5f, -2.5f, false }), plugin.urids (LV2_ATOM__String)),
                           LV2_STATE_SUCCESS); },
          { 120.0f, 7.5f, -2.5f, false } },
        { "the host moves one port", [&] { plugin.port (boostPort) = 5.0f; }, { 120.0f, 5.0f, -2.5f, false } },
        { "the host's switch off", [&] { plugin.port (enabledPort) = 0.0f; }, { 120.0f, 5.0f, -2.5f, true }, 480 },
        { "the host's switch on again", [&] { plugin.port (enabledPort) = 1.0f; }, { 120.0f, 5.0f, -2.5f, false }, 480 },
        { "the bypass port on", [&] { plugin.port (bypassPort) = 1.0f; }, { 120.0f, 5.0f, -2.5f, true } },
        { "the bypass port off", [&] { plugin.port (bypassPort) = 0.0f; }, { 120.0f, 5.0f, -2.5f, false } },
        { "a port beyond its range", [&] { plugin.port (frequencyPort) = 500.0f; }, { 180.0f, 5.0f, -2.5f, false } },
        { "a port between two steps", [&] { plugin.port (outputPort) = -2.004f; }, { 180.0f, 5.0f, -2.0f, false } },
        { "a port that is not a number", [&] { plugin.port (frequencyPort) = NAN; }, { 180.0f, 5.0f, -2.0f, false } },
        { "a state of another type ignored",
          [&] { EXPECT_EQ (plugin.restore (storedState ({ 90.0f, 1.0f, 1.0f, true }), plugin.urids (LV2_ATOM__Chunk)),
                           LV2_STATE_ERR_BAD_TYPE); },
          { 180.0f, 5.0f, -2.0f, false } },
    };

    // The seed advances once per step, so each step gets different noise.
    juce::int64 seed = 1;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.host();
        apply (reference, step.expected);
        const auto input = testsupport::noise (2, 4 * 512, seed++);
        // The reference renders in 512-frame blocks, matching the plug-in's four blocks of 512.
        const auto expected = testsupport::render (reference, input, 512);
        const auto actual = plugin.render (input, std::vector<int> (4, 512));
        // Exact equality from settledFrom on; only the switch steps skip frames.
        EXPECT_EQ (maxDifference (expected, actual, step.settledFrom), 0.0f);
        if (step.expected.bypassed)
        {
            // When bypass is expected, the output must also equal the input itself, not just the
            // reference.
            EXPECT_EQ (maxDifference (actual, input, step.settledFrom), 0.0f) << "bypass should pass the input bit for bit";
        }
    }
}

// The value tree skips a value it believes a parameter has; what a port set quietly
// must not make a restored state look already in force.
TEST (Lv2Host, ARestoredStateWinsOverWhatAPortSetBefore)
{
    Instance plugin (plainHost);
    ASSERT_TRUE (plugin.ok());
    TessalyAudioProcessor reference;
    reference.prepareToPlay (48000.0, 512);

    // The boost is run for one block on both sides, so it is in force before the restore.
    plugin.port (boostPort) = 10.0f;
    apply (reference, { 60.0f, 10.0f, 0.0f, false });
    const auto first = testsupport::noise (2, 512, 1);
    plugin.render (first, { 512 });
    testsupport::render (reference, first, 512);

    // The restored boost of 0 differs from what the port set, so the two only match afterwards if
    // the restore really applies it.
    ASSERT_EQ (plugin.restore (storedState ({ 60.0f, 0.0f, 0.0f, false }), plugin.urids (LV2_ATOM__String)), LV2_STATE_SUCCESS);
    apply (reference, { 60.0f, 0.0f, 0.0f, false });
    const auto input = testsupport::noise (2, 4 * 512, 2);
    EXPECT_EQ (maxDifference (testsupport::render (reference, input, 512), plugin.render (input, std::vector<int> (4, 512))), 0.0f)
        << "the boost a port set outlived a restored state without it";
}

// Hosts that run the audio alone (ffmpeg, PipeWire's daemon) get no framework runtime
// with it: no message thread, no timer thread, whatever the instance is asked to do.
TEST (Lv2Host, StartsNoThreadOfItsOwn)
{
    // Each thread of the process has a directory under /proc/self/task, so counting the
    // directories counts threads; this needs Linux.
    const auto threads = [] { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); };
    const auto before = threads();
    {
        // Two instances, so anything started once per process or once per instance would show.
        Instance first (plainHost), second (plainHost);
        ASSERT_TRUE (first.ok() && second.ok());
        first.port (boostPort) = 6.0f;
        first.render (testsupport::noise (2, 4096, 1), { 4096 });
        // The second instance is restored from what the first saved, so the state paths run as
        // well as run itself.
        ASSERT_EQ (second.restore (first.save().text, second.urids (LV2_ATOM__String)), LV2_STATE_SUCCESS);
        second.render (testsupport::noise (2, 4096, 2), { 4096 });
        EXPECT_EQ (threads(), before) << "two instances, running";
    }
    // Counted again after both destructors have run at the end of the inner scope.
    EXPECT_EQ (threads(), before) << "after both are gone";
}

TEST (Lv2Host, RestoresWhatVersion020SavedAndSavesItTheSameWay)
{
    // What kem19 0.2.0 stored for frequency 120 Hz, boost 7.5 dB, output -2.5 dB.
    const std::string saved =
        "234.VMjLgDN....O+fWarAhckI2bo8la8HRLt.iHfTlai8FYo41Y8HRUTYTK3HxO9.BODUmasUlbkAkbuQ2azkGbkMEcgQWY9vCTAIUPMARZj0iHh81ay"
        "QGQhIBH1EFa0UVOhbiK0HxK9vCTAIUPMARZj0iHhkGbgM2bh.hcgwVck0iHv3BLh7hO7.UPRETSfjFY8HhYxUVb0UlaikGR5IBH1EFa0UVOhDiLv3BLh7"
        "hO7.UPRETSfjFY8Hxa0QGb0QGQhIBH1EFa0UVOhzhLtTiHu3COuPTct0VYxUFTx8FcuQWdvU1TzEFck4C.";

    Instance plugin (plainHost);
    ASSERT_TRUE (plugin.ok());
    // The text is restored exactly as it was stored, as atom:String.
    ASSERT_EQ (plugin.restore (saved, plugin.urids (LV2_ATOM__String)), LV2_STATE_SUCCESS);

    TessalyAudioProcessor reference;
    reference.prepareToPlay (48000.0, 512);
    apply (reference, { 120.0f, 7.5f, -2.5f, false });
    const auto input = testsupport::noise (2, 8 * 512, 3);
    // Eight 512-frame blocks from both, compared bit for bit.
    EXPECT_EQ (maxDifference (testsupport::render (reference, input, 512), plugin.render (input, std::vector<int> (8, 512))), 0.0f);

    const auto again = plugin.save();
    EXPECT_EQ (again.status, LV2_STATE_SUCCESS);
    EXPECT_EQ (again.key, stateKey);
    EXPECT_EQ (again.type, plugin.urids (LV2_ATOM__String));
    EXPECT_EQ (again.flags, (uint32_t) (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE));
    // The very string that was restored must come back character for character, not merely an
    // equivalent state.
    EXPECT_EQ (again.text, saved);
}
// What the panel's status line says, told through a port to whatever only sees ports: on
// at 48 kHz once the audio runs, off where the audio passes dry.
TEST (Lv2Host, TellsThroughAPortWhetherThePrototypeRuns)
{
    // Only 48 kHz must report 1; 44.1 kHz and 96 kHz must report 0.
    for (const auto& [rate, wanted] : { std::pair { 48000.0, 1.0f }, { 44100.0, 0.0f }, { 96000.0, 0.0f } })
    {
        SCOPED_TRACE (rate);
        Instance plugin (plainHost, rate);
        ASSERT_TRUE (plugin.ok());
        // Primed to -1, so a port the plug-in never writes fails the check.
        plugin.port (activePort) = -1.0f;
        plugin.render (testsupport::noise (2, 256, 1), { 256 });
        EXPECT_EQ (plugin.port (activePort), wanted);
    }
}

// Loud input with a 10 dB boost fills the filters' state; after a deactivate and activate, digital
// silence in must give exact silence out.
TEST (Lv2Host, AfterTheHostsFlushSilenceStaysSilent)
{
    Instance plugin (plainHost);
    ASSERT_TRUE (plugin.ok());
    plugin.port (boostPort) = 10.0f;
    auto loud = testsupport::noise (2, 4096, 4);
    // A gain of 8 on the noise makes anything the filters keep large enough to show.
    loud.applyGain (8.0f);
    plugin.render (loud, { 4096 });

    plugin.flush();
    juce::AudioBuffer<float> silence (2, 8192);
    silence.clear();
    // Blocks of 512 and 7680 cover all 8192 frames of silence.
    EXPECT_EQ (maxDifference (plugin.render (silence, { 512, 7680 }), silence), 0.0f)
        << "the filters still ring with what they heard before the flush";
}
} // namespace

