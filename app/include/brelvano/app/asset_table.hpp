#pragma once
// Studio's web files, kept Brotli-compressed in memory and decompressed on every request.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/app/embedded_assets.hpp"

namespace brelvano::app {

enum class CspHashKind { Script, Style };

struct CspHash {
  CspHashKind kind;
  std::string text;  // "'sha256-<44 Base64 characters>'"
};

class AssetTable {
 public:
  AssetTable() = default;
  // Entries are copied by reference: the bytes must outlive the table (the compiled-in
  // arrays do).
  explicit AssetTable(std::span<const EmbeddedAsset> entries, std::vector<CspHash> global_hashes = {},
                      std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes = {});

  // The table of the compiled-in Studio files.
  static AssetTable embedded();

  // The decompressed bytes of the entry whose path equals `path` byte for byte; nothing when
  // no entry has that path or its bytes do not decompress completely.
  std::optional<std::string> get(std::string_view path) const;

  std::span<const EmbeddedAsset> entries() const { return entries_; }

  // The page's own hashes (when it is an HTML page in the map), then the global ones.
  std::vector<CspHash> hashes_for(std::string_view path) const;

 private:
  std::vector<EmbeddedAsset> entries_;
  std::vector<CspHash> global_hashes_;
  std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes_;
};

// What a request for one address under the Studio scheme is answered with.
struct ResolvedAsset {
  std::string path;   // the table path that answered
  std::string bytes;  // decompressed content
  bool fell_back = false;  // the entry page answered for a path the table does not hold
};

// Maps a request path to a table entry: the path as it is (with a "/" put in front when it
// lacks one), then with ".html", then with "/index.html", then the entry page "/index.html".
// Nothing only when not even the entry page can be served.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);

// The Content-Type for a served path, by its extension.
std::string_view mime_type_for(std::string_view path);

// Brotli-decodes a whole buffer: nothing unless the stream ends exactly at the buffer's end.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> packed, std::size_t size_hint = 0);

}  // namespace brelvano::app
