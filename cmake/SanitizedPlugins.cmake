# The sanitize tree's VST3 and LV2, for real hosts (tests/sanitized). A sanitized module
# cannot carry the sanitizers' runtime: it links the shared one (-shared-libasan, in the
# preset's module linker flags), which the host must have preloaded. That library defines
# every symbol the instrumentation calls, so the modules still link with --no-undefined.
if(KEM19_PLUGIN)
    message(FATAL_ERROR "KEM19_SANITIZED_PLUGINS is for the sanitize tree, "
                        "which builds no other plug-in (KEM19_PLUGIN OFF)")
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_MODULE_LINKER_FLAGS MATCHES "-shared-libasan")
    message(FATAL_ERROR "KEM19_SANITIZED_PLUGINS needs clang with -shared-libasan in "
                        "CMAKE_MODULE_LINKER_FLAGS, as the sanitize preset sets them")
endif()

set_target_properties(kem19_VST3 PROPERTIES EXCLUDE_FROM_ALL FALSE)

# The LV2 bundle's Turtle writer, which tools/ adds only beside the release formats.
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/lv2-turtle ${PROJECT_BINARY_DIR}/tools/lv2-turtle)

# The runtime a host must preload before it loads either module.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
                OUTPUT_VARIABLE KEM19_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${KEM19_ASAN_RUNTIME}" OR NOT EXISTS "${KEM19_ASAN_RUNTIME}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no shared AddressSanitizer runtime "
                        "(libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so; Debian package libclang-rt-14-dev)")
endif()
