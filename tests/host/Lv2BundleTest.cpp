// The Turtle files of the built LV2 bundle, as strict LV2 validators read them (its
// ports, as lilv reads them, are checked by tests/thirdparty/lv2_bundle.py).

#include "HostedFormats.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace
{
juce::File bundle() { return testsupport::lv2.bundle(); }

std::string read (const char* name)
{
    const auto file = bundle().getChildFile (name);
    EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
    return file.loadFileAsString().toStdString();
}

TEST (Lv2Bundle, ManifestNamesThePluginByItsAbsoluteUri)
{
    const auto manifest = read ("manifest.ttl");

    // A relative <kem19> resolves against the install path, so sessions would lose the plug-in when it moves.
    const std::string subject = "<" KEM19_LV2_URI ">";
    const auto at = manifest.find (subject);
    ASSERT_NE (at, std::string::npos) << manifest;
    const auto predicate = manifest.find_first_not_of (" \t\n", at + subject.size());
    EXPECT_EQ (manifest.compare (predicate, 12, "a lv2:Plugin"), 0) << manifest;
    EXPECT_EQ (manifest.find ("<kem19"), std::string::npos) << manifest;
}

TEST (Lv2Bundle, BoundsAndDefaultsAreDecimalLiterals)
{
    // Turtle reads "180" as xsd:integer; LV2 control values are floats, so "180.0" is required.
    const std::regex valueLiteral (R"((lv2:minimum|lv2:maximum|lv2:default)\s+([^\s;,\]]+))");
    const std::regex decimal (R"(-?[0-9]+\.[0-9]+)");

    int literalsSeen = 0;
    for (const auto& file : bundle().findChildFiles (juce::File::findFiles, false, "*.ttl"))
    {
        const auto text = file.loadFileAsString().toStdString();
        for (std::sregex_iterator it (text.begin(), text.end(), valueLiteral), end; it != end; ++it, ++literalsSeen)
            EXPECT_TRUE (std::regex_match ((*it)[2].str(), decimal))
                << file.getFileName() << ": " << (*it)[0].str();
    }
    EXPECT_GT (literalsSeen, 0) << "no bounds found in " << bundle().getFullPathName();
}

TEST (Lv2Bundle, PluginIsAnEqualiserUnderItsLicence)
{
    const auto dsp = read ("dsp.ttl");
    const auto start = dsp.find ("\n<" KEM19_LV2_URI ">\n");
    ASSERT_NE (start, std::string::npos) << dsp;
    const auto plugin = dsp.substr (start, dsp.find ("\tlv2:port", start) - start);

    // The plug-in's own types, one tab in; its project's are nested deeper.
    std::smatch types;
    ASSERT_TRUE (std::regex_search (plugin, types, std::regex ("\n\ta ([^;]*);"))) << plugin;
    EXPECT_EQ (types[1].str(), "lv2:Plugin , lv2:EQPlugin ") << "lilv hosts file a plug-in by its type";

    EXPECT_NE (plugin.find ("\tdoap:license <http://spdx.org/licenses/GPL-3.0-or-later> ;"), std::string::npos) << plugin;

    std::smatch minor;
    ASSERT_TRUE (std::regex_search (plugin, minor, std::regex ("\tlv2:minorVersion ([0-9]+) ;"))) << plugin;
    EXPECT_EQ (std::stoi (minor[1].str()) % 2, 0) << "an odd minor version marks a release unstable";
}

} // namespace
