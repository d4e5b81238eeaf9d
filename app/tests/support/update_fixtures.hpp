/*
 * Builds the signed texts and release archives in memory, and the install tree on disk. A
 * TestSigner makes its key pair once, in its constructor, and puts the same key id in its
 * public-key text and its signatures, so the outputs of one signer belong together. Entries listed
 * by hand or by version_tree go through make_archive, whose returned bytes can be signed as they
 * are. lay_out_install_tree writes through write_file, and a second call with another version adds
 * that version and moves `current` to it.
 */
#pragma once

// What the update tests build per run: a signing key (libsodium) that writes minisign's
// key and signature files, release archives (tar.gz, libarchive) with any entries a test
// asks for, and a per-user install tree laid out as the program's own.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if __has_include("brelvano_test_paths.hpp")
#include "brelvano_test_paths.hpp"
#endif

namespace brelvano::app::testing {

// The length macro counts a terminating NUL: three input bytes give 5, four characters and the
// NUL, which is cut off below. Empty input gives an empty string.
inline std::string base64_of(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key made for one test run; no private key is ever written anywhere.
class TestSigner {
 public:
  TestSigner() {
    // sodium_init returns 1 when the library is already set up, so several signers can be made in
    // one process; only a negative result stops the run.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }
  // The build value `updater.pubkey`: Base64 of the public-key file.
  [[nodiscard]] std::string pubkey() const {
    // The line is 2 + 8 + 32 = 42 bytes before Base64. It says "Ed" even for prehashed signatures,
    // because only the signature line names that choice.
    std::string line = "Ed";
    line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    line.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
    return base64_of("untrusted comment: minisign public key " + key_id_hex() + "\n" + base64_of(line) + "\n");
  }
  // The manifest's `signature`: Base64 of a signature file over `data`. `prehashed` signs
  // BLAKE2b-512 of the data ("ED"), else the data itself ("Ed").
  [[nodiscard]] std::string sign(std::string_view data, std::string_view trusted_comment, bool prehashed = true,
                                 std::string_view untrusted_comment = "signature from minisign secret key") const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_key_.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           secret_key_.data());
    }
    // A verifier reads from these two letters whether to hash the data first, so they must agree
    // with the branch taken above.
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    // The second signature covers the 64 raw signature bytes and then the trusted comment without
    // its label, which ties that comment to this signature. Neither signature covers the untrusted
    // comment, so a change to it leaves both valid.
    std::string covered(reinterpret_cast<const char*>(signature.data()), signature.size());
    covered.append(trusted_comment);
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(covered.data()),
                         covered.size(), secret_key_.data());
    const std::string file = "untrusted comment: " + std::string(untrusted_comment) + "\n" + base64_of(line) +
                             "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                             base64_of(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) +
                             "\n";
    return base64_of(file);
  }
  // A signer that claims this one's key id with another key.
  [[nodiscard]] TestSigner impostor() const {
    // The constructor has already made a fresh key pair, so with the id copied a signature names
    // this signer's key and then fails to verify with it.
    TestSigner other;
    other.key_id_ = key_id_;
    return other;
  }

 private:
  [[nodiscard]] std::string key_id_hex() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are printed last to first, as a little-endian number is written: 01 02 03 04 05 06 07
    // 08 gives 0807060504030201. The test comes before the decrement, so the unsigned index stops
    // at 0.
    for (std::size_t i = key_id_.size(); i-- > 0;) {
      out.push_back(digits[key_id_[i] >> 4]);
      out.push_back(digits[key_id_[i] & 15]);
    }
    return out;
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

// One entry of a test archive.
struct ArchiveEntry {
  // The type decides how `content` is read; make_archive ignores it for folders, devices and
  // fifos.
  enum class Type { file, folder, symlink, hardlink, char_device, fifo };
  std::string name;
  Type type = Type::file;
  std::string content;  // the file's bytes, or the link's target
  int mode = 0644;

  static ArchiveEntry file(std::string name, std::string content, int mode = 0644) {
    return {std::move(name), Type::file, std::move(content), mode};
  }
  static ArchiveEntry link(std::string name, std::string target) {
    return {std::move(name), Type::symlink, std::move(target), 0777};
  }
};

// A tar.gz of the entries, in order.
inline std::string make_archive(const std::vector<ArchiveEntry>& entries) {
  // The writer appends every block here through the pointer given to archive_write_open, so this
  // string has to outlive the writer.
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* user, const void* data, std::size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (item.type) {
      case ArchiveEntry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A tar header holds the length and comes before the data, so the size must be set before
        // archive_write_header.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case ArchiveEntry::Type::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case ArchiveEntry::Type::hardlink:
        // A hard link is a header that names another path in the archive, so it gets no size and
        // no data.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
      case ArchiveEntry::Type::char_device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case ArchiveEntry::Type::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(writer, entry);
    if (item.type == ArchiveEntry::Type::file && !item.content.empty()) {
      archive_write_data(writer, item.content.data(), item.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the last tar blocks and the end of the gzip stream into `out`; without it the
  // archive would be cut off.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

// The entries of a well-formed version tree whose program is `program`.
inline std::vector<ArchiveEntry> version_tree(std::string_view version, std::string program = "#!/bin/sh\nexit 0\n") {
  return {ArchiveEntry{"bin", ArchiveEntry::Type::folder, "", 0755},
          ArchiveEntry::file("bin/brelvano", std::move(program), 0755),
          ArchiveEntry::file("VERSION", std::string(version) + "\n"),
          ArchiveEntry{"share", ArchiveEntry::Type::folder, "", 0755},
          ArchiveEntry::file("share/readme.txt", "data\n")};
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes, int mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, before the mode is set. The chmod
  // then makes the mode exact whatever the umask is.
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// <root>/versions/<version>/{bin/brelvano (a copy of `program`, or a stub), VERSION},
// `current` on it and the launcher. Returns the installed program's path.
inline std::filesystem::path lay_out_install_tree(const std::filesystem::path& root, std::string_view version,
                                                  const std::optional<std::filesystem::path>& program = {}) {
  namespace fs = std::filesystem;
  const fs::path folder = root / "versions" / std::string(version);
  fs::create_directories(folder / "bin");
  const fs::path installed = folder / "bin" / "brelvano";
  if (program) {
    fs::copy_file(*program, installed, fs::copy_options::overwrite_existing);
    ::chmod(installed.c_str(), 0755);
  } else {
    write_file(installed, "#!/bin/sh\nexit 0\n", 0755);
  }
  write_file(folder / "VERSION", std::string(version) + "\n");
  std::error_code ignored;
  // This removes the link itself, not the version folder it points to. Creating a link over an
  // existing one would throw.
  fs::remove(root / "current", ignored);
  // The target is relative, for example `versions/1.2.0`, so it resolves from `root` and still
  // holds if the whole tree is moved.
  fs::create_directory_symlink(fs::path("versions") / std::string(version), root / "current");
#ifdef BRELVANO_LAUNCHER_SCRIPT
  write_file(root / "bin" / "brelvano", read_file(BRELVANO_LAUNCHER_SCRIPT), 0755);
#else
  // The script goes two folders up from its own real path, `root/bin/brelvano`, to find the root,
  // then hands its arguments to the program behind `current`.
  write_file(root / "bin" / "brelvano",
             "#!/bin/sh\n"
             "root=$(dirname \"$(dirname \"$(readlink -f \"$0\")\")\")\n"
             "exec \"$root/current/bin/brelvano\" \"$@\"\n",
             0755);
#endif
  // The path runs through the version folder, not through `current`, so it keeps naming this
  // version after a switch.
  return installed;
}

}  // namespace brelvano::app::testing
