# GoogleTest, the test support library and kem19_add_test_suite.

if(CMAKE_CROSSCOMPILING)
    # Debian's GoogleTest sources, built with the cross compiler.
    set(BUILD_GMOCK OFF)
    set(INSTALL_GTEST OFF)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# The VST3 SDK the framework ships, for tests that make a VST3 host's own calls.
set(KEM19_VST3_SDK_INCLUDE "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/support ${PROJECT_BINARY_DIR}/tests/support)

# kem19_add_test_suite(<target> SOURCES <file>...
#     PREFIX <prefix>                         CTest names: <prefix><suite>.<test>
#     [PREFIX_FOR <gtest filter> <prefix>]... tests matching the filter take this prefix instead
#   | TEST_NAME <name>                        one CTest test runs the whole program, undiscovered
#     LABELS <label>... TIMEOUT <seconds>       every suite says what it is and how long it may take
#     [ENVIRONMENT <VAR=value>...]
#     [LIBRARIES <library>...]
#     [HOSTS_PLUGINS]                         loads the built VST3 and LV2
#     [ON_X_DISPLAY]                          with TEST_NAME: runs on a private X display
#     [NO_PRETTY_VALUES])
# Every suite runs under the shared main() of the support library.
function(kem19_add_test_suite target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "HOSTS_PLUGINS;ON_X_DISPLAY;NO_PRETTY_VALUES" "PREFIX;TEST_NAME;TIMEOUT"
                          "SOURCES;PREFIX_FOR;LABELS;ENVIRONMENT;LIBRARIES")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kem19_add_test_suite(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_PREFIX AND NOT arg_TEST_NAME)
        message(FATAL_ERROR "kem19_add_test_suite(${target}): give a PREFIX or a TEST_NAME")
    endif()
    if(NOT arg_LABELS OR NOT arg_TIMEOUT)
        message(FATAL_ERROR "kem19_add_test_suite(${target}): give its LABELS and a TIMEOUT")
    endif()
    list(LENGTH arg_LABELS label_count)
    if(arg_PREFIX AND label_count GREATER 1)
        # gtest_discover_tests splits a list-valued property into separate arguments.
        message(FATAL_ERROR "kem19_add_test_suite(${target}): a discovered suite takes one label")
    endif()

    add_executable(${target} ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE kem19_test_support ${arg_LIBRARIES})
    if(arg_HOSTS_PLUGINS)
        target_link_libraries(${target} PRIVATE kem19_test_hosting)
        kem19_use_built_plugins(${target})
    endif()

    # Escaped, so a list of labels stays one property value when the list is expanded.
    string(REPLACE ";" "\\;" labels "${arg_LABELS}")
    set(properties LABELS "${labels}" TIMEOUT ${arg_TIMEOUT})
    if(arg_ENVIRONMENT)
        list(APPEND properties ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
    if(KEM19_TEST_FIXTURES)
        list(APPEND properties FIXTURES_REQUIRED "${KEM19_TEST_FIXTURES}")
    endif()

    if(arg_TEST_NAME)
        set(command ${target})
        if(arg_ON_X_DISPLAY)
            # Xvfb with a window manager; the shared main() keeps DISPLAY only when asked to.
            set(command /usr/bin/python3 -B ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/thirdparty/xsession.py
                        env KEM19_KEEP_DISPLAY=1 $<TARGET_FILE:${target}>)
        endif()
        add_test(NAME ${arg_TEST_NAME} COMMAND ${command})
        if(properties)
            set_tests_properties(${arg_TEST_NAME} PROPERTIES ${properties})
        endif()
        return()
    endif()

    set(pretty)
    if(arg_NO_PRETTY_VALUES)
        set(pretty NO_PRETTY_VALUES)
    endif()
    if(CMAKE_CROSSCOMPILING)
        # Listed through the emulator when the tests run, so the build needs no Wine.
        list(APPEND pretty DISCOVERY_MODE PRE_TEST)
    endif()
    if(properties)
        set(properties PROPERTIES ${properties})
    endif()

    # The tests no filter claims keep the suite's own prefix, so none goes undiscovered.
    set(unclaimed)
    while(arg_PREFIX_FOR)
        list(POP_FRONT arg_PREFIX_FOR filter prefix)
        if(NOT prefix)
            message(FATAL_ERROR "kem19_add_test_suite(${target}): PREFIX_FOR ${filter} without a prefix")
        endif()
        list(APPEND unclaimed ${filter})
        gtest_discover_tests(${target} TEST_PREFIX ${prefix} TEST_FILTER ${filter}
                             ${pretty} DISCOVERY_TIMEOUT 60 ${properties})
    endwhile()
    set(filter)
    if(unclaimed)
        list(JOIN unclaimed ":" unclaimed)
        set(filter TEST_FILTER "-${unclaimed}")
    endif()
    gtest_discover_tests(${target} TEST_PREFIX ${arg_PREFIX} ${filter}
                         ${pretty} DISCOVERY_TIMEOUT 60 ${properties})
endfunction()
