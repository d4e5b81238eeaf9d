/*
 * Reads minisign public keys and checks data against minisign signature files, both handed over as
 * base64 of the whole file. verify_minisign works in a fixed order: layout, key id, the signature
 * over the data, then the global signature over the trusted comment, and only then the version
 * named in that comment. Each step returns its own error at once, so the comment is neither parsed
 * nor returned until both signatures hold. Lines are views into the decoded file, which must
 * outlive them.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "ascii_text.hpp"

namespace brelvano::app::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix, so it is left out of the comment text that the global
// signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines without their line ends ("\r\n" allowed).
std::vector<std::string_view> lines_of(std::string_view text) {
  // A final line end adds no empty line: "a\nb\n" gives two lines. Empty lines in between are kept
  // and count towards the positions callers index.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool sodium_ready() {
  // sodium_init returns 1 when the library was already started, so only a negative result is a
  // failure. The static runs it once.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

UpdaterError invalid(std::string detail) { return UpdaterError(UpdaterErrorKind::signature_invalid, std::move(detail)); }

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  text = trim_ascii_blanks(text);
  // Room for the largest result, including an unpadded tail: 56 characters reserve 45 bytes and
  // decode to at most 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  // Each variant is strict about padding, so both are tried. Because an end pointer is passed, the
  // decoder can succeed after stopping at a foreign character; comparing it with the end of the
  // text refuses such partial input.
  for (const int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, variant) == 0 &&
        end == text.data() + text.size()) {
      out.resize(length);
      return out;
    }
  }
  return std::nullopt;
}

// Two layers are decoded: the argument gives the key file's text, and that text's second line is
// base64 again.
std::expected<MinisignKey, UpdaterError> read_minisign_key(std::string_view base64_key_file) {
  const auto file = decode_base64(base64_key_file);
  if (!file) return std::unexpected(invalid("the public key is not valid base64"));
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected(invalid("the public key is not a minisign key file"));
  }
  const auto key_line = decode_base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which keeps the copies
  // below within bounds.
  if (!key_line || key_line->size() != 42 || key_line->substr(0, 2) != "Ed") {
    return std::unexpected(invalid("the public key is not an Ed25519 minisign key"));
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), key_line->data() + 2, 8);
  std::memcpy(key.public_key.data(), key_line->data() + 10, 32);
  return key;
}

// Three outcomes: an error for a repeated field, an empty optional when there is none, otherwise
// the text after "version:". "timestamp:1 version:1.0.5" gives "1.0.5".
std::expected<std::optional<std::string>, std::string> trusted_comment_version(std::string_view comment) {
  std::optional<std::string> found;
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const auto end = comment.find_first_of(" \t");
    const std::string_view field = comment.substr(0, end);
    if (field.starts_with("version:")) {
      // Refusing a second field avoids choosing between two versions. A bare "version:" also
      // counts as found, with an empty value.
      if (found) return std::unexpected(std::string("more than one version field"));
      found = std::string(field.substr(8));
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return found;
}

std::expected<std::string, UpdaterError> verify_minisign(std::span<const std::uint8_t> data,
                                                         std::string_view base64_signature_file,
                                                         const MinisignKey& key,
                                                         std::optional<std::string_view> signed_version) {
  if (!sodium_ready()) return std::unexpected(invalid("the signature library cannot start"));
  const auto file = decode_base64(base64_signature_file);
  if (!file) return std::unexpected(invalid("the signature is not valid base64"));
  const auto lines = lines_of(*file);
  // The four lines are a comment, the signature, the trusted comment and the global signature;
  // further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(invalid("the signature is not a minisign signature file"));
  }
  const auto signature_line = decode_base64(lines[1]);
  // 2 algorithm bytes, 8 key id bytes and a 64-byte signature make 74.
  if (!signature_line || signature_line->size() != 74) {
    return std::unexpected(invalid("the signature line is malformed"));
  }
  const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected(invalid("unsupported signature algorithm"));
  // The id only tells which key was used and gives a clearer error; the proof is the signature
  // check below.
  if (std::memcmp(signature_line->data() + 2, key.key_id.data(), 8) != 0) {
    return std::unexpected(invalid("the signature was made with another key"));
  }
  const auto* signature = reinterpret_cast<const unsigned char*>(signature_line->data() + 10);

  int verified = -1;
  // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself. Mixing them up makes a
  // valid signature fail.
  if (algorithm == "ED") {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.public_key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, data.data(), data.size(), key.public_key.data());
  }
  if (verified != 0) return std::unexpected(invalid("the archive does not match its signature"));

  const std::string_view comment = lines[2].substr(kTrusted.size());
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(invalid("the global signature is malformed"));
  }
  // The signed message is the 64 signature bytes followed by the comment text, which ties the
  // comment to this one signature: a comment taken from another signature file fails here.
  std::string covered(signature_line->substr(10, 64));
  covered.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.public_key.data()) != 0) {
    return std::unexpected(invalid("the trusted comment does not match its signature"));
  }
  // Only now is the trusted comment the signer's.
  if (signed_version) {
    const auto named = trusted_comment_version(comment);
    if (!named) return std::unexpected(invalid(named.error()));
    if (!*named) return std::unexpected(UpdaterError(UpdaterErrorKind::signature_no_version));
    if (**named != *signed_version) {
      return std::unexpected(UpdaterError(UpdaterErrorKind::signature_other_version, **named));
    }
  }
  // Copied because the view points into the decoded file, which ends with this call.
  return std::string(comment);
}

}  // namespace brelvano::app::updater
