#include "signin/google_login_command.h"

#include <exception>

#include "signin/google_login.h"

namespace tidewick::signin {

shell::CommandResult google_login_command(platform::BrowserOpener& browser) {
  try {
    auto result = google_login(build_sign_in_settings(), browser);
    if (!result) return shell::CommandResult::failure(result.error());
    return shell::CommandResult::success(to_json(*result));
  } catch (const std::exception& e) {
    // The attempt broke off (out of memory, no random source…): its text is the answer.
    return shell::CommandResult::failure(e.what());
  }
}

}  // namespace tidewick::signin
