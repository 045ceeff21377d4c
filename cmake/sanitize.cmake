# Initial cache (cmake -C) of the AddressSanitizer + UndefinedBehaviorSanitizer tree,
# which also builds the fuzz targets. Used by scripts/sanitize.
set(CMAKE_C_COMPILER clang-14 CACHE STRING "" FORCE)
set(CMAKE_CXX_COMPILER clang++-14 CACHE STRING "" FORCE)
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)

# Undefined behaviour aborts like a memory error does, so no report goes unnoticed.
# The ignorelist holds the framework faults we cannot fix, each with its reason.
set(_kem19_sanitize "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer \
-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/ubsan.ignorelist")
set(CMAKE_C_FLAGS "${_kem19_sanitize}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS "${_kem19_sanitize}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=address,undefined" CACHE STRING "" FORCE)
# -O1 and line tables: usable stacks at a fraction of a full debug build's cost.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG" CACHE STRING "" FORCE)

# The plug-in formats link with --no-undefined, which a sanitized module without its
# runtime cannot satisfy; the processor is tested here through kem19_core.
set(KEM19_PLUGIN OFF CACHE BOOL "" FORCE)
set(KEM19_BENCH OFF CACHE BOOL "" FORCE)
set(KEM19_FUZZ ON CACHE BOOL "" FORCE)
# Nothing from this tree is installed.
set(KEM19_INSTALL_RULES OFF CACHE BOOL "" FORCE)
