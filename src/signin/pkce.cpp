/*
 * Makes the secret verifier and its SHA-256 challenge with libsodium, which both functions
 * initialise first, throwing if that fails.
 */
#include "signin/pkce.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace tidewick::signin {
namespace {

void ensure_sodium() {
  // sodium_init is thread-safe and cheap after the first call.
  if (sodium_init() < 0) throw std::runtime_error("the secure random generator is unavailable");
}

}  // namespace

std::string make_code_verifier() {
  ensure_sodium();
  std::string verifier(kVerifierLength, '\0');
  for (char& c : verifier) {
    // randombytes_uniform rejects out-of-range draws, so no character is favoured.
    c = kVerifierAlphabet[randombytes_uniform(
        static_cast<std::uint32_t>(kVerifierAlphabet.size()))];
  }
  return verifier;
}

std::string code_challenge(std::string_view verifier) {
  ensure_sodium();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // 32 digest bytes take 43 characters without padding (32 * 8 / 6, rounded up), and the length
  // macro adds one for the final NUL, giving 44.
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, kVariant)> text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), kVariant);
  // Building from a C string stops at that NUL, so it stays out of the challenge.
  return std::string(text.data());
}

}  // namespace tidewick::signin
