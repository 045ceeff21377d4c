# What `cmake --install` puts where, and the Debian package CPack makes of it.
#
# Plug-in bundles go where hosts look for them: <prefix>/lib/lv2 and <prefix>/lib/vst3.
# Not CMAKE_INSTALL_LIBDIR, which on Debian is lib/x86_64-linux-gnu: no VST3 host
# searches there, and Debian's own LV2 packages use lib/lv2.
include(GNUInstallDirs)

set(KEM19_PLUGIN_DIR lib CACHE STRING "Where the lv2/ and vst3/ folders go, under the install prefix")
set(KEM19_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/kem19")

if(KEM19_PLUGIN)
    install(DIRECTORY "$<TARGET_GENEX_EVAL:kem19_LV2,$<TARGET_PROPERTY:kem19_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
            DESTINATION "${KEM19_PLUGIN_DIR}/lv2" USE_SOURCE_PERMISSIONS COMPONENT plugins)
    install(DIRECTORY "${KEM19_VST3_BUNDLE_DIR}"
            DESTINATION "${KEM19_PLUGIN_DIR}/vst3" USE_SOURCE_PERMISSIONS COMPONENT plugins)
    install(PROGRAMS "$<TARGET_FILE:kem19_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME kem19
            COMPONENT plugins)
    add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/man/kem19.1.gz"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man"
        COMMAND gzip -9nc "${CMAKE_CURRENT_SOURCE_DIR}/docs/kem19.1" > "${CMAKE_CURRENT_BINARY_DIR}/man/kem19.1.gz"
        DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/docs/kem19.1")
    add_custom_target(kem19_standalone_man_page ALL DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/man/kem19.1.gz")
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/man/kem19.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT plugins)
    # Beside, not in, PipeWire's conf.d: a sink for the whole desktop is each user's to
    # copy in (see the README).
    install(FILES resources/pipewire/kem19-bass-shaper.conf DESTINATION "${CMAKE_INSTALL_DATADIR}/kem19/pipewire"
            COMPONENT plugins)

    # Copied as directories and programs, so `--strip` (and cpack) would pass them by.
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            foreach(binary bin/kem19 ${KEM19_PLUGIN_DIR}/lv2/kem19.lv2/libkem19.so
                           ${KEM19_PLUGIN_DIR}/lv2/kem19.lv2/libkem19_ui.so
                           ${KEM19_PLUGIN_DIR}/lv2/kem19.lv2/libkem19_gtk3.so
                           ${KEM19_PLUGIN_DIR}/vst3/kem19.vst3/Contents/x86_64-linux/kem19.so)
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\")
            endforeach()
        endif()" COMPONENT plugins)
endif()

install(TARGETS kem19-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT plugins)

# The manual page is made from --help and --version, so the two cannot drift apart.
find_program(KEM19_HELP2MAN help2man REQUIRED)
set(KEM19_MAN_PAGE "${CMAKE_CURRENT_BINARY_DIR}/man/kem19-render.1")
add_custom_command(OUTPUT "${KEM19_MAN_PAGE}" "${KEM19_MAN_PAGE}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man"
    COMMAND "${KEM19_HELP2MAN}" --no-info --section 1 --source "kem19 ${PROJECT_VERSION}"
            --name "run audio through the kem19 bass shaper offline"
            --include "${CMAKE_CURRENT_SOURCE_DIR}/docs/kem19-render.h2m"
            --output "${KEM19_MAN_PAGE}" "$<TARGET_FILE:kem19-render>"
    COMMAND gzip -9nkf "${KEM19_MAN_PAGE}"
    DEPENDS kem19-render "${CMAKE_CURRENT_SOURCE_DIR}/docs/kem19-render.h2m"
    COMMENT "Manual page of kem19-render from its --help"
    VERBATIM)
add_custom_target(kem19_man_page ALL DEPENDS "${KEM19_MAN_PAGE}")
install(FILES "${KEM19_MAN_PAGE}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT plugins)

# Debian wants a compressed changelog and a copyright file beside the documents.
set(KEM19_CHANGELOG "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/docs/changelog.in" "${KEM19_CHANGELOG}" @ONLY)
add_custom_command(OUTPUT "${KEM19_CHANGELOG}.gz"
    COMMAND gzip -9nkf "${KEM19_CHANGELOG}"
    DEPENDS "${KEM19_CHANGELOG}" VERBATIM)
add_custom_target(kem19_changelog ALL DEPENDS "${KEM19_CHANGELOG}.gz")
install(FILES README.md docs/response.png "${KEM19_CHANGELOG}.gz" DESTINATION "${KEM19_DOC_DIR}" COMPONENT plugins)
install(FILES docs/copyright DESTINATION "${KEM19_DOC_DIR}" COMPONENT plugins)
install(FILES LICENSE DESTINATION "${KEM19_DOC_DIR}" RENAME LICENSE COMPONENT plugins)

#------------------------------------------------------------------------------
# cpack -G DEB (in the build tree) makes kem19_<version>_amd64.deb.
set(CPACK_PACKAGE_NAME kem19)
set(CPACK_PACKAGE_VENDOR "${KEM19_COMPANY}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# A package must name a maintainer; the product's own domain, as in its LV2 URI.
set(CPACK_PACKAGE_CONTACT "Zorven Audio <kem19@zorven.audio>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bass shaper plug-in (LV2, VST3, standalone) and offline renderer")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kem19 reshapes the bass of a mono or stereo track: two second-order
 sections at fixed ratios of one frequency (60-180 Hz) lift the band just
 below it by up to about 10 dB and cut a band further down. It comes as an
 LV2 and a VST3 plug-in with a photographic panel, a standalone application
 and kem19-render, which runs audio files through the same processor.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# Directories the package shares with others are not its own.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
