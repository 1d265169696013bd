// Minisign public keys and signatures (Ed25519): parsing their text forms and
// verifying signed bytes, either whole or streamed. No I/O here.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tidewick::update::minisign {

using KeyId = std::array<std::uint8_t, 8>;
using Digest = std::array<std::uint8_t, 64>;  // BLAKE2b-512

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Form {
  kLegacy,     // Ed25519 over the message itself
  kPrehashed,  // Ed25519 over the message's BLAKE2b-512 digest
};

struct Signature {
  Form form = Form::kPrehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};  // over signature ‖ trusted comment
};

// The public key file's text: an untrusted comment line, then the key line.
Result<PublicKey> parse_public_key(std::string_view file_text);
// The same file, base64-encoded as a whole (how the build setting holds it).
Result<PublicKey> parse_public_key_base64(std::string_view base64);

// The signature file's text: untrusted comment, signature, trusted comment and
// global signature lines.
Result<Signature> parse_signature(std::string_view file_text);
// The same file, base64-encoded as a whole (how a manifest carries it).
Result<Signature> parse_signature_base64(std::string_view base64);

// Everything that does not need the signed bytes: the signature names `key`
// and its trusted comment is signed by it.
Status check_signer(const PublicKey& key, const Signature& signature);

// Verifies `message` in full, in either form.
Status verify(const PublicKey& key, const Signature& signature, std::string_view message);

// Verifies a prehashed signature against the digest of the signed bytes.
Status verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest);

// BLAKE2b-512 of bytes given piece by piece: the prehashed form's digest
// without holding the message.
class Hasher {
 public:
  Hasher();
  void update(std::string_view piece);
  Digest finish();

 private:
  crypto_generichash_state state_;
};

}  // namespace tidewick::update::minisign
