// The menu-bar item: a libayatana-appindicator item with the title as its label and a two-entry
// menu. Without a tray host the item is simply not shown; start-up goes on.
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include <fmt/format.h>

#include "app_state/menu_bar_status.h"
#include "core/log.h"
#include "shell/linux/shell.h"

namespace quorvane::shell {
namespace {

// The indicator takes icons by name from a theme directory: the default window icon is written
// there once as a PNG.
std::optional<std::filesystem::path> write_tray_icon(const std::filesystem::path& data_dir,
                                                     const app_context::IconImage& icon) {
    const auto dir = data_dir / "icons";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::nullopt;
    GdkPixbuf* pixbuf = icon_pixbuf(icon);
    const auto file = dir / "quorvane-tray.png";
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!saved) return std::nullopt;
    return dir;
}

}  // namespace

void Shell::ensure_tray_icon(const std::string& title) {
    if (tray_) return;
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* open = gtk_menu_item_new_with_label("Open Quorvane");
    gtk_widget_set_name(open, std::string(kMenuBarOpenId).c_str());
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit Quorvane");
    gtk_widget_set_name(quit, std::string(kMenuBarQuitId).c_str());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    g_signal_connect(open, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                         static_cast<Shell*>(self)->show_main_window();
                     }),
                     this);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { std::exit(0); }), nullptr);
    gtk_widget_show_all(menu);

    tray_ = app_indicator_new(std::string(kMenuBarItemId).c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (state_)
        if (auto dir = write_tray_icon(state_->app_data_dir, context_.default_icon)) {
            app_indicator_set_icon_theme_path(tray_, dir->c_str());
            app_indicator_set_icon_full(tray_, "quorvane-tray", "Quorvane");
        }
    app_indicator_set_title(tray_, "Quorvane");
    // The indicator opens its menu on either click.
    app_indicator_set_menu(tray_, GTK_MENU(menu));
    app_indicator_set_status(tray_, APP_INDICATOR_STATUS_ACTIVE);
    set_tray_title_here(title);
}

void Shell::set_tray_title_here(const std::string& title) {
    if (!tray_) return;
    app_indicator_set_label(tray_, title.c_str(), title.c_str());
}

void Shell::show_main_window() {
    if (!window_) return;
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
}

}  // namespace quorvane::shell
