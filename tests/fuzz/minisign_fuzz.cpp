// Minisign public keys and signatures from outside: parsed or refused, their
// trusted comments checked, and a parsed pair verifies or refuses any message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/minisign.h"
#include "update/release_comment.h"

namespace minisign = tidewick::update::minisign;

// The results are dropped on purpose: an input counts as a failure only if a call crashes or a
// sanitizer reports something.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto key = minisign::parse_public_key(text);
  const auto key64 = minisign::parse_public_key_base64(text);
  const auto signature = minisign::parse_signature(text);
  const auto signature64 = minisign::parse_signature_base64(text);
  const std::vector<std::string> keys{"linux-x86_64-targz", "linux-x86_64"};
  if (signature)
    (void)tidewick::update::check_release_comment(signature->trusted_comment, "0.1.3", keys);
  // The raw input also takes the place of the fixed "0.1.3" here, so that argument gets arbitrary
  // bytes as well.
  if (signature64)
    (void)tidewick::update::check_release_comment(signature64->trusted_comment, text, keys);
  if ((key || key64) && (signature || signature64)) {
    // The plain form wins if both parsed. The condition above guarantees that the base64 one is
    // set when the plain one is empty.
    const auto& k = key ? *key : *key64;
    const auto& s = signature ? *signature : *signature64;
    (void)minisign::check_signer(k, s);
    (void)minisign::verify(k, s, text);
  }
  return 0;
}
