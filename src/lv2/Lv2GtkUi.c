// The panel for GTK 3 hosts: the X11 panel from the panel's binary, embedded in a
// GtkSocket the host packs like any widget. Hosts that have suil's own X11 embedding
// need none of this, but Debian's Audacity cannot load it, and shows a GTK 3 UI (or a
// generic dialog) only. A binary of its own: only a GTK 3 host ever loads GTK 3 with it.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef struct
{
    GtkSocket socket;
    GtkPlug* plug; // the panel's parent window, embedded in the socket
    void* library;
    const LV2UI_Descriptor* panel;
    LV2UI_Handle handle;
    Window window; // the panel's own window
    const LV2UI_Idle_Interface* idle;
    guint idleSource;
    LV2UI_Resize resize;
    int width, height; // the size the panel last asked for
} PanelSocket;

typedef struct
{
    GtkSocketClass parentClass;
} PanelSocketClass;

G_DEFINE_TYPE (PanelSocket, kem19_panel_socket, GTK_TYPE_SOCKET)

static Display* displayOf (PanelSocket* self)
{
    return GDK_WINDOW_XDISPLAY (gtk_widget_get_window (GTK_WIDGET (self->plug)));
}

static void onRealize (GtkWidget* widget)
{
    PanelSocket* self = (PanelSocket*) widget;
    GTK_WIDGET_CLASS (kem19_panel_socket_parent_class)->realize (widget);
    gtk_socket_add_id (&self->socket, gtk_plug_get_id (self->plug));
    gtk_widget_show (GTK_WIDGET (self->plug));
    gtk_widget_set_can_focus (GTK_WIDGET (self->plug), TRUE);
    gtk_widget_grab_focus (GTK_WIDGET (self->plug));
}

// Keys reach the socket, which has the host's focus; the panel reads them from its window.
static gboolean onKey (GtkWidget* widget, GdkEventKey* event)
{
    PanelSocket* self = (PanelSocket*) widget;
    if (self->window == 0 || ! gtk_widget_get_realized (GTK_WIDGET (self->plug)))
        return FALSE;
    XKeyEvent key;
    memset (&key, 0, sizeof key);
    key.type = event->type == GDK_KEY_PRESS ? KeyPress : KeyRelease;
    key.display = displayOf (self);
    key.window = self->window;
    key.root = DefaultRootWindow (key.display);
    key.time = event->time;
    key.state = event->state;
    key.keycode = event->hardware_keycode;
    key.same_screen = True;
    XSendEvent (key.display, self->window, False, NoEventMask, (XEvent*) &key);
    return TRUE;
}

// The limits the panel's window carries (WM_NORMAL_HINTS); none before it exists.
static XSizeHints sizeLimitsOf (PanelSocket* self)
{
    XSizeHints hints;
    long supplied = 0;
    memset (&hints, 0, sizeof hints);
    if (self->window == 0 || ! XGetWMNormalHints (displayOf (self), self->window, &hints, &supplied))
        hints.flags = 0;
    return hints;
}

// The panel may shrink to its window's minimum; it opens at the size it asked for.
static void preferredSize (PanelSocket* self, gboolean across, gint* minimum, gint* natural)
{
    const int wanted = across ? self->width : self->height;
    int least = wanted;
    const XSizeHints hints = sizeLimitsOf (self);
    if (hints.flags & PMinSize)
        least = across ? hints.min_width : hints.min_height;
    *minimum = least < wanted ? least : wanted;
    *natural = wanted;
}

static void preferredWidth (GtkWidget* widget, gint* minimum, gint* natural)
{
    preferredSize ((PanelSocket*) widget, TRUE, minimum, natural);
}

static void preferredHeight (GtkWidget* widget, gint* minimum, gint* natural)
{
    preferredSize ((PanelSocket*) widget, FALSE, minimum, natural);
}

// The host gives the socket its size: the panel's window takes it, within its limits.
static void onSizeAllocate (GtkWidget* widget, GtkAllocation* area, gpointer unused)
{
    (void) unused;
    PanelSocket* self = (PanelSocket*) widget;
    if (self->window == 0 || ! gtk_widget_get_realized (widget) || ! gtk_widget_get_realized (GTK_WIDGET (self->plug)))
        return;
    const XSizeHints hints = sizeLimitsOf (self);
    int width = area->width, height = area->height;
    if (hints.flags & PMaxSize)
    {
        width = MIN (width, hints.max_width);
        height = MIN (height, hints.max_height);
    }
    if (hints.flags & PMinSize)
    {
        width = MAX (width, hints.min_width);
        height = MAX (height, hints.min_height);
    }
    XMoveResizeWindow (displayOf (self), self->window, 0, 0, (unsigned) MAX (width, 1), (unsigned) MAX (height, 1));
}

// A socket destroys itself when its plug goes; this one is the host's to destroy.
static gboolean onPlugRemoved (GtkSocket* socket, gpointer unused)
{
    (void) socket;
    (void) unused;
    return TRUE;
}

static int onPanelResize (LV2UI_Feature_Handle handle, int width, int height)
{
    PanelSocket* self = (PanelSocket*) handle;
    self->width = width;
    self->height = height;
    gtk_widget_queue_resize (GTK_WIDGET (self));
    return 0;
}

static gboolean runIdle (gpointer data)
{
    PanelSocket* self = (PanelSocket*) data;
    self->idle->idle (self->handle);
    return G_SOURCE_CONTINUE;
}

static void kem19_panel_socket_class_init (PanelSocketClass* type)
{
    GtkWidgetClass* widget = GTK_WIDGET_CLASS (type);
    widget->realize = onRealize;
    widget->key_press_event = onKey;
    widget->key_release_event = onKey;
    widget->get_preferred_width = preferredWidth;
    widget->get_preferred_height = preferredHeight;
}

static void kem19_panel_socket_init (PanelSocket* self)
{
    gtk_widget_set_can_focus (GTK_WIDGET (self), TRUE);
    self->resize.handle = self;
    self->resize.ui_resize = onPanelResize;
}

static void release (PanelSocket* self)
{
    if (self->idleSource != 0)
        g_source_remove (self->idleSource);
    if (self->handle != NULL)
        self->panel->cleanup (self->handle);
    if (self->plug != NULL)
        gtk_widget_destroy (GTK_WIDGET (self->plug));
    if (self->library != NULL)
        dlclose (self->library);
    // The host's container may still hold the socket; it goes with its last reference.
    g_object_unref (self);
}

// The X11 panel, from the panel's binary beside this one in the bundle.
static const LV2UI_Descriptor* openPanel (const char* bundlePath, void** library)
{
    char* path = g_build_filename (bundlePath, KEM19_PANEL_BINARY, NULL);
    *library = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    g_free (path);
    LV2UI_DescriptorFunction entry = *library != NULL ? (LV2UI_DescriptorFunction) dlsym (*library, "lv2ui_descriptor") : NULL;
    const LV2UI_Descriptor* panel = NULL;
    for (uint32_t i = 0; entry != NULL && (panel = entry (i)) != NULL; ++i)
        if (strcmp (panel->URI, KEM19_LV2_URI ":UI") == 0)
            return panel;
    return NULL;
}

static LV2UI_Handle instantiate (const LV2UI_Descriptor* descriptor, const char* pluginUri, const char* bundlePath,
                                 LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                                 const LV2_Feature* const* features)
{
    (void) descriptor;
    if (bundlePath == NULL || widget == NULL)
        return NULL;
    PanelSocket* self = g_object_ref_sink (g_object_new (kem19_panel_socket_get_type(), NULL));
    self->panel = openPanel (bundlePath, &self->library);
    if (self->panel == NULL)
    {
        release (self);
        return NULL;
    }
    self->plug = GTK_PLUG (gtk_plug_new (0));

    // The host's features, with the plug as the panel's parent and this socket as its resizer.
    size_t count = 0;
    while (features != NULL && features[count] != NULL)
        ++count;
    const LV2_Feature** ours = calloc (count + 3, sizeof *ours);
    if (ours == NULL)
    {
        release (self);
        return NULL;
    }
    size_t n = 0;
    for (size_t i = 0; i < count; ++i)
        if (strcmp (features[i]->URI, LV2_UI__parent) != 0 && strcmp (features[i]->URI, LV2_UI__resize) != 0)
            ours[n++] = features[i];
    const LV2_Feature parent = { LV2_UI__parent, (void*) (uintptr_t) gtk_plug_get_id (self->plug) };
    const LV2_Feature resize = { LV2_UI__resize, &self->resize };
    ours[n++] = &parent;
    ours[n++] = &resize;

    LV2UI_Widget panelWindow = NULL;
    self->handle = self->panel->instantiate (self->panel, pluginUri, bundlePath, write, controller, &panelWindow, ours);
    free (ours);
    if (self->handle == NULL)
    {
        release (self);
        return NULL;
    }
    self->window = (Window) (uintptr_t) panelWindow;
    if (self->width <= 0 || self->height <= 0)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes (displayOf (self), self->window, &attributes))
        {
            self->width = attributes.width;
            self->height = attributes.height;
        }
    }
    g_signal_connect_after (self, "size-allocate", G_CALLBACK (onSizeAllocate), NULL);
    g_signal_connect (self, "plug-removed", G_CALLBACK (onPlugRemoved), NULL);
    if (self->panel->extension_data != NULL)
        self->idle = (const LV2UI_Idle_Interface*) self->panel->extension_data (LV2_UI__idleInterface);
    if (self->idle != NULL)
        self->idleSource = g_timeout_add (1000 / 30, runIdle, self);
    *widget = self;
    return self;
}

static void cleanup (LV2UI_Handle handle)
{
    release ((PanelSocket*) handle);
}

static void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    PanelSocket* self = (PanelSocket*) handle;
    if (self->panel->port_event != NULL)
        self->panel->port_event (self->handle, port, size, format, buffer);
}

static const void* extensionData (const char* uri)
{
    (void) uri;
    return NULL;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor descriptor = { KEM19_LV2_URI ":GtkUI", instantiate, cleanup, portEvent, extensionData };
    return index == 0 ? &descriptor : NULL;
}
