// Update signatures: minisign files verified with the build's key before anything is
// unpacked, the trusted comment read only after its own signature verifies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "runtime/updater/minisign.hpp"
#include "support/temp_folder.hpp"
#include "support/update_fixtures.hpp"

namespace brelvano::app::updater {
namespace {

using testing::base64_of;
using testing::TestSigner;

// A view without a copy: the text has to stay alive while the span is in use. A temporary passed
// within one call expression lives long enough.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Checks `signature` with the public key of `key_owner`, who need not be the one who signed. The
// forgery cases rely on that by passing a stranger's signature. Without a last argument the
// signature must name 1.0.6; std::nullopt drops that rule.
std::expected<std::string, UpdaterError> verify(const TestSigner& key_owner, std::string_view data,
                                                const std::string& signature,
                                                std::optional<std::string_view> version = "1.0.6") {
  auto key = read_minisign_key(key_owner.pubkey());
  EXPECT_TRUE(key.has_value());
  // EXPECT_TRUE records the failure but goes on, so the missing key has to be turned into an error
  // here before it is dereferenced.
  if (!key) return std::unexpected(key.error());
  return verify_minisign(bytes_of(data), signature, *key, version);
}

TEST(UpdateSignature, BothAlgorithmsVerifyAndTheTrustedCommentNamesTheVersion) {
  const TestSigner signer;
  const std::string data = "archive bytes";
  // Minisign signs either a hash of the data ("ED") or, in the legacy form, the data itself
  // ("Ed"). The verifier has to tell them apart from the file alone, as verify() is not told which
  // one was used.
  for (const bool prehashed : {true, false}) {
    const auto verified = verify(signer, data, signer.sign(data, "timestamp:1700000000\tversion:1.0.6", prehashed));
    ASSERT_TRUE(verified.has_value()) << verified.error().message();
    // Success yields the whole trusted comment, not just the version found in it.
    EXPECT_EQ(*verified, "timestamp:1700000000\tversion:1.0.6");
  }
  // Without the signed-version rule any trusted comment will do.
  EXPECT_TRUE(verify(signer, data, signer.sign(data, "file:x.tar.gz"), std::nullopt).has_value());
}

TEST(UpdateSignature, EveryForgeryIsRefusedWithItsKind) {
  const TestSigner signer;
  const TestSigner stranger;
  const std::string data = "archive bytes";
  const std::string good = signer.sign(data, "version:1.0.6");
  // A signature file whose trusted comment was rewritten after signing.
  auto decoded = decode_base64(good);
  ASSERT_TRUE(decoded.has_value());
  std::string forged_comment = *decoded;
  // 13 is the length of "version:1.0.6", so one digit changes and the rest of the file keeps its
  // place. The signature over the data still fits; the one covering the trusted comment does not.
  forged_comment.replace(forged_comment.find("version:1.0.6"), 13, "version:1.0.7");

  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    UpdaterErrorKind kind;
  };
  // The rows expecting signature_other_version or signature_no_version are properly signed by the
  // right key, so the version rule alone refuses them. A field has to match whole, hence
  // "xversion:1.0.6" counts as none. Two version fields are refused as invalid even when they
  // agree, and a version in the untrusted comment does not count.
  const Case cases[] = {
      {"another key", data, stranger.sign(data, "version:1.0.6"), UpdaterErrorKind::signature_invalid},
      {"another key under the same id", data, signer.impostor().sign(data, "version:1.0.6"),
       UpdaterErrorKind::signature_invalid},
      {"other bytes", "archive bytez", good, UpdaterErrorKind::signature_invalid},
      {"a rewritten trusted comment", data, base64_of(forged_comment), UpdaterErrorKind::signature_invalid},
      {"a comment naming 1.0.5", data, signer.sign(data, "version:1.0.5"), UpdaterErrorKind::signature_other_version},
      {"no version at all", data, signer.sign(data, "timestamp:1700000000"), UpdaterErrorKind::signature_no_version},
      {"the version only in the untrusted comment", data,
       signer.sign(data, "timestamp:1700000000", true, "version:1.0.6"), UpdaterErrorKind::signature_no_version},
      {"two version fields", data, signer.sign(data, "version:1.0.6 version:1.0.6"),
       UpdaterErrorKind::signature_invalid},
      {"a version as a field's tail", data, signer.sign(data, "xversion:1.0.6"), UpdaterErrorKind::signature_no_version},
      {"not base64", data, "!!!", UpdaterErrorKind::signature_invalid},
      {"base64 of nonsense", data, base64_of("hello\nworld\n"), UpdaterErrorKind::signature_invalid},
  };
  for (const auto& c : cases) {
    const auto verified = verify(signer, c.data, c.signature);
    ASSERT_FALSE(verified.has_value()) << c.what;
    EXPECT_EQ(verified.error().kind(), c.kind) << c.what << ": " << verified.error().message();
  }
  // An algorithm id other than "Ed" and "ED" is refused as such, before any signature is
  // checked; both allowed ids verify the same untouched line.
  const auto second = decoded->find('\n') + 1;
  const auto line_size = decoded->find('\n', second) - second;
  const auto line = decode_base64(decoded->substr(second, line_size));
  ASSERT_TRUE(line.has_value());
  for (const char* id : {"Xd", "ed", "EE", "Ee", "dE"}) {
    auto relabelled = *line;
    // The decoded line starts with the two-byte algorithm id. Overwriting just those leaves the
    // key id and the signature bytes as they were.
    relabelled.replace(0, 2, id);
    auto lines = *decoded;
    // The relabelled line has as many bytes as before, so its Base64 is equally long and the lines
    // after it are untouched.
    lines.replace(second, line_size, base64_of(relabelled));
    const auto verified = verify(signer, data, base64_of(lines));
    ASSERT_FALSE(verified.has_value()) << id;
    EXPECT_EQ(verified.error().kind(), UpdaterErrorKind::signature_invalid) << id;
    // The message is compared too, because a signature that was checked and failed would carry the
    // same kind.
    EXPECT_EQ(verified.error().message(), "the signature does not verify: unsupported signature algorithm") << id;
  }
  EXPECT_TRUE(verify(signer, data, good).has_value()) << "the untouched file, \"ED\", verifies";
}

TEST(UpdateSignature, KeysAndPaddingAsMinisignWritesThem) {
  const TestSigner signer;
  EXPECT_EQ(signer.pubkey().size(), 152u);
  EXPECT_TRUE(signer.pubkey().starts_with("dW50cnVzdGVkIGNvbW1lbnQ6"));
  EXPECT_TRUE(read_minisign_key(signer.pubkey()).has_value());
  // Padded and unpadded Base64 both decode; blanks at the ends do not matter.
  EXPECT_EQ(decode_base64("YWI="), "ab");
  // Three characters carry 18 bits: two bytes and two bits left over. The missing "=" adds no
  // data, so it can be left out.
  EXPECT_EQ(decode_base64("YWI"), "ab");
  EXPECT_EQ(decode_base64(" YWJj\n"), "abc");
  // Padding may stand at the end but not in front of further characters.
  EXPECT_FALSE(decode_base64("YW=I").has_value());
  // The file has the two lines of a key, but its second line decodes to 3 bytes, too few for a
  // key.
  EXPECT_FALSE(read_minisign_key(base64_of("untrusted comment: x\nAAAA\n")).has_value());
  EXPECT_FALSE(read_minisign_key("").has_value());
}

TEST(UpdateSignature, TrustedCommentFields) {
  // The result has two levels. An outer failure means the comment is contradictory, as with two
  // version fields; an empty inner optional means no version was named. Tabs, single blanks and
  // runs of blanks all separate fields.
  EXPECT_EQ(trusted_comment_version("version:1.0.6").value(), std::optional<std::string>("1.0.6"));
  EXPECT_EQ(trusted_comment_version("timestamp:1\tfile:a version:2.0.0  hashed").value(),
            std::optional<std::string>("2.0.0"));
  EXPECT_EQ(trusted_comment_version("timestamp:1 file:a").value(), std::optional<std::string>());
  EXPECT_FALSE(trusted_comment_version("version:1 version:2").has_value());
}

// Debian's minisign signs, our verifier accepts: the prehashed default and, where the
// command offers it, the legacy form.
TEST(UpdateSignature, DebiansMinisignInteroperates) {
  if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
  testing::TempFolder folder;
  const auto dir = folder.path();
  const auto pub = dir / "key.pub";
  const auto sec = dir / "key.sec";
  const auto archive = dir / "release.tar.gz";
  testing::write_file(archive, "the archive's bytes\n");
  // -W makes a key without a password, so that neither this command nor the signing below has to
  // ask for one.
  const std::string make_key = "minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_key.c_str()), 0);
  const auto key = read_minisign_key(base64_of(testing::read_file(pub)));
  ASSERT_TRUE(key.has_value()) << key.error().message();
  // minisign writes the key id in its comment without leading zeros, so the file, and its
  // base64, is a few characters shorter for one key in sixteen.
  EXPECT_GE(base64_of(testing::read_file(pub)).size(), 140u);
  EXPECT_LE(base64_of(testing::read_file(pub)).size(), 152u);
  for (const std::string legacy : {"", " -l"}) {
    // The length of the option keeps the two files apart: release0.minisig for the default and
    // release3.minisig for " -l".
    const auto sig = dir / ("release" + std::to_string(legacy.size()) + ".minisig");
    const std::string sign = "minisign -S" + legacy + " -s '" + sec.string() + "' -m '" + archive.string() + "' -x '" +
                             sig.string() + "' -t 'version:1.0.6' </dev/null >/dev/null 2>&1";
    if (std::system(sign.c_str()) != 0) {
      // A failure to sign is tolerated for the legacy option alone; the default form has to work
      // wherever the command is installed.
      EXPECT_FALSE(legacy.empty()) << "the default signature could not be made";
      continue;
    }
    const std::string data = testing::read_file(archive);
    const auto verified = verify_minisign(bytes_of(data), base64_of(testing::read_file(sig)), *key, "1.0.6");
    EXPECT_TRUE(verified.has_value()) << legacy << ": " << verified.error().message();
    // One byte more than what was signed has to be refused, with the same signature file and key
    // that were accepted just before.
    EXPECT_FALSE(verify_minisign(bytes_of(data + "x"), base64_of(testing::read_file(sig)), *key, "1.0.6").has_value());
  }
}

}  // namespace
}  // namespace brelvano::app::updater
