// Trusting the test certificate authority in the Wine prefix, as a user's
// system trusts a real one: added to the machine's root store.
#pragma once

#include <string>

namespace tidewick::testing {

// The error's text, or empty when the CA in `pem_file` is trusted.
std::string trust_test_ca(const std::string& pem_file);

}  // namespace tidewick::testing
