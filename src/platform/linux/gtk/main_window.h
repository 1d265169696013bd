// The window "main": a fixed-size top-level window holding the page's view.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "config/app_config.h"
#include "ports/windowing.h"

namespace tidewick::gtk {

class MainWindow final : public platform::Window {
 public:
  using EventHandler = std::function<void(platform::Window&, platform::WindowEvent)>;

  // `icon` may be null (no icon). The window starts hidden; show() it.
  MainWindow(const config::WindowConfig& config, GdkPixbuf* icon, EventHandler on_event);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Puts `view` in the window at the configured size.
  void set_content(GtkWidget* view);

  void show() override;
  void hide() override;
  void minimize() override;
  void focus() override;

  // The window while it is on the screen (shown and not minimized), else
  // nullptr.
  GtkWindow* on_screen() const;

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);

  GtkWindow* window_;
  int width_;
  int height_;
  EventHandler on_event_;
};

}  // namespace tidewick::gtk
