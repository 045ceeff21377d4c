# The same processor source, built into a library with JUCE's hosting and audio
# file support, for the renderer, the tests and the benchmarks.
add_library(kem19_core STATIC ${KEM19_PLUGIN_SOURCES})
target_link_libraries(kem19_core
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_dsp
    PUBLIC
        dunmere::DunmereDSP
        kem19_artwork
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
target_compile_definitions(kem19_core
    PUBLIC
        ${KEM19_JUCE_DEFINITIONS}
        JUCE_STANDALONE_APPLICATION=1
        JUCE_PLUGINHOST_VST3=1
        # The tests run the message loop themselves (runDispatchLoopUntil); public, so
        # every file sees JUCE's classes as these JUCE sources were built.
        JUCE_MODAL_LOOPS_PERMITTED=1
    INTERFACE
        $<TARGET_PROPERTY:kem19_core,COMPILE_DEFINITIONS>)
target_include_directories(kem19_core
    PUBLIC ${PROJECT_SOURCE_DIR}/src
    INTERFACE $<TARGET_PROPERTY:kem19_core,INCLUDE_DIRECTORIES>)
set_target_properties(kem19_core PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
if(WIN32)
    target_link_libraries(kem19_core PUBLIC kem19_windows_image_libraries)
else()
    pkg_check_modules(AUDIO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
    target_link_libraries(kem19_core PUBLIC
        PkgConfig::AUDIO_CODECS
        # Debian's JUCE decodes images with the system libpng/libjpeg; juce_add_* targets
        # get them automatically, a plain library has to ask.
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_compile_definitions(kem19_core PUBLIC
        JUCE_PLUGINHOST_LV2=1
        # Debian builds JUCE against the system codecs rather than its bundled copies.
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1)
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
