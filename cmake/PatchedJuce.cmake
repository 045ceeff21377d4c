# Debian's JUCE with the fixes in juce-patches/ (each patch says what it mends).
#
# The modules a patch touches are copied into the build tree as trees of links to
# Debian's files, with each patched file a real copy; the other modules are linked
# whole. A package config beside them, Debian's own with the module path changed,
# is what find_package(JUCE CONFIG) then finds. A patch that no longer applies
# stops the configure: the fix it carries must be looked at again, never dropped.

# Debian's package config, found where find_package(JUCE CONFIG) finds it. Only its
# version file is loaded here (CONFIGS), so no framework target is defined before the
# patched copy's. A cross build has no library architecture of its own to search, so
# it is given the build machine's, where Debian installs the (architecture-free) JUCE.
set(_juce_hints)
if(NOT CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
                    OUTPUT_VARIABLE _multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_multiarch)
        set(_juce_hints HINTS /usr/lib/${_multiarch}/cmake)
    endif()
endif()
find_package(KEM19_SYSTEM_JUCE NAMES JUCE CONFIGS JUCEConfigVersion.cmake ${_juce_hints} QUIET
             NO_CMAKE_PACKAGE_REGISTRY NO_CMAKE_SYSTEM_PACKAGE_REGISTRY)
set(_juce_config "${KEM19_SYSTEM_JUCE_DIR}/JUCEConfig.cmake")
if(NOT KEM19_SYSTEM_JUCE_DIR OR NOT EXISTS "${_juce_config}")
    message(FATAL_ERROR "No JUCE package config found (Debian package juce-modules-source); "
                        "set KEM19_SYSTEM_JUCE_DIR to the folder holding JUCEConfig.cmake")
endif()
set(KEM19_JUCE_VERSION "${PACKAGE_VERSION}")
if(NOT KEM19_JUCE_VERSION MATCHES "^7\\.")
    message(FATAL_ERROR "${KEM19_SYSTEM_JUCE_DIR} holds JUCE ${KEM19_JUCE_VERSION}; kem19 builds on JUCE 7")
endif()
file(READ "${_juce_config}" _juce_config_text)
if(NOT _juce_config_text MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message(FATAL_ERROR "${_juce_config} does not name its modules folder")
endif()
set(_juce_system_modules "${CMAKE_MATCH_1}")

find_program(KEM19_PATCH_PROGRAM patch REQUIRED)
file(GLOB _juce_patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/juce-patches/*.patch")
list(SORT _juce_patches)

set(_juce_root "${CMAKE_BINARY_DIR}/juce")
set(_juce_modules "${_juce_root}/modules")

# The files each patch changes, and the modules they are in.
set(_patched_files "")
foreach(_patch IN LISTS _juce_patches)
    file(STRINGS "${_patch}" _targets REGEX "^\\+\\+\\+ b/")
    list(TRANSFORM _targets REPLACE "^\\+\\+\\+ b/([^\t\r]+).*$" "\\1")
    set(_targets_of_${_patch} ${_targets})
    list(APPEND _patched_files ${_targets})
endforeach()
list(REMOVE_DUPLICATES _patched_files)
set(_patched_modules "${_patched_files}")
list(TRANSFORM _patched_modules REPLACE "/.*$" "")
list(REMOVE_DUPLICATES _patched_modules)

# Rebuilt only when a patch or the JUCE it applies to changes (a Debian revision of
# the same version included: the originals and the patched modules' file lists are
# in the stamp), so nothing recompiles otherwise.
set(_juce_stamp_text "${_juce_system_modules}\n${_juce_config_text}")
foreach(_patch IN LISTS _juce_patches)
    file(READ "${_patch}" _text)
    string(APPEND _juce_stamp_text "\n${_patch}\n${_text}")
endforeach()
foreach(_file IN LISTS _patched_files)
    set(_hash "missing")
    if(EXISTS "${_juce_system_modules}/${_file}")
        file(SHA256 "${_juce_system_modules}/${_file}" _hash)
    endif()
    string(APPEND _juce_stamp_text "\n${_file} ${_hash}")
endforeach()
foreach(_module IN LISTS _patched_modules)
    file(GLOB_RECURSE _listing RELATIVE "${_juce_system_modules}" "${_juce_system_modules}/${_module}/*")
    list(SORT _listing)
    string(APPEND _juce_stamp_text "\n${_listing}")
endforeach()
string(SHA256 _juce_stamp "${_juce_stamp_text}")
set(_juce_stamp_file "${_juce_modules}/.kem19-patches")
set(_juce_old_stamp "")
if(EXISTS "${_juce_stamp_file}")
    file(READ "${_juce_stamp_file}" _juce_old_stamp)
endif()

if(NOT _juce_old_stamp STREQUAL _juce_stamp)
    message(STATUS "Applying JUCE patches to a copy of ${_juce_system_modules}")
    set(_staging "${_juce_root}/modules.new")
    file(REMOVE_RECURSE "${_staging}")
    file(MAKE_DIRECTORY "${_staging}")

    file(GLOB _all_modules RELATIVE "${_juce_system_modules}" "${_juce_system_modules}/*")
    foreach(_module IN LISTS _all_modules)
        if(_module IN_LIST _patched_modules)
            execute_process(COMMAND cp -as "${_juce_system_modules}/${_module}" "${_staging}/"
                            RESULT_VARIABLE _failed)
            if(_failed)
                message(FATAL_ERROR "Could not copy ${_juce_system_modules}/${_module}")
            endif()
        else()
            file(CREATE_LINK "${_juce_system_modules}/${_module}" "${_staging}/${_module}" SYMBOLIC)
        endif()
    endforeach()
    foreach(_file IN LISTS _patched_files)
        file(REMOVE "${_staging}/${_file}")
        file(COPY_FILE "${_juce_system_modules}/${_file}" "${_staging}/${_file}")
    endforeach()

    foreach(_patch IN LISTS _juce_patches)
        execute_process(
            COMMAND "${KEM19_PATCH_PROGRAM}" -p1 --fuzz=0 --forward --batch --no-backup-if-mismatch
                    -d "${_staging}" -i "${_patch}"
            RESULT_VARIABLE _failed OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
        if(_failed)
            # Said in full, so whoever meets it knows what the patch mends and where to look.
            file(STRINGS "${_patch}" _mends LIMIT_COUNT 1 REGEX "^# ")
            string(REGEX REPLACE "^# " "" _mends "${_mends}")
            get_filename_component(_name "${_patch}" NAME)
            list(JOIN _targets_of_${_patch} ", " _files)
            message(FATAL_ERROR
                "JUCE patch ${_name} does not apply to JUCE ${KEM19_JUCE_VERSION} "
                "(${_juce_system_modules}), file ${_files}.\n"
                "What it mends: ${_mends}\n"
                "Its header says whether upstream JUCE fixed it: if this JUCE has the fix, "
                "delete the patch; otherwise port it to this version.\n"
                "patch said:\n${_out}")
        endif()
    endforeach()

    file(WRITE "${_staging}/.kem19-patches" "${_juce_stamp}")
    file(REMOVE_RECURSE "${_juce_modules}")
    file(RENAME "${_staging}" "${_juce_modules}")
endif()

# Debian's package config, reading the modules from the patched copy.
string(REPLACE "${_juce_system_modules}" "${_juce_modules}" _patched_config "${_juce_config_text}")
string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}/" "${KEM19_SYSTEM_JUCE_DIR}/" _patched_config "${_patched_config}")
# Copied only when it changes, so an unchanged config never looks new to CMake.
file(WRITE "${_juce_root}/JUCEConfig.cmake.new" "${_patched_config}")
configure_file("${_juce_root}/JUCEConfig.cmake.new" "${_juce_root}/config/JUCEConfig.cmake" COPYONLY)
configure_file("${KEM19_SYSTEM_JUCE_DIR}/JUCEConfigVersion.cmake" "${_juce_root}/config/JUCEConfigVersion.cmake" COPYONLY)
set(JUCE_DIR "${_juce_root}/config" CACHE PATH "JUCE package config: Debian's, with cmake/juce-patches applied" FORCE)
