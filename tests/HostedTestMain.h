#pragma once

// The main() of the test programs that load the built plug-ins.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

// Runs the tests with this thread as JUCE's message thread, which hosting needs,
// and with a private, empty HOME: JUCE's LV2 host scans ~/.lv2 first, where an
// installed kem19 would shadow the bundle under test.
inline int runHostedTests()
{
    const auto home = juce::File::createTempFile ("kem19-test-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceRuntime;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
