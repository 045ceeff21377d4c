#pragma once

// The external UI extension, as hosts that embed no X11 window speak it (Audacity,
// Ardour, Carla, Qtractor): the UI opens a window of its own, the host shows, idles
// and hides it through the widget, and hears through ui_closed that the user closed
// it. No header for it ships with Debian; this is its whole ABI.

#include <lv2/ui/ui.h>

#define KEM19_EXTERNAL_UI_WIDGET "http://kxstudio.sf.net/ns/lv2ext/external-ui#Widget"
#define KEM19_EXTERNAL_UI_HOST "http://kxstudio.sf.net/ns/lv2ext/external-ui#Host"
// The first version's names, which older hosts still offer.
#define KEM19_EXTERNAL_UI_WIDGET_OLD "http://lv2plug.in/ns/extensions/ui#external"
#define KEM19_EXTERNAL_UI_HOST_OLD "http://nedko.arnaudov.name/lv2/external_ui/"

#ifdef __cplusplus
extern "C" {
#endif

// What the UI hands the host as its widget; the host calls these with it.
typedef struct Kem19ExternalUiWidget
{
    void (*run) (struct Kem19ExternalUiWidget*);
    void (*show) (struct Kem19ExternalUiWidget*);
    void (*hide) (struct Kem19ExternalUiWidget*);
} Kem19ExternalUiWidget;

// The host's feature data.
typedef struct
{
    void (*ui_closed) (LV2UI_Controller);
    const char* plugin_human_id; // a title for the window, or null
} Kem19ExternalUiHost;

#ifdef __cplusplus
}
#endif
