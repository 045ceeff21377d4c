#include "RealtimeProbe.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    rtprobe::initialise();

    // JUCE's LV2 host scans ~/.lv2 first; an installed kem19 there would shadow the bundle under test.
    const auto home = juce::File::createTempFile ("kem19-rt-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        // Parameters and hosting need a message manager; this thread is the message thread.
        juce::ScopedJuceInitialiser_GUI juceRuntime;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
