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
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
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
        juce::juce_recommended_warning_flags)

# The shipped binaries are optimised across the whole program. The shared code also
# carries ordinary machine code, so the tests, tools and benchmarks link the very same
# compile without a whole-program link of the framework each (a minute and a half per
# program); a target marked KEM19_SHIPPED keeps the whole-program link.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(kem19 PRIVATE $<$<CONFIG:Release>:-ffat-lto-objects>)
    set(KEM19_NO_LTO_LINK $<$<AND:$<CONFIG:Release>,$<NOT:$<BOOL:$<TARGET_PROPERTY:KEM19_SHIPPED>>>>:-fno-lto>)
endif()
# Compiled as JUCE recommends for the whole-program link, which only shipped targets take.
target_compile_options(kem19 PRIVATE $<TARGET_PROPERTY:juce_recommended_lto_flags,INTERFACE_COMPILE_OPTIONS>)
# The Standalone runs our own application (src/StandaloneApp.cpp), which checks the
# settings file before the framework's window reads it. The flag only changes the
# framework's Standalone unit, compiled in this target alone, so it is set here and
# not on the shared code every program links.
target_sources(kem19_Standalone PRIVATE ${PROJECT_SOURCE_DIR}/src/StandaloneApp.cpp)
target_compile_definitions(kem19_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
set(KEM19_FORMAT_TARGETS)
foreach(format ${KEM19_FORMATS})
    list(APPEND KEM19_FORMAT_TARGETS kem19_${format})
    target_link_libraries(kem19_${format} PRIVATE juce::juce_recommended_lto_flags)
endforeach()
option(KEM19_SANITIZED_PLUGINS "Build the VST3 and the LV2 sanitized, for tests/sanitized (the sanitize preset)" OFF)
if(NOT KEM19_PLUGIN)
    # Instrumented trees test the shared code and host no binaries, but for the sanitize
    # tree's VST3 and LV2 (SanitizedPlugins.cmake).
    set_target_properties(${KEM19_FORMAT_TARGETS} kem19_All PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()

# The plug-in's code as the format wrappers link it, for every other program of ours:
# one compile, with the plug-in's own definitions and flags (kem19's public ones).
add_library(kem19_plugin_code INTERFACE)
target_link_libraries(kem19_plugin_code INTERFACE kem19 dunmere::DunmereDSP kem19_artwork)
target_include_directories(kem19_plugin_code INTERFACE
    $<TARGET_PROPERTY:kem19,INCLUDE_DIRECTORIES>
    ${PROJECT_SOURCE_DIR}/src)
target_link_options(kem19_plugin_code INTERFACE ${KEM19_NO_LTO_LINK})
if(WIN32)
    target_link_libraries(kem19_plugin_code INTERFACE kem19_windows_image_libraries)
else()
    # The framework's audio file formats call the system codecs (Debian's JUCE has
    # none of its own); a plain executable links them and the image libraries itself.
    pkg_check_modules(AUDIO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
    target_link_libraries(kem19_plugin_code INTERFACE
        PkgConfig::AUDIO_CODECS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# The VST3 bundle as built, for the rules and tests that use it; on Windows a host
# loads the module inside it.
set(KEM19_VST3_BUNDLE_DIR "$<TARGET_GENEX_EVAL:kem19_VST3,$<TARGET_PROPERTY:kem19_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(KEM19_VST3_WINDOWS_MODULE "${KEM19_VST3_BUNDLE_DIR}/Contents/x86_64-win/kem19.vst3")

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND (KEM19_PLUGIN OR KEM19_SANITIZED_PLUGINS))
    include(${CMAKE_CURRENT_LIST_DIR}/Lv2.cmake)

    # Each binary exports only its format's entry points, so a host that loads plug-ins
    # into one symbol scope can never bind another plug-in to our code or data. (A
    # Windows DLL exports only what is marked for export.)
    foreach(format VST3 LV2 LV2_UI LV2_GTK)
        string(TOLOWER ${format} map)
        set(map ${CMAKE_CURRENT_LIST_DIR}/exports/${map}.map)
        target_link_options(kem19_${format} PRIVATE -Wl,--version-script=${map})
        set_property(TARGET kem19_${format} APPEND PROPERTY LINK_DEPENDS ${map})
    endforeach()
endif()
if(KEM19_SANITIZED_PLUGINS)
    include(${CMAKE_CURRENT_LIST_DIR}/SanitizedPlugins.cmake)
endif()

# For programs that load the built plug-ins: where the binaries are, and that they
# are current before the program runs.
function(kem19_use_built_plugins target)
    if(WIN32)
        # Under Wine the build tree is drive Z:. JUCE 7.0.5's VST3 host on Windows loads
        # the module inside the bundle, not the bundle folder.
        target_compile_definitions(${target} PRIVATE KEM19_VST3_BUNDLE="Z:${KEM19_VST3_WINDOWS_MODULE}")
        add_dependencies(${target} kem19_VST3)
        return()
    endif()
    target_compile_definitions(${target} PRIVATE
        KEM19_LV2_URI="${KEM19_LV2URI}"
        KEM19_VST3_BUNDLE="${KEM19_VST3_BUNDLE_DIR}"
        KEM19_LV2_BUNDLE="$<TARGET_GENEX_EVAL:kem19_LV2,$<TARGET_PROPERTY:kem19_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
    add_dependencies(${target} kem19_VST3 kem19_LV2)
endfunction()
