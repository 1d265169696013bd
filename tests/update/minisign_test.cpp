/*
 * Checks parsing and verifying of minisign keys and signatures against output of real signing. The
 * suite's setup signs one message three ways and keeps the texts in static strings, which the
 * tests only read; a test that needs a damaged signature changes its own parsed copy. Parsing
 * comes first and yields a PublicKey or a signature, then verify takes the whole message, or
 * verify_digest takes a digest that a Hasher built piece by piece. The malformed-input tests stop
 * at parsing.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <memory>

#include "config/build_settings.h"
#include "support/test_app.h"
#include "update/update_test_support.h"

namespace tidewick::update::minisign {
namespace {

using testing::base64;

// Signatures made by the minisign tool over one message, with the
// repository's test key and with a key generated for the run.
class MinisignTest : public ::testing::Test {
 protected:
  // Runs once for the suite, since signing and key generation need files and are the same for each
  // test.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing::TempDir>();
    message_ = std::string(300000, '\0');
    // 251 is prime, so the bytes repeat only after 251 positions. A step of 65536 is not a
    // multiple of that, so neighbouring pieces differ and hashing them in the wrong order would
    // show.
    for (std::size_t i = 0; i < message_.size(); ++i)
      message_[i] = static_cast<char>(i * 7919 % 251);
    const std::string file = dir_->file("message.bin");
    testing::write_file(file, message_);
    // The last argument picks the form: false gives a prehashed signature, true a legacy one.
    prehashed_ = testing::minisign_sign(file, testing::test_secret_key(), false);
    legacy_ = testing::minisign_sign(file, testing::test_secret_key(), true);
    const auto [other_pub, other_key] = testing::generate_minisign_keys(dir_->path());
    by_other_key_ = testing::minisign_sign(file, other_key, false);
    other_public_key_ = testing::read_file(other_pub);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static PublicKey test_key() { return parse_public_key_base64(build::kUpdatePubkey).value(); }

  static inline std::unique_ptr<testing::TempDir> dir_;
  static inline std::string message_, prehashed_, legacy_, by_other_key_, other_public_key_;
};

TEST_F(MinisignTest, TheBuildSettingIsTheTestKeyFile) {
  auto from_setting = parse_public_key_base64(build::kUpdatePubkey);
  auto from_file = parse_public_key(testing::read_file(testing::test_public_key()));
  ASSERT_TRUE(from_setting) << from_setting.error();
  ASSERT_TRUE(from_file) << from_file.error();
  // minisign shows key ids as a little-endian number: 3C971E50033CF0E2.
  EXPECT_EQ(from_setting->key_id, (KeyId{0xe2, 0xf0, 0x3c, 0x03, 0x50, 0x1e, 0x97, 0x3c}));
  // The key ids alone could agree for different keys, so the key bytes are compared as well.
  EXPECT_EQ(from_setting->key, from_file->key);
}

TEST_F(MinisignTest, VerifiesBothFormsWholeAndTheDigestInPieces) {
  for (const auto* text : {&prehashed_, &legacy_}) {
    auto sig = parse_signature_base64(base64(*text));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_TRUE(verify(test_key(), *sig, message_)) << *text;
  }
  auto prehashed = parse_signature(prehashed_);
  ASSERT_EQ(prehashed->form, Form::kPrehashed);
  Hasher hasher;
  // 300000 bytes make four full pieces of 65536 and a last one of 37856; substr cuts the last one
  // short by itself.
  for (std::size_t at = 0; at < message_.size(); at += 65536) {
    hasher.update(std::string_view(message_).substr(at, 65536));
  }
  EXPECT_TRUE(verify_digest(test_key(), *prehashed, hasher.finish()));
  EXPECT_EQ(parse_signature(legacy_)->form, Form::kLegacy);
}

TEST_F(MinisignTest, RefusesAChangedMessageInEitherForm) {
  std::string changed = message_;
  // Flips the lowest bit of the byte at 150000, leaving the length as it was; the second check
  // below shortens the message instead.
  changed[changed.size() / 2] ^= 1;
  for (const auto* text : {&prehashed_, &legacy_}) {
    EXPECT_FALSE(verify(test_key(), parse_signature(*text).value(), changed));
    EXPECT_FALSE(verify(test_key(), parse_signature(*text).value(), message_.substr(1)));
  }
}

TEST_F(MinisignTest, RefusesAnotherKeyEvenUnderTheTrustedKeyId) {
  // This signature is well formed, so it parses; the refusal comes from comparing key ids.
  auto other = parse_signature(by_other_key_);
  ASSERT_TRUE(other) << other.error();
  auto refused = verify(test_key(), *other, message_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the release is signed with another key");

  // The key id is not a secret: a forger can copy it.
  other->key_id = test_key().key_id;
  // With the ids equal, the id comparison no longer stops it, so check_signer must fail on the
  // signature it can check without the message.
  EXPECT_FALSE(check_signer(test_key(), *other));
  EXPECT_FALSE(verify(test_key(), *other, message_));

  // And the other key verifies its own signature.
  auto other_key = parse_public_key(other_public_key_);
  ASSERT_TRUE(other_key);
  // Parsed afresh, because the key id in `other` was overwritten above.
  EXPECT_TRUE(verify(*other_key, parse_signature(by_other_key_).value(), message_));
}

TEST_F(MinisignTest, RefusesAnAlteredTrustedCommentOrAnExchangedForm) {
  auto sig = parse_signature(prehashed_).value();
  // The trusted comment is covered by a signature of its own, so one added letter is enough to
  // break it while the message signature stays intact.
  sig.trusted_comment += "x";
  auto refused = check_signer(test_key(), sig);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the signature's trusted comment does not verify");
  EXPECT_FALSE(verify(test_key(), sig, message_));

  // A prehashed signature presented as legacy (and back) signs other bytes.
  auto as_legacy = parse_signature(prehashed_).value();
  as_legacy.form = Form::kLegacy;
  EXPECT_FALSE(verify(test_key(), as_legacy, message_));
  auto as_prehashed = parse_signature(legacy_).value();
  as_prehashed.form = Form::kPrehashed;
  EXPECT_FALSE(verify(test_key(), as_prehashed, message_));
}

TEST_F(MinisignTest, RefusesMalformedSignatures) {
  const std::string good = base64(prehashed_);
  // Returns line n, counted from 0, without its newline. For n = 2 the start moves past two
  // newlines. n must name an existing line: a failed find gives npos, and adding 1 wraps the start
  // back to 0.
  auto line = [&](int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = prehashed_.find('\n', start) + 1;
    return prehashed_.substr(start, prehashed_.find('\n', start) - start);
  };
  // The shortened fields stay valid base64, so it is their length that is wrong: 60 characters
  // decode to 45 bytes instead of 74, and dropping 4 characters from the last line leaves 61 bytes
  // instead of 64. The "EC" case has the full 74 bytes, but names an unknown algorithm.
  const std::string cases[] = {
      "",
      good.substr(0, good.size() / 2),                      // truncated in transit
      good.substr(0, good.size() - 4),                      // last quantum lost
      good + "\n",                                          // not plain base64
      base64(prehashed_.substr(0, prehashed_.size() / 2)),  // truncated file
      base64(line(0) + "\n" + line(1) + "\n"),              // no trusted comment
      base64(line(0) + "\n" + line(1) + "\n" + line(2) + "\n" + line(3) + "\nextra\n"),
      base64(line(0) + "\n" + line(1) + "\n" + "comment: " + line(2) + "\n" + line(3) + "\n"),
      base64(line(0) + "\n" + line(1).substr(0, 60) + "\n" + line(2) + "\n" + line(3) + "\n"),
      base64(line(0) + "\n" + line(1) + "\n" + line(2) + "\n" + line(3).substr(4) + "\n"),
      base64("untrusted comment: x\n" + base64("EC" + std::string(72, 'k')) + "\n" + line(2) +
             "\n" + line(3) + "\n"),
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(parse_signature_base64(text)) << text;
  }
  // The four lines, rebuilt, still parse: the cases above fail for their flaw.
  EXPECT_TRUE(parse_signature_base64(
      base64(line(0) + "\n" + line(1) + "\n" + line(2) + "\n" + line(3) + "\n")));
}

TEST_F(MinisignTest, RefusesMalformedPublicKeys) {
  const std::string file = testing::read_file(testing::test_public_key());
  // A key line is 56 characters for 42 bytes: 2 of algorithm, 8 of key id and 32 of key.
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  // Cut to 52 characters, the key decodes to 39 bytes; the "ED" case keeps all 42 and fails on the
  // algorithm alone.
  const std::string cases[] = {
      "",
      key_line,  // no comment line
      "untrusted comment: k\n" + key_line.substr(0, 52) + "\n",
      "untrusted comment: k\n" + base64("ED" + std::string(40, 'k')) + "\n",  // not an Ed key
      "comment: k\n" + key_line + "\n",
      "untrusted comment: k\n" + key_line + "\n" + key_line + "\n",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(parse_public_key(text)) << text;
  }
  // Windows line endings are accepted, so a key file saved with them still works.
  EXPECT_TRUE(parse_public_key("untrusted comment: k\r\n" + key_line + "\r\n"));
  EXPECT_FALSE(parse_public_key_base64("not base64!"));
}

}  // namespace
}  // namespace tidewick::update::minisign
