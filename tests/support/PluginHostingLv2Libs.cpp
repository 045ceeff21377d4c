// The LV2 libraries (lilv and its companions) the framework's LV2 hosting is built on.
#include <juce_audio_processors/juce_audio_processors_lv2_libs.cpp>
