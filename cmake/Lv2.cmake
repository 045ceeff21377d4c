# The LV2 plug-in (src/lv2/): the processor behind plain LV2 ports in one binary, its
# panel in others, so a host running the audio alone (ffmpeg, PipeWire) loads no
# panel. Built on the plug-in's shared code as the framework's own format wrappers are;
# the Turtle files are written from the processor's parameters after every link.
pkg_check_modules(LV2 REQUIRED IMPORTED_TARGET lv2)

set(KEM19_LV2_BUNDLE "$<GENEX_EVAL:$<TARGET_PROPERTY:kem19,LIBRARY_OUTPUT_DIRECTORY>>/LV2/kem19.lv2")

function(kem19_add_lv2_binary target output_name)
    add_library(${target} MODULE src/lv2/Lv2Features.cpp src/lv2/Lv2Features.h src/lv2/Lv2Ports.h ${ARGN})
    target_link_libraries(${target} PRIVATE kem19_plugin_code juce::juce_recommended_lto_flags PkgConfig::LV2)
    target_compile_definitions(${target} PRIVATE KEM19_LV2_URI="${KEM19_LV2URI}")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${output_name}
        KEM19_SHIPPED TRUE
        LIBRARY_OUTPUT_DIRECTORY "${KEM19_LV2_BUNDLE}"
        POSITION_INDEPENDENT_CODE TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE
        JUCE_PLUGIN_ARTEFACT_FILE "${KEM19_LV2_BUNDLE}")
    add_dependencies(kem19_All ${target})
endfunction()

kem19_add_lv2_binary(kem19_LV2 kem19 src/lv2/Lv2Plugin.cpp src/lv2/Lv2Plugin.h)
kem19_add_lv2_binary(kem19_LV2_UI kem19_ui src/lv2/Lv2Ui.cpp src/lv2/Lv2ExternalUi.h)
# The panel reaches into the framework's X11 layer for its window's size hints.
target_compile_definitions(kem19_LV2_UI PRIVATE JUCE_GUI_BASICS_INCLUDE_XHEADERS=1)

# The panel embedded for GTK 3 hosts that cannot embed an X11 window themselves.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0 x11)
add_library(kem19_LV2_GTK MODULE src/lv2/Lv2GtkUi.c)
target_link_libraries(kem19_LV2_GTK PRIVATE PkgConfig::GTK3 PkgConfig::LV2 ${CMAKE_DL_LIBS})
target_compile_definitions(kem19_LV2_GTK PRIVATE
    KEM19_LV2_URI="${KEM19_LV2URI}"
    KEM19_PANEL_BINARY="$<TARGET_FILE_NAME:kem19_LV2_UI>")
# GTK keeps the widget type this binary registers for the whole process: never unloaded.
target_link_options(kem19_LV2_GTK PRIVATE -Wl,--no-undefined -Wl,-z,nodelete)
set_target_properties(kem19_LV2_GTK PROPERTIES
    OUTPUT_NAME kem19_gtk3
    C_STANDARD 11
    LIBRARY_OUTPUT_DIRECTORY "${KEM19_LV2_BUNDLE}"
    POSITION_INDEPENDENT_CODE TRUE
    C_VISIBILITY_PRESET hidden)
add_dependencies(kem19_All kem19_LV2_GTK)

# The bundle is whole whenever the plug-in is built: tests and installs take all three.
add_dependencies(kem19_LV2 kem19_LV2_UI kem19_LV2_GTK kem19-lv2-turtle)

# The Turtle is written after each link; a changed generator must rewrite it too.
set_property(TARGET kem19_LV2 APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:kem19-lv2-turtle>)
add_custom_command(TARGET kem19_LV2 POST_BUILD
    COMMAND kem19-lv2-turtle $<TARGET_FILE_DIR:kem19_LV2> $<TARGET_FILE_NAME:kem19_LV2>
            $<TARGET_FILE_NAME:kem19_LV2_UI> $<TARGET_FILE_NAME:kem19_LV2_GTK>
    VERBATIM)
