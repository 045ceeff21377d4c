# Brings the TTL that JUCE 7.0.5 writes into a bundle up to what sord_validate and
# lilv accept, and adds what JUCE has no setting for. Idempotent.
#  - whole-number bounds, defaults and scale-point values become decimals (xsd:float);
#  - the plug-in is an lv2:EQPlugin, so lilv hosts file it as an equaliser;
#  - the maintainer and release move to the plug-in's lv2:project, a doap:Project as
#    those properties require (lilv reads the author from there); the plug-in itself
#    must not be a doap:Project, or lilv files it under "Project";
#  - the licence, and the units of the parameters that have one;
#  - port properties on the bypass parameter go (parameters are not ports);
#  - the UI lists ui:noUserResize as extension data and opts:interface as a feature:
#    the first is not true of a resizable panel, the second is extension data already;
#  - the unnamed preset for the single program, with its undeclared property, goes;
#  - an empty maintainer address (<>, which resolves to the file itself) goes.
if(NOT BUNDLE)
    message(FATAL_ERROR "pass -DBUNDLE=<path to .lv2 directory>")
endif()

set(KEM19_LICENSE "http://spdx.org/licenses/GPL-3.0-or-later")
set(KEM19_PARAMETER_UNITS frequencyHz=hz boostDb=db outputDb=db)

function(kem19_tidy_dsp text_var)
    set(fixed "${${text_var}}")
    string(REPLACE "\ta lv2:Plugin ;" "\ta lv2:Plugin , lv2:EQPlugin ;" fixed "${fixed}")
    string(REPLACE "\tlv2:portProperty lv2:enumeration , lv2:toggled ;\n" "" fixed "${fixed}")
    string(REGEX REPLACE "\t+foaf:(homepage|mbox) <> ;\n" "" fixed "${fixed}")

    # Maintainer and release, one level deeper, inside the project.
    set(block "\tdoap:maintainer \\[\n(\t\t[^\n]*\n)*\t\\] ;\n\tdoap:release \\[\n(\t\t[^\n]*\n)*\t\\] ;\n")
    if(fixed MATCHES "${block}")
        set(project "${CMAKE_MATCH_0}")
        string(REPLACE "\n\t" "\n\t\t" project "\t${project}")
        string(REGEX MATCH "\tdoap:name \"[^\"]*\" ;\n" name "${fixed}")
        string(REGEX REPLACE "${block}"
            "\tdoap:license <${KEM19_LICENSE}> ;\n\tlv2:project [\n\t\ta doap:Project ;\n\t${name}${project}\t] ;\n"
            fixed "${fixed}")
    endif()

    foreach(pair IN LISTS KEM19_PARAMETER_UNITS)
        string(REPLACE "=" ";" pair "${pair}")
        list(GET pair 0 id)
        list(GET pair 1 unit)
        string(REGEX REPLACE "(\nplug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"[^\"]*\" ;\n\trdfs:range atom:Float ;\n)(\tlv2:default)"
            "\\1\tunits:unit units:${unit} ;\n\\2" fixed "${fixed}")
    endforeach()
    set(${text_var} "${fixed}" PARENT_SCOPE)
endfunction()

function(kem19_tidy file)
    set(path "${BUNDLE}/${file}")
    if(NOT EXISTS "${path}")
        return()
    endif()
    file(READ "${path}" text)
    set(fixed "${text}")
    string(REGEX REPLACE "((lv2:default|lv2:minimum|lv2:maximum|rdf:value) -?[0-9]+)([ \t;\n])" "\\1.0\\3" fixed "${fixed}")
    if(file STREQUAL "dsp.ttl")
        kem19_tidy_dsp(fixed)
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
