// kem19-lv2-turtle BUNDLE_DIR PLUGIN_BINARY UI_BINARY GTK_UI_BINARY
//
// Writes manifest.ttl, dsp.ttl and ui.ttl into the LV2 bundle: the plug-in, its ports
// (one control port per parameter, with the processor's own names, ranges, defaults
// and units) and its panel, each in its own binary.

#include "Lv2Ports.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

namespace
{
// Turtle reads "60" as an xsd:integer; LV2 values are decimals.
std::string decimal (float value)
{
    std::ostringstream os;
    // Seven significant digits cover a float's precision, so 0.5 prints as "0.5" and 20000 as
    // "20000", while very large or small magnitudes can come out in exponent form such as "1e+06".
    os << std::setprecision (7) << value;
    auto text = os.str();
    // Only text with neither a point nor an exponent looks like an integer, so 60 becomes "60.0"
    // while "0.5" and "1e+06" are left as they are.
    if (text.find_first_of (".e") == std::string::npos)
        text += ".0";
    return text;
}

// Only the exact labels "Hz" and "dB" map to an LV2 unit; any other label, including an empty one,
// gives an empty string, and the caller then writes no unit line at all.
std::string unitOf (const juce::String& label)
{
    if (label == "Hz")
        return "units:hz";
    if (label == "dB")
        return "units:db";
    return {};
}

// Repeated at the head of all three files so each parses on its own; the plug prefix is the
// plug-in URI macro plus a colon, and dsp.ttl uses it to name the port groups.
const char* const prefixes = "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix kx:    <http://kxstudio.sf.net/ns/lv2ext/external-ui#> .\n"
                             "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                             "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
                             "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
                             "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                             "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                             "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                             "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
                             "@prefix plug:  <" KEM19_LV2_URI ":> .\n\n";

// Each entry names only its type and binary and sends the reader to dsp.ttl or ui.ttl for the
// rest; the X11 and external UIs point at the same UI binary.
std::string manifest (const std::string& binary, const std::string& uiBinary, const std::string& gtkBinary)
{
    std::ostringstream os;
    os << prefixes
       << "<" << lv2::pluginUri << ">\n"
       << "\ta lv2:Plugin ;\n"
       << "\tlv2:binary <" << binary << "> ;\n"
       << "\trdfs:seeAlso <dsp.ttl> .\n\n"
       << "<" << lv2::uiUri << ">\n"
       << "\ta ui:X11UI ;\n"
       << "\tlv2:binary <" << uiBinary << "> ;\n"
       << "\trdfs:seeAlso <ui.ttl> .\n\n"
       // Hosts that embed no X11 window (Audacity without suil's wrapper) open this one.
       << "<" << lv2::externalUiUri << ">\n"
       << "\ta kx:Widget ;\n"
       << "\tlv2:binary <" << uiBinary << "> ;\n"
       << "\trdfs:seeAlso <ui.ttl> .\n\n"
       // GTK 3 hosts that cannot load suil's X11 embedding (Debian's Audacity) embed this one.
       << "<" << lv2::gtkUiUri << ">\n"
       << "\ta ui:Gtk3UI ;\n"
       << "\tlv2:binary <" << gtkBinary << "> ;\n"
       << "\trdfs:seeAlso <ui.ttl> .\n";
    return os.str();
}

// Indices count up from audioIn1 or audioOut1, so those constants and numChannels must match the
// plug-in binary's own port numbering. Channel 0 is designated left and every later channel right.
// Each body ends with "] , [", opening the next blank node for whatever port follows.
void audioPorts (std::ostream& os, bool input)
{
    const auto* direction = input ? "in" : "out";
    const auto first = input ? lv2::audioIn1 : lv2::audioOut1;
    for (int ch = 0; ch < lv2::numChannels; ++ch)
        os << "\t\ta lv2:" << (input ? "Input" : "Output") << "Port , lv2:AudioPort ;\n"
           << "\t\tlv2:index " << first + ch << " ;\n"
           << "\t\tlv2:symbol \"audio_" << direction << "_" << ch + 1 << "\" ;\n"
           << "\t\tlv2:name \"Audio " << (input ? "In " : "Out ") << ch + 1 << "\" ;\n"
           << "\t\tpg:group plug:" << (input ? "input" : "output") << "_group_1 ;\n"
           << "\t\tlv2:designation pg:" << (ch == 0 ? "left" : "right") << " ;\n"
           << "\t] , [\n";
}

// The default is held normalised, so convertFrom0to1 maps it back into plain units, the same units
// as the range's start and end written as minimum and maximum. The name is cut to 64 characters
// and the symbol is the ID from the port table.
void controlPort (std::ostream& os, const lv2::ParameterPort& port, const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    os << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
       << "\t\tlv2:index " << port.port << " ;\n"
       << "\t\tlv2:symbol \"" << port.parameterID << "\" ;\n"
       << "\t\tlv2:name \"" << parameter.getName (64) << "\" ;\n"
       << "\t\tlv2:default " << decimal (parameter.convertFrom0to1 (parameter.getDefaultValue())) << " ;\n"
       << "\t\tlv2:minimum " << decimal (range.start) << " ;\n"
       << "\t\tlv2:maximum " << decimal (range.end) << " ;\n";
    // A boolean parameter still takes its minimum and maximum from its normalisable range; toggled
    // only tells the host to show it as a switch.
    if (parameter.isBoolean())
        os << "\t\tlv2:portProperty lv2:toggled ;\n";
    if (const auto unit = unitOf (parameter.getLabel()); ! unit.empty())
        os << "\t\tunits:unit " << unit << " ;\n";
    // Leaves the next node open, as the audio ports do, so the caller decides where the list ends.
    os << "\t] , [\n";
}

// The two port groups are declared before the plug-in because the audio port bodies and
// pg:mainInput and pg:mainOutput refer to them by name.
std::string dsp (TessalyAudioProcessor& processor)
{
    std::ostringstream os;
    os << prefixes;
    // The first letter is enough to tell the two group names apart, choosing the group class and
    // display name.
    for (const auto* group : { "input", "output" })
        os << "plug:" << group << "_group_1\n"
           << "\ta pg:StereoGroup , pg:" << (group[0] == 'i' ? "InputGroup" : "OutputGroup") << " ;\n"
           << "\tlv2:name \"" << (group[0] == 'i' ? "Input" : "Output") << "\" ;\n"
           << "\tlv2:symbol \"" << group << "_group_1\" .\n\n";

    os << "<" << lv2::pluginUri << ">\n"
       << "\ta lv2:Plugin , lv2:EQPlugin ;\n"
       << "\tdoap:name \"kem19\" ;\n"
       << "\tdoap:license <http://spdx.org/licenses/GPL-3.0-or-later> ;\n"
       // lilv reads the maintainer from the project; the plug-in itself must not be one.
       << "\tlv2:project [\n"
       << "\t\ta doap:Project ;\n"
       << "\t\tdoap:name \"kem19\" ;\n"
       << "\t\tdoap:homepage <" KEM19_HOMEPAGE "> ;\n"
       << "\t\tdoap:maintainer [\n"
       << "\t\t\ta foaf:Person ;\n"
       << "\t\t\tfoaf:name \"" KEM19_COMPANY "\" ;\n"
       << "\t\t\tfoaf:homepage <" KEM19_HOMEPAGE "> ;\n"
       << "\t\t] ;\n"
       << "\t\tdoap:release [\n"
       << "\t\t\ta doap:Version ;\n"
       << "\t\t\tdoap:revision \"" KEM19_VERSION "\" ;\n"
       << "\t\t] ;\n"
       << "\t] ;\n"
       << "\tlv2:minorVersion " << KEM19_LV2_MINOR_VERSION << " ;\n"
       << "\tlv2:microVersion " << KEM19_LV2_MICRO_VERSION << " ;\n"
       << "\tui:ui <" << lv2::uiUri << "> , <" << lv2::externalUiUri << "> , <" << lv2::gtkUiUri << "> ;\n"
       // Nothing is required: every host can run it, whatever it offers.
       << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options ;\n"
       << "\topts:supportedOption bufs:maxBlockLength ;\n"
       << "\tlv2:extensionData state:interface ;\n"
       << "\tpg:mainInput plug:input_group_1 ;\n"
       << "\tpg:mainOutput plug:output_group_1 ;\n"
       << "\tlv2:port [\n";
    // Ports are written as audio in, audio out, parameters, enabled, active; their indices come
    // from the lv2 constants, not from this order, and the final port closes the list with "] .".
    audioPorts (os, true);
    audioPorts (os, false);
    // Each parameterID is looked up in the processor's parameter tree, so the port table and the
    // processor must use the same IDs.
    for (const auto& port : lv2::parameterPorts)
        controlPort (os, port, *processor.parameters.getParameter (port.parameterID));
    // The bypass port is not a processor parameter, so its values are fixed here rather than read
    // from a range.
    os << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
       << "\t\tlv2:index " << lv2::enabled << " ;\n"
       << "\t\tlv2:symbol \"enabled\" ;\n"
       << "\t\tlv2:name \"Enabled\" ;\n"
       << "\t\tlv2:designation lv2:enabled ;\n"
       << "\t\tlv2:default 1.0 ;\n"
       << "\t\tlv2:minimum 0.0 ;\n"
       << "\t\tlv2:maximum 1.0 ;\n"
       // An integer, not a toggle: some hosts start every toggle at off whatever its
       // default, which would leave kem19 switched off without a word.
       << "\t\tlv2:portProperty lv2:integer , pprop:notOnGUI ;\n"
       << "\t] , [\n"
       // What the panel's status line says, for a panel or host that only sees ports.
       << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
       << "\t\tlv2:index " << lv2::active << " ;\n"
       << "\t\tlv2:symbol \"active\" ;\n"
       << "\t\tlv2:name \"48 kHz prototype active\" ;\n"
       << "\t\tlv2:default 0.0 ;\n"
       << "\t\tlv2:minimum 0.0 ;\n"
       << "\t\tlv2:maximum 1.0 ;\n"
       << "\t\tlv2:portProperty lv2:toggled ;\n"
       << "\t] .\n";
    return os.str();
}

// Only to learn what a restored state set that the host's ports do not show.
const char* const instanceFeatures = "<http://lv2plug.in/ns/ext/instance-access> , <http://lv2plug.in/ns/ext/data-access>";

// Needs no processor: the three UI descriptions depend only on the UI URIs and the feature lists.
std::string ui()
{
    std::ostringstream os;
    os << prefixes
       << "<" << lv2::uiUri << ">\n"
       // A UI that needs idle calls names the interface as a feature and as extension data.
       << "\tlv2:requiredFeature ui:idleInterface , ui:parent ;\n"
       << "\tlv2:optionalFeature ui:resize , ui:touch , urid:map , opts:options , " << instanceFeatures << " ;\n"
       << "\tlv2:extensionData ui:idleInterface , ui:resize , opts:interface ;\n"
       << "\topts:supportedOption ui:scaleFactor .\n\n"
       // The external UI extension ships no schema: its two terms, as validators need them.
       << "kx:Widget\n"
       << "\ta rdfs:Class ;\n"
       << "\trdfs:subClassOf ui:UI ;\n"
       << "\trdfs:label \"external UI\" .\n\n"
       << "kx:Host\n"
       << "\ta lv2:Feature ;\n"
       << "\trdfs:label \"external UI host\" .\n\n"
       << "<" << lv2::externalUiUri << ">\n"
       << "\tlv2:optionalFeature kx:Host , ui:touch , urid:map , opts:options , " << instanceFeatures << " ;\n"
       << "\tlv2:extensionData opts:interface ;\n"
       << "\topts:supportedOption ui:scaleFactor .\n\n"
       << "<" << lv2::gtkUiUri << ">\n"
       << "\tlv2:optionalFeature ui:touch , urid:map , opts:options , " << instanceFeatures << " .\n";
    return os.str();
}

// Writes text to a file in the bundle, replacing any file already there; binary mode keeps the
// "\n" line endings unchanged on every platform.
bool write (const juce::File& bundle, const char* name, const std::string& text)
{
    std::ofstream out (bundle.getChildFile (name).getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close() so that a failed open, a failed write and a failed flush all end up as
    // the same message and a false result.
    if (! out)
        std::cerr << "kem19-lv2-turtle: cannot write " << bundle.getChildFile (name).getFullPathName() << '\n';
    return static_cast<bool> (out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::cerr << "usage: kem19-lv2-turtle BUNDLE_DIR PLUGIN_BINARY UI_BINARY GTK_UI_BINARY\n";
        return 2;
    }
    // JUCE must be initialised before the processor is built; declared first, this object is
    // destroyed last, after the processor.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative BUNDLE_DIR is taken from the working directory, while an absolute one is used as
    // given.
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // Built only so its parameters can report their names, ranges, defaults, labels and boolean
    // flags.
    TessalyAudioProcessor processor;

    // Binary names become relative IRIs in manifest.ttl, so characters such as spaces are
    // percent-escaped.
    const auto binary = [] (const char* name) { return juce::URL::addEscapeChars (name, false).toStdString(); };
    // The && chain stops at the first write that fails, leaving any later files unwritten.
    const bool ok = write (bundle, "manifest.ttl", manifest (binary (argv[2]), binary (argv[3]), binary (argv[4]))) && write (bundle, "dsp.ttl", dsp (processor))
                    && write (bundle, "ui.ttl", ui());
    // Exit status is 0 when all three files were written, 1 when a write failed, and 2 for a wrong
    // argument count.
    return ok ? 0 : 1;
}
