// Restores arbitrary bytes into one prepared, running processor. After every input
// the parameters must be finite and inside their ranges, the processor must still
// turn finite audio into finite audio, and saving, restoring and saving again must
// give the same bytes.
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

namespace
{
constexpr std::uint32_t xmlMagic = 0x21324356; // JUCE's copyXmlToBinary header
constexpr int blockSize = 64;

[[noreturn]] void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "fuzz_state: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

struct Rig
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    TessalyAudioProcessor processor;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;

    Rig() { processor.prepareToPlay (48000.0, blockSize); }
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

juce::MemoryBlock save (TessalyAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (TessalyAudioProcessor& p, const void* data, size_t size)
{
    p.setStateInformation (data, static_cast<int> (size));
}

// Each input starts from the defaults, so a finding replays from its own bytes alone.
void resetToDefaults (TessalyAudioProcessor& p)
{
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

void checkParameters (TessalyAudioProcessor& p)
{
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            fail ("parameter outside the value tree", parameter->getName (64));

        const auto& range = ranged->getNormalisableRange();
        const float normalised = ranged->getValue();
        if (! (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f))
            fail ("normalised value out of range:", ranged->paramID + " = " + juce::String (normalised));

        const float raw = p.parameters.getRawParameterValue (ranged->paramID)->load();
        if (! (std::isfinite (raw) && raw >= range.start && raw <= range.end))
            fail ("plain value out of range:", ranged->paramID + " = " + juce::String (raw));
    }
}

void checkProcessing (Rig& r)
{
    for (int ch = 0; ch < r.buffer.getNumChannels(); ++ch)
        for (int i = 0; i < blockSize; ++i)
            r.buffer.setSample (ch, i, 0.5f * std::sin (0.05f * static_cast<float> (i + ch)));

    r.processor.processBlock (r.buffer, r.midi);

    for (int ch = 0; ch < r.buffer.getNumChannels(); ++ch)
        for (int i = 0; i < blockSize; ++i)
            if (! std::isfinite (r.buffer.getSample (ch, i)))
                fail ("non-finite output after a restore");
}

void checkRoundTrip (TessalyAudioProcessor& p)
{
    const auto first = save (p);
    restore (p, first.getData(), first.getSize());
    const auto second = save (p);
    if (first != second)
        fail ("save/restore/save changed the blob:",
              juce::String::fromUTF8 (static_cast<const char*> (first.getData()) + 8, (int) first.getSize() - 8)
                  + "\n  became\n"
                  + juce::String::fromUTF8 (static_cast<const char*> (second.getData()) + 8, (int) second.getSize() - 8));
    checkParameters (p);
}

void runOne (Rig& r, const void* data, size_t size)
{
    resetToDefaults (r.processor);
    restore (r.processor, data, size);
    checkParameters (r.processor);
    checkProcessing (r);
    checkRoundTrip (r.processor);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto& r = rig();
    runOne (r, data, size);

    // Bytes without the header are also tried as the document inside one, so the
    // fuzzer explores the XML and the restore logic, not only the header check.
    std::uint32_t magic = 0;
    if (size >= 4)
        std::memcpy (&magic, data, 4);
    if (magic != xmlMagic && size < (1u << 20))
    {
        juce::MemoryOutputStream wrapped;
        wrapped.writeInt (static_cast<int> (xmlMagic));
        wrapped.writeInt (static_cast<int> (size));
        wrapped.write (data, size);
        wrapped.writeByte (0);
        runOne (r, wrapped.getData(), wrapped.getDataSize());
    }
    return 0;
}
