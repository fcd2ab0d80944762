// Every GTK / WebKitGTK version difference the shell meets, in one place.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Replies to script messages and calling a page function with arguments arrived in 2.40.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 4.1 at version 2.40 or later is required"
#endif

namespace quorvane::shell::compat {

// Since 2.42 the web view draws through DMA-BUF buffers from a GPU render node; with no render
// node (a virtual display, a container) the view stays blank, so the shared-memory path is chosen
// unless the user decided already. Must run before the first web view exists.
inline void choose_renderer() {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
    GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
    bool render_node = false;
    if (dri) {
        while (const char* name = g_dir_read_name(dri))
            if (g_str_has_prefix(name, "renderD")) render_node = true;
        g_dir_close(dri);
    }
    if (!render_node) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
#endif
}

// A move drag started from the press the page turned into a drag. Through the pointer device on
// GTK 3.24 (works on Wayland too); the older call takes the core pointer.
inline void begin_move_drag(GtkWindow* window, GdkDevice* device, int button, int root_x, int root_y,
                            guint32 time) {
#if GTK_CHECK_VERSION(3, 22, 0)
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && device) {
        gdk_window_begin_move_drag_for_device(gdk, device, button, root_x, root_y, time);
        return;
    }
#endif
    gtk_window_begin_move_drag(window, button, root_x, root_y, time);
}

// Opens an address in the user's default application.
inline gboolean show_uri(GtkWindow* parent, const char* uri, GError** error) {
#if GTK_CHECK_VERSION(3, 22, 0)
    return gtk_show_uri_on_window(parent, uri, GDK_CURRENT_TIME, error);
#else
    return gtk_show_uri(gtk_widget_get_screen(GTK_WIDGET(parent)), uri, GDK_CURRENT_TIME, error);
#endif
}

}  // namespace quorvane::shell::compat
