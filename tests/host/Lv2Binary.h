#pragma once

// The built LV2 bundle's two binaries, the plug-in and its panel, loaded as an LV2 host
// loads them (dlopen, then their entry points), and the URID map a host offers them;
// shared by the test hosts in this folder.

#include "HostedFormats.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <map>
#include <string>

namespace testsupport
{
struct Lv2Binary
{
    const LV2_Descriptor* plugin = nullptr; // null when the binary does not load
    LV2UI_DescriptorFunction uis = nullptr;
};

inline const Lv2Binary& lv2Binary()
{
    static const Lv2Binary binary = []
    {
        Lv2Binary found;
        const auto open = [] (const char* name)
        { return dlopen (lv2.bundle().getChildFile (name).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL); };
        if (void* library = open ("libkem19.so"))
            if (auto* entry = (LV2_Descriptor_Function) dlsym (library, "lv2_descriptor"))
                found.plugin = entry (0);
        if (void* library = open ("libkem19_ui.so"))
            found.uis = (LV2UI_DescriptorFunction) dlsym (library, "lv2ui_descriptor");
        return found;
    }();
    return binary;
}

class UridMap
{
public:
    LV2_URID operator() (const std::string& uri) { return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second; }
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return (*static_cast<UridMap*> (h)) (uri); } };

private:
    std::map<std::string, LV2_URID> ids;
};
} // namespace testsupport
