#include "shell/sign_in_command.h"

#include <exception>
#include <string>

#include "common/log.h"

#include "signin/google_login.h"

namespace tidewick::shell {

CommandResult google_login_command(platform::BrowserOpener& browser) {
  try {
    auto result = signin::google_login(signin::build_sign_in_settings(), browser);
    if (!result) return CommandResult::failure(result.error());
    return CommandResult::success(signin::to_json(*result));
  } catch (const std::exception& e) {
    // The attempt broke off (out of memory, no random source…): its text is the answer.
    log::error("sign-in", std::string("failed: ") + e.what());
    return CommandResult::failure(e.what());
  }
}

}  // namespace tidewick::shell
