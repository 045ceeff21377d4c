// The built LV2's external UI, driven as hosts that embed no X11 window drive it
// (Audacity 3.2): created with no parent, shown, run every 20 ms, hidden, and ended
// when the user closes its window through the window manager. The panel knows the
// plug-in through the ports alone unless the host also gives it the instance. Runs on
// a private X display with a window manager; windows are found and used with xdotool.

#include "Lv2Binary.h"
#include "Lv2ExternalUi.h"

#include <gtest/gtest.h>

#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
constexpr uint32_t numPorts = 9, firstControlPort = 4, frequencyPort = 4, boostPort = 5, enabledPort = 8;

using testsupport::lv2Binary;

std::string run (const std::string& command)
{
    std::string out;
    if (auto* pipe = popen ((command + " 2>/dev/null").c_str(), "r"))
    {
        std::array<char, 256> chunk {};
        while (fgets (chunk.data(), (int) chunk.size(), pipe) != nullptr)
            out += chunk.data();
        pclose (pipe);
    }
    return out;
}

// The host's side: an instance, its ports, and what the UI wrote or said.
class ExternalUiHost : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        const auto& b = lv2Binary();
        ASSERT_NE (b.plugin, nullptr) << "the LV2 bundle's binary does not load";
        ASSERT_NE (b.uis, nullptr);
        instance = b.plugin->instantiate (b.plugin, 48000.0, testsupport::lv2.bundle().getFullPathName().toRawUTF8(), pluginFeatures);
        ASSERT_NE (instance, nullptr);
        for (uint32_t p = 0; p < numPorts; ++p)
            b.plugin->connect_port (instance, p, p < firstControlPort ? (void*) audio[p].data() : (void*) &controls[p - firstControlPort]);
        b.plugin->activate (instance);
        b.plugin->run (instance, 256);
    }

    void TearDown() override
    {
        while (! panels.empty())
            close();
        if (instance != nullptr)
        {
            lv2Binary().plugin->deactivate (instance);
            lv2Binary().plugin->cleanup (instance);
        }
    }

    // Opens an external UI as the host offers it: no parent, the host feature, and the
    // instance only when asked. The newest is `ui` and `external`.
    void open (bool withInstance = false)
    {
        for (uint32_t i = 0; (uiDescriptor = lv2Binary().uis (i)) != nullptr; ++i)
            if (std::strcmp (uiDescriptor->URI, KEM19_LV2_URI ":ExternalUI") == 0)
                break;
        ASSERT_NE (uiDescriptor, nullptr) << "the binary offers no external UI";

        const LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, instance };
        const LV2_Feature dataAccess { LV2_DATA_ACCESS_URI, &extensionData };
        const LV2_Feature hostFeature { GetParam(), &externalHost };
        const LV2_Feature* features[] { &mapFeature, &hostFeature, &dataAccess, withInstance ? &instanceAccess : nullptr, nullptr };
        LV2UI_Widget widget = nullptr;
        ui = uiDescriptor->instantiate (uiDescriptor, KEM19_LV2_URI, testsupport::lv2.bundle().getFullPathName().toRawUTF8(),
                                        &ExternalUiHost::write, this, &widget, features);
        ASSERT_NE (ui, nullptr);
        ASSERT_NE (widget, nullptr);
        external = static_cast<Kem19ExternalUiWidget*> (widget);
        panels.emplace_back (ui, external);
        // Hosts send every control port's value once the UI exists.
        for (uint32_t p = firstControlPort; p < numPorts; ++p)
            uiDescriptor->port_event (ui, p, sizeof (float), 0, &controls[p - firstControlPort]);
    }

    // Ends the newest panel, as a host does.
    void close()
    {
        uiDescriptor->cleanup (panels.back().first);
        panels.pop_back();
        ui = panels.empty() ? nullptr : panels.back().first;
        external = panels.empty() ? nullptr : panels.back().second;
    }

    // The host moves a port and tells every panel, as hosts do.
    void hostSets (uint32_t port, float value)
    {
        controls[port - firstControlPort] = value;
        for (auto& panel : panels)
            uiDescriptor->port_event (panel.first, port, sizeof value, 0, &value);
    }

    // The host's loop: audio, and the UI's run() every 20 ms, until the condition holds
    // or ten seconds have passed (the suite runs beside host sessions on both cores).
    bool runUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds (10))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (! condition() && std::chrono::steady_clock::now() < until)
        {
            lv2Binary().plugin->run (instance, 256);
            for (auto& panel : panels)
                panel.second->run (panel.second);
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return condition();
    }

    // The visible top-level windows titled as the host asked, as the window manager sees them.
    std::vector<std::string> visibleWindows()
    {
        std::vector<std::string> ids;
        auto out = run ("xdotool search --onlyvisible --name '^" + std::string (title) + "$'");
        for (size_t at = 0, end; (end = out.find ('\n', at)) != std::string::npos; at = end + 1)
            if (end > at)
                ids.push_back (out.substr (at, end - at));
        return ids;
    }

    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        auto& host = *static_cast<ExternalUiHost*> (controller);
        if (format == 0 && size == sizeof (float) && port >= firstControlPort && port < numPorts)
        {
            std::memcpy (&host.controls[port - firstControlPort], buffer, sizeof (float));
            host.writes.push_back ({ port, host.controls[port - firstControlPort] });
        }
    }

    static void closed (LV2UI_Controller controller) { ++static_cast<ExternalUiHost*> (controller)->closedCount; }

    static constexpr const char* title = "kem19 in a test host";

    testsupport::UridMap urids;
    LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature* pluginFeatures[2] { &mapFeature, nullptr };

    std::array<std::array<float, 256>, firstControlPort> audio {};
    std::array<float, numPorts - firstControlPort> controls { 60.0f, 0.0f, 0.0f, 0.0f, 1.0f };
    LV2_Handle instance = nullptr;

    const LV2UI_Descriptor* uiDescriptor = nullptr;
    LV2UI_Handle ui = nullptr;
    Kem19ExternalUiWidget* external = nullptr;
    std::vector<std::pair<LV2UI_Handle, Kem19ExternalUiWidget*>> panels;
    Kem19ExternalUiHost externalHost { &ExternalUiHost::closed, title };
    LV2_Extension_Data_Feature extensionData { lv2Binary().plugin->extension_data };
    std::vector<std::pair<uint32_t, float>> writes; // port and value, as the panel wrote them
    int closedCount = 0;
};

TEST_P (ExternalUiHost, ShowsThePanelInAWindowOfItsOwnAndEndsWhenTheUserClosesIt)
{
    ASSERT_NO_FATAL_FAILURE (open());
    runUntil ([] { return false; }, std::chrono::milliseconds (500)); // not shown yet: nothing on screen
    EXPECT_TRUE (visibleWindows().empty()) << "the window showed before the host asked";

    external->show (external);
    ASSERT_TRUE (runUntil ([&] { return visibleWindows().size() == 1; })) << "no window titled \"" << title << "\"";
    const auto window = visibleWindows().front();
    const auto geometry = run ("xdotool getwindowgeometry " + window);
    std::printf ("the panel's window: %s", geometry.c_str());
    int width = 0, height = 0;
    if (const auto at = geometry.find ("Geometry: "); at != std::string::npos)
        std::sscanf (geometry.c_str() + at, "Geometry: %dx%d", &width, &height);
    EXPECT_GE (width, 500);
    EXPECT_GE (height, 180);

    // The user moves a knob from the keyboard: the host hears of it through the port.
    run ("xdotool windowactivate --sync " + window + " key --delay 60 Tab Up");
    EXPECT_TRUE (runUntil ([&] { return ! writes.empty(); })) << "the panel wrote no port";
    for (auto [port, value] : writes)
        EXPECT_NE (port, enabledPort) << "the panel wrote the host's switch";

    external->hide (external);
    EXPECT_TRUE (runUntil ([&] { return visibleWindows().empty(); })) << "hide() left the window on screen";
    external->show (external);
    ASSERT_TRUE (runUntil ([&] { return visibleWindows().size() == 1; })) << "show() after hide() showed nothing";

    // Closed by the window manager, as the user's close button does.
    run ("xdotool windowactivate --sync " + visibleWindows().front() + " key alt+F4");
    EXPECT_TRUE (runUntil ([&] { return closedCount > 0; })) << "the host was not told the window closed";
    EXPECT_EQ (closedCount, 1);
    EXPECT_TRUE (runUntil ([&] { return visibleWindows().empty(); }));
}

// Without the instance the panel has only the ports: it shows what the host set, says
// nothing back for it, and a knob turned from there reaches the host.
TEST_P (ExternalUiHost, ShowsAndWritesThePortsWithoutTheInstance)
{
    ASSERT_NO_FATAL_FAILURE (open());
    external->show (external);
    ASSERT_TRUE (runUntil ([&] { return visibleWindows().size() == 1; }));

    hostSets (frequencyPort, 100.0f);
    hostSets (boostPort, 6.0f);
    runUntil ([] { return false; }, std::chrono::milliseconds (300));
    EXPECT_TRUE (writes.empty()) << "the panel wrote back what the host set";

    // Frequency has the focus first: a step up from what the host set, not from the default.
    run ("xdotool windowactivate --sync " + visibleWindows().front() + " key --delay 60 Tab Up");
    ASSERT_TRUE (runUntil ([&] { return ! writes.empty(); })) << "the panel wrote no port";
    EXPECT_EQ (writes.back().first, frequencyPort);
    EXPECT_GT (writes.back().second, 100.0f);
    EXPECT_LT (writes.back().second, 110.0f) << "the knob did not start from the host's value";
}

// Each panel has its own copy of the values: two on one instance open, follow the host,
// and close in either order without the other noticing.
TEST_P (ExternalUiHost, TwoPanelsOnOneInstanceOpenAndCloseCleanly)
{
    ASSERT_NO_FATAL_FAILURE (open (true));
    ASSERT_NO_FATAL_FAILURE (open (true));
    for (auto& panel : panels)
        panel.second->show (panel.second);
    ASSERT_TRUE (runUntil ([&] { return visibleWindows().size() == 2; })) << "two panels, not two windows";

    hostSets (frequencyPort, 120.0f);
    std::swap (panels.front(), panels.back());
    close();
    ASSERT_TRUE (runUntil ([&] { return visibleWindows().size() == 1; }));

    run ("xdotool windowactivate --sync " + visibleWindows().front() + " key --delay 60 Tab Up");
    ASSERT_TRUE (runUntil ([&] { return ! writes.empty(); })) << "the panel left open stopped answering";
    EXPECT_GT (writes.back().second, 120.0f);
    close();
    EXPECT_TRUE (runUntil ([&] { return visibleWindows().empty(); }));
}

// The extension's URI, and the older one some hosts still offer.
INSTANTIATE_TEST_SUITE_P (HostFeature, ExternalUiHost, ::testing::Values (KEM19_EXTERNAL_UI_HOST, KEM19_EXTERNAL_UI_HOST_OLD),
                          [] (const auto& test) { return test.index == 0 ? std::string ("kx") : std::string ("older"); });
} // namespace
