# Windows, cross-built with mingw-w64 (cmake/mingw-w64.cmake). Debian's JUCE decodes
# images with the system's libpng and libjpeg, so the Windows binaries link static
# builds of them and of zlib (scripts/windows-deps); no DLL travels with them.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
add_library(kem19_windows_image_libraries INTERFACE)
target_link_libraries(kem19_windows_image_libraries INTERFACE PNG::PNG JPEG::JPEG)
# Symbols only a debugger wants are left out of what users download (13 MB → 8 MB).
add_link_options($<$<CONFIG:Release>:-s>)
