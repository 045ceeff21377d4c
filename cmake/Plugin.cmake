# The plug-in in every format this platform builds, the Standalone included: the
# framework's formats, and on Linux our LV2.

juce_add_plugin(kem19
    PRODUCT_NAME "kem19"
    COMPANY_NAME "${KEM19_COMPANY}"
    COMPANY_WEBSITE "${KEM19_HOMEPAGE}"
    BUNDLE_ID "audio.zorven.kem19"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Zorv
    PLUGIN_CODE Km19
    FORMATS ${KEM19_FORMATS}
    AU_EXPORT_PREFIX Tessaly
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx EQ
    AU_MAIN_TYPE kAudioUnitType_Effect
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(kem19 PRIVATE ${KEM19_PLUGIN_SOURCES})
target_compile_definitions(kem19 PUBLIC ${KEM19_JUCE_DEFINITIONS})
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The Standalone offers JACK beside ALSA; JUCE loads libjack when it runs, so
    # the binary still starts where JACK is not installed.
    target_compile_definitions(kem19 PUBLIC JUCE_JACK=1)
endif()
if(WIN32)
    target_link_libraries(kem19 PRIVATE kem19_windows_image_libraries)
endif()
target_link_libraries(kem19
    PRIVATE
        dunmere::DunmereDSP
        kem19_artwork
        juce::juce_audio_utils
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags
        juce::juce_recommended_warning_flags)

# The VST3 bundle as built, for the rules and tests that use it; on Windows a host
# loads the module inside it.
set(KEM19_VST3_BUNDLE_DIR "$<TARGET_GENEX_EVAL:kem19_VST3,$<TARGET_PROPERTY:kem19_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(KEM19_VST3_WINDOWS_MODULE "${KEM19_VST3_BUNDLE_DIR}/Contents/x86_64-win/kem19.vst3")

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    include(${CMAKE_CURRENT_LIST_DIR}/Lv2.cmake)

    # Each binary exports only its format's entry points, so a host that loads plug-ins
    # into one symbol scope can never bind another plug-in to our code or data. (A
    # Windows DLL exports only what is marked for export.)
    foreach(format VST3 LV2)
        string(TOLOWER ${format} map)
        set(map ${CMAKE_CURRENT_LIST_DIR}/exports/${map}.map)
        target_link_options(kem19_${format} PRIVATE -Wl,--version-script=${map})
        set_property(TARGET kem19_${format} APPEND PROPERTY LINK_DEPENDS ${map})
    endforeach()
endif()
