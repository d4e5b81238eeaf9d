#pragma once

// minisign signatures (Ed25519 through libsodium). The build's key and the manifest's
// signature are both the standard Base64 of the files minisign writes:
//   key:       "untrusted comment: …\n" + Base64("Ed" ‖ key id (8) ‖ public key (32))
//   signature: "untrusted comment: …\n" + Base64("Ed"|"ED" ‖ key id (8) ‖ signature (64)) +
//              "\ntrusted comment: …\n" + Base64(global signature (64))
// "Ed" signs the file itself, "ED" its BLAKE2b-512 hash; the global signature covers the
// signature and the trusted comment, so nothing in the trusted comment is read before it
// verifies.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater_error.hpp"

namespace brelvano::app::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// Standard Base64, "=" padding optional, blanks at both ends ignored.
std::optional<std::string> decode_base64(std::string_view text);

// The build's `pubkey` value.
std::expected<MinisignKey, UpdaterError> read_minisign_key(std::string_view base64_key_file);

// Verifies `data` against the manifest's `signature` value and the key, then, when
// `signed_version` is given, that the trusted comment names exactly that version in one
// field "version:<v>" (tab- or blank-separated). Returns the trusted comment.
std::expected<std::string, UpdaterError> verify_minisign(std::span<const std::uint8_t> data,
                                                         std::string_view base64_signature_file,
                                                         const MinisignKey& key,
                                                         std::optional<std::string_view> signed_version);

// The version a verified trusted comment names: none when it names none, an error text
// when it names more than one.
std::expected<std::optional<std::string>, std::string> trusted_comment_version(std::string_view comment);

}  // namespace brelvano::app::updater
