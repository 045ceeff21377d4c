# Rewrites whole-number bounds, defaults and scale-point values in a bundle's TTL
# files as decimals, so strict validators read them as floats. Idempotent.
if(NOT BUNDLE)
    message(FATAL_ERROR "pass -DBUNDLE=<path to .lv2 directory>")
endif()
file(GLOB ttl_files "${BUNDLE}/*.ttl")
foreach(ttl IN LISTS ttl_files)
    file(READ "${ttl}" text)
    string(REGEX REPLACE "((lv2:default|lv2:minimum|lv2:maximum|rdf:value) -?[0-9]+)([ \t;\n])" "\\1.0\\3" fixed "${text}")
    if(NOT fixed STREQUAL text)
        file(WRITE "${ttl}" "${fixed}")
    endif()
endforeach()
