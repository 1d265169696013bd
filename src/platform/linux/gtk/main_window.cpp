#include "platform/linux/gtk/main_window.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <string>

namespace tidewick::gtk {
namespace {

// The window's background is the page's, not the theme's: the window's first
// frame, drawn before the web view has anything to show, is already the page's
// colour (no light flash at start).
void paint_page_background(GtkWindow* window) {
  const auto& colour = config::kPageBackground;
  char css[96];
  std::snprintf(css, sizeof css, "* { background-color: #%02x%02x%02x; background-image: none; }",
                colour.red, colour.green, colour.blue);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

MainWindow::MainWindow(const config::WindowConfig& config, GdkPixbuf* icon, EventHandler on_event)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      width_(config.width),
      height_(config.height),
      on_event_(std::move(on_event)) {
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, std::string(config.title).c_str());
  gtk_window_set_default_size(window_, width_, height_);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorations);
  if (icon) gtk_window_set_icon(window_, icon);
  paint_page_background(window_);
  // A close request (close button, Alt+F4, the window menu) never destroys
  // the window; the handler decides what happens.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
}

MainWindow::~MainWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void MainWindow::set_content(GtkWidget* view) {
  // A window that cannot be resized takes its content's size: the view asks
  // for exactly the configured size.
  gtk_widget_set_size_request(view, width_, height_);
  gtk_container_add(GTK_CONTAINER(window_), view);
  gtk_widget_show(view);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->on_event_(*window, platform::WindowEvent::kCloseRequested);
  return TRUE;
}

void MainWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void MainWindow::minimize() { gtk_window_iconify(window_); }

void MainWindow::focus() {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!gtk_widget_get_visible(widget) || !surface) return;
  // Presenting would also un-minimize; a minimized window is left alone.
  if (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) return;
  guint32 time = gtk_get_current_event_time();
  // Outside an event of the window's own (an activation from the tray, over
  // D-Bus), the user's last action is the one the tray's start-up id told
  // (or the last one this display saw): the window manager's focus-stealing
  // prevention weighs the request by that time, which the window carries.
  if (time == GDK_CURRENT_TIME && GDK_IS_X11_WINDOW(surface)) {
    time = gdk_x11_display_get_user_time(gdk_window_get_display(surface));
    if (time != GDK_CURRENT_TIME) gdk_x11_window_set_user_time(surface, time);
  }
  gtk_window_present_with_time(window_, time);
}

GtkWindow* MainWindow::on_screen() const {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || !surface ||
      (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED)) {
    return nullptr;
  }
  return window_;
}

}  // namespace tidewick::gtk
