# What a Windows user downloads: kem19-<version>-win64-setup.exe (NSIS), and a zip of
# the same files for those who install by hand.
find_program(KEM19_MAKENSIS makensis REQUIRED)

set(_standalone "$<TARGET_FILE:kem19_Standalone>")
set(_name "kem19-${PROJECT_VERSION}-win64")
set(KEM19_WINDOWS_INSTALLER "${PROJECT_BINARY_DIR}/${_name}-setup.exe")
set(KEM19_WINDOWS_ZIP "${PROJECT_BINARY_DIR}/${_name}.zip")
set(_zip_root "${PROJECT_BINARY_DIR}/zip/${_name}")

add_custom_command(
    OUTPUT "${KEM19_WINDOWS_INSTALLER}"
    COMMAND "${KEM19_MAKENSIS}" -V2 -NOCD
            "-DVERSION=${PROJECT_VERSION}" "-DCOMPANY=${KEM19_COMPANY}"
            "-DVST3_BUNDLE=${KEM19_VST3_BUNDLE_DIR}" "-DSTANDALONE=${_standalone}"
            "-DOUTFILE=${KEM19_WINDOWS_INSTALLER}"
            "${CMAKE_CURRENT_LIST_DIR}/kem19-setup.nsi"
    DEPENDS kem19_VST3 kem19_Standalone "${CMAKE_CURRENT_LIST_DIR}/kem19-setup.nsi"
    COMMENT "Packing ${_name}-setup.exe"
    VERBATIM)

# The zip holds the two things to copy: the bundle into a VST3 folder, the program anywhere.
add_custom_command(
    OUTPUT "${KEM19_WINDOWS_ZIP}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${PROJECT_BINARY_DIR}/zip"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_zip_root}"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${KEM19_VST3_BUNDLE_DIR}" "${_zip_root}/kem19.vst3"
    COMMAND ${CMAKE_COMMAND} -E copy "${_standalone}" "${_zip_root}/kem19.exe"
    COMMAND ${CMAKE_COMMAND} -E chdir "${PROJECT_BINARY_DIR}/zip"
            ${CMAKE_COMMAND} -E tar cf "${KEM19_WINDOWS_ZIP}" --format=zip "${_name}"
    DEPENDS kem19_VST3 kem19_Standalone
    COMMENT "Packing ${_name}.zip"
    VERBATIM)

add_custom_target(kem19_windows_package ALL DEPENDS "${KEM19_WINDOWS_INSTALLER}" "${KEM19_WINDOWS_ZIP}")
