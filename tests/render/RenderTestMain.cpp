#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The in-process processor and the image loader want JUCE's runtime, as the tool has it.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
