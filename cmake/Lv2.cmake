# The LV2 plug-in: the processor behind plain LV2 ports, with its panel (src/lv2/).
# Built on the plug-in's shared code as the framework's own format wrappers are; its
# Turtle files are written from the processor's parameters after every link.
pkg_check_modules(LV2 REQUIRED IMPORTED_TARGET lv2)

set(KEM19_LV2_BUNDLE "$<GENEX_EVAL:$<TARGET_PROPERTY:kem19,LIBRARY_OUTPUT_DIRECTORY>>/LV2/kem19.lv2")

add_library(kem19_LV2 MODULE
    src/lv2/Lv2ExternalUi.h src/lv2/Lv2Ports.h
    src/lv2/Lv2Plugin.cpp src/lv2/Lv2Plugin.h
    src/lv2/Lv2Ui.cpp)
target_link_libraries(kem19_LV2 PRIVATE kem19_plugin_code juce::juce_recommended_lto_flags PkgConfig::LV2)
target_compile_definitions(kem19_LV2 PRIVATE
    KEM19_LV2_URI="${KEM19_LV2URI}"
    # The panel reaches into the framework's X11 layer for its window's size hints.
    JUCE_GUI_BASICS_INCLUDE_XHEADERS=1)
target_link_options(kem19_LV2 PRIVATE -Wl,--no-undefined)
set_target_properties(kem19_LV2 PROPERTIES
    OUTPUT_NAME kem19
    KEM19_SHIPPED TRUE
    LIBRARY_OUTPUT_DIRECTORY "${KEM19_LV2_BUNDLE}"
    POSITION_INDEPENDENT_CODE TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE
    JUCE_PLUGIN_ARTEFACT_FILE "${KEM19_LV2_BUNDLE}")
add_dependencies(kem19_LV2 kem19-lv2-turtle)
# The Turtle is written after each link; a changed generator must rewrite it too.
set_property(TARGET kem19_LV2 APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:kem19-lv2-turtle>)
add_dependencies(kem19_All kem19_LV2)
add_custom_command(TARGET kem19_LV2 POST_BUILD
    COMMAND kem19-lv2-turtle $<TARGET_FILE_DIR:kem19_LV2> $<TARGET_FILE_NAME:kem19_LV2>
    VERBATIM)
