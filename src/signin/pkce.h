// Proof Key for Code Exchange (S256): the secret verifier an attempt keeps and
// the challenge the authorization page sees.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewick::signin {

inline constexpr std::string_view kVerifierAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
inline constexpr std::size_t kVerifierLength = 64;

// 64 characters, each an independent uniform draw from kVerifierAlphabet made
// with the system's secure random generator.
std::string make_code_verifier();

// base64url (no padding) of SHA-256 over the verifier's bytes: 43 characters.
std::string code_challenge(std::string_view verifier);

}  // namespace tidewick::signin
