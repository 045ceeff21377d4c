# Brings the TTL that JUCE 7.0.5 writes into a bundle up to what sord_validate and
# lilv accept, without changing what a host reads from it. Idempotent.
#  - whole-number bounds, defaults and scale-point values become decimals (xsd:float);
#  - the plugin is also a doap:Project, which its doap: properties require;
#  - port properties on the bypass parameter go (parameters are not ports);
#  - the UI lists ui:noUserResize as extension data and opts:interface as a feature:
#    the first is not true of a resizable panel, the second is extension data already;
#  - the unnamed preset for the single program, with its undeclared property, goes;
#  - an empty maintainer address (<>, which resolves to the file itself) goes.
if(NOT BUNDLE)
    message(FATAL_ERROR "pass -DBUNDLE=<path to .lv2 directory>")
endif()

function(kem19_tidy file)
    set(path "${BUNDLE}/${file}")
    if(NOT EXISTS "${path}")
        return()
    endif()
    file(READ "${path}" text)
    set(fixed "${text}")
    string(REGEX REPLACE "((lv2:default|lv2:minimum|lv2:maximum|rdf:value) -?[0-9]+)([ \t;\n])" "\\1.0\\3" fixed "${fixed}")
    if(file STREQUAL "dsp.ttl")
        string(REPLACE "\ta lv2:Plugin ;" "\ta lv2:Plugin , doap:Project ;" fixed "${fixed}")
        string(REPLACE "\tlv2:portProperty lv2:enumeration , lv2:toggled ;\n" "" fixed "${fixed}")
        string(REGEX REPLACE "\t+foaf:(homepage|mbox) <> ;\n" "" fixed "${fixed}")
    elseif(file STREQUAL "ui.ttl")
        string(REPLACE "\t\tui:noUserResize ,\n" "" fixed "${fixed}")
        string(REPLACE "\t\topts:interface ,\n\t\topts:options ;" "\t\topts:options ;" fixed "${fixed}")
    elseif(file STREQUAL "manifest.ttl")
        string(REGEX REPLACE "\n<[^>\n]*:preset[0-9]+>\n\ta pset:Preset ;\n[^\n]*\n\trdfs:label \"\" ;\n\tstate:state [^\n]* \\.\n" "" fixed "${fixed}")
    endif()
    if(NOT fixed STREQUAL text)
        file(WRITE "${path}" "${fixed}")
    endif()
endfunction()

foreach(file dsp.ttl ui.ttl manifest.ttl)
    kem19_tidy(${file})
endforeach()
