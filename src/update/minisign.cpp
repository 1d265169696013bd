/*
 * Reads minisign public keys and signatures and verifies a release against them with libsodium.
 * Verification has two parts: check_signer matches the key ids and verifies the trusted comment,
 * then the release itself is checked, either as the raw message (legacy form) or as its BLAKE2b
 * digest (prehashed form). A prehashed release can be fed to a Hasher in pieces and its digest
 * given to verify_digest, while a legacy one needs the whole message in verify. Both routes report
 * success only after both parts have passed.
 */
#include "update/minisign.h"

#include <cstring>
#include <vector>

namespace tidewick::update::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void init_sodium() {
  // Chooses the fastest BLAKE2b and Ed25519 code for this processor.
  static const int ready = sodium_init();
  (void)ready;
}

template <typename T>
const unsigned char* bytes(const T& value) {
  return reinterpret_cast<const unsigned char*>(value.data());
}

// Strict base64 (standard alphabet, padded, nothing else) of at most
// `max_size` bytes.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t max_size) {
  // Nothing to decode; libsodium must not be handed an empty buffer's null
  // pointer.
  if (text.empty()) return std::vector<std::uint8_t>();
  init_sodium();
  // The buffer's size is the limit: text that decodes to more makes the call fail.
  std::vector<std::uint8_t> out(max_size);
  std::size_t size = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, so line breaks fail too. With an end pointer given,
  // libsodium may succeed on a valid beginning alone; comparing `end` rejects what follows it.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Error{"not valid base64"};
  }
  out.resize(size);
  return out;
}

// The file's lines without their line ends; a final line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\n" gives one line and "a\n\n" two, the second empty, so the exact line counts the parsers
  // demand leave no room for extra blank lines.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

Result<std::string> decode_file_base64(std::string_view base64, std::string_view what) {
  // Decoded bytes are never more than the characters they came from, so this bound suffices.
  auto decoded = decode_base64(base64, base64.size());
  if (!decoded) return Error{std::string(what) + " is " + decoded.error()};
  return std::string(decoded->begin(), decoded->end());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix)) {
    return Error{"the update public key is not a minisign public key file"};
  }
  // 42 bytes: two for the algorithm, eight for the key id from offset 2, and the 32-byte key from
  // offset 10.
  auto raw = decode_base64(lines[1], 42);
  if (!raw || raw->size() != 42) return Error{"the update public key line is malformed"};
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return Error{"the update public key is not an Ed25519 minisign key"};
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

// Two layers of base64: the outer one wraps the whole file's text, and the key line inside is
// base64 again.
Result<PublicKey> parse_public_key_base64(std::string_view base64) {
  auto text = decode_file_base64(base64, "the update public key");
  if (!text) return Error{text.error()};
  return parse_public_key(*text);
}

Result<Signature> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) ||
      !starts_with(lines[2], kTrustedPrefix)) {
    return Error{"the signature is not a minisign signature file"};
  }
  // 74 bytes: the same two and eight in front, then the 64-byte signature from offset 10.
  auto raw = decode_base64(lines[1], 74);
  if (!raw || raw->size() != 74) return Error{"the signature line is malformed"};
  Signature sig;
  // Only the case of the second letter tells the forms apart: "Ed" signs the message, "ED" its
  // digest.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.form = Form::kLegacy;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.form = Form::kPrehashed;
  } else {
    return Error{"the signature uses an unknown algorithm"};
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, sig.key_id.size());
  std::memcpy(sig.signature.data(), raw->data() + 10, sig.signature.size());
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

  auto global = decode_base64(lines[3], 64);
  if (!global || global->size() != 64) return Error{"the trusted comment's signature is malformed"};
  std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
  return sig;
}

Result<Signature> parse_signature_base64(std::string_view base64) {
  auto text = decode_file_base64(base64, "the signature");
  if (!text) return Error{text.error()};
  return parse_signature(*text);
}

Status check_signer(const PublicKey& key, const Signature& signature) {
  init_sodium();
  if (signature.key_id != key.key_id) return Error{"the release is signed with another key"};
  // The global signature covers the signature bytes followed by the comment without its prefix.
  // This ties the two together: a comment taken from another release fails.
  std::string signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(bytes(signature.global_signature), bytes(signed_comment),
                                  signed_comment.size(), bytes(key.key)) != 0) {
    return Error{"the signature's trusted comment does not verify"};
  }
  return ok_status();
}

Status verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest) {
  // A legacy signature covers the message itself, so a digest cannot verify it.
  if (signature.form != Form::kPrehashed)
    return Error{"the signature is not of the prehashed form"};
  if (auto signer = check_signer(key, signature); !signer) return signer;
  if (crypto_sign_verify_detached(bytes(signature.signature), digest.data(), digest.size(),
                                  bytes(key.key)) != 0) {
    return Error{"the release's signature does not verify"};
  }
  return ok_status();
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  if (signature.form == Form::kPrehashed) {
    Hasher hasher;
    hasher.update(message);
    return verify_digest(key, signature, hasher.finish());
  }
  if (auto signer = check_signer(key, signature); !signer) return signer;
  if (crypto_sign_verify_detached(bytes(signature.signature), bytes(message), message.size(),
                                  bytes(key.key)) != 0) {
    return Error{"the release's signature does not verify"};
  }
  return ok_status();
}

Hasher::Hasher() {
  init_sodium();
  // No key, and the longest digest, 64 bytes; both must match how the signer hashed or nothing
  // verifies.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Hasher::update(std::string_view piece) {
  crypto_generichash_update(&state_, bytes(piece), piece.size());
}

// Ends the state: call it once, after the last update.
Digest Hasher::finish() {
  Digest digest;
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

}  // namespace tidewick::update::minisign
