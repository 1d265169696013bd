/*
 * Collects facilities and handlers through chained calls; run() then initialises the facilities
 * and gives the handlers to the shell, whose result is the exit status. The handlers are moved
 * out, so run() is meant for one call.
 */
#include "shell/app_builder.h"

#include "common/log.h"
#include "shell/process_facility.h"
#include "shell/update_facility.h"

namespace tidewick::shell {

AppBuilder& AppBuilder::facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

AppBuilder& AppBuilder::setup(std::function<Status()> step) {
  handlers_.setup = std::move(step);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(std::function<void(Window&, WindowEvent)> handler) {
  handlers_.window_event = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_command(CommandHandler handler) {
  handlers_.page.invoke = std::move(handler);
  return *this;
}

int AppBuilder::run() {
  for (const auto& f : facilities_) {
    // The first failure returns before the shell runs, and the facilities registered after it are
    // not initialised.
    if (Status ready = f->init(shell_); !ready) {
      log::error(std::string(f->name()) + ": " + ready.error());
      return kStartupFailed;
    }
  }
  // Borrowed from facilities_, so the builder must outlive the shell's run; null when no such
  // facility was registered.
  handlers_.page.update = find_facility<UpdateFacility>();
  handlers_.page.process = find_facility<ProcessFacility>();
  return shell_.run(std::move(handlers_));
}

}  // namespace tidewick::shell
