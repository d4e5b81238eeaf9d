/*
 * Serves Studio's embedded, brotli-packed files by path, with their content hashes and MIME types.
 * The table sorts its entries once, and lookups then use binary search and unpack the file afresh
 * on each call. Request resolution tries several spellings of a path through that lookup before
 * falling back to the index page.
 */
#include "brelvano/app/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace brelvano::app {

AssetTable::AssetTable(std::span<const EmbeddedAsset> entries, std::vector<CspHash> global_hashes,
                       std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes)
    : entries_(entries.begin(), entries.end()),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {
  // The binary search in get relies on this order and on the same comparison of paths.
  std::sort(entries_.begin(), entries_.end(),
            [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; });
}

AssetTable AssetTable::embedded() {
  // The generator refuses inline scripts, so every HTML page has an empty hash list, and the
  // bridge comes in as a user script, which the page's policy does not govern: no global
  // hashes are needed.
  std::map<std::string, std::vector<CspHash>, std::less<>> pages;
  for (const auto& entry : embedded_studio_assets()) {
    if (entry.path.ends_with(".html")) pages.emplace(std::string(entry.path), std::vector<CspHash>{});
  }
  return AssetTable(embedded_studio_assets(), {}, std::move(pages));
}

// Returns nothing unless the input is exactly one complete stream. The size hint only reserves
// memory; a wrong one does not change the result.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> packed, std::size_t size_hint) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.reserve(size_hint);
  const uint8_t* next_in = packed.data();
  std::size_t avail_in = packed.size();
  std::array<uint8_t, 16384> buffer{};
  // Set this way only to enter the loop. Each pass drains up to 16384 bytes, so a 40000-byte file
  // needs at least three passes.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // All input was offered at once, so a request for more means it was cut short. Bytes left after
  // a complete stream are refused too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                                   [](const EmbeddedAsset& e, std::string_view p) { return e.path < p; });
  // lower_bound gives the first path not less than the wanted one, which may be a different path.
  if (it == entries_.end() || it->path != path) return std::nullopt;
  return brotli_decompress(it->brotli, it->original_size);
}

std::vector<CspHash> AssetTable::hashes_for(std::string_view path) const {
  std::vector<CspHash> out;
  // A page without an entry of its own still gets the global hashes.
  if (const auto it = page_hashes_.find(path); it != page_hashes_.end()) out = it->second;
  out.insert(out.end(), global_hashes_.begin(), global_hashes_.end());
  return out;
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string path(request_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  // For "about" this tries "/about", "/about.html" and "/about/index.html". An entry that fails to
  // unpack counts as absent, so the search goes on.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (auto bytes = table.get(candidate)) return ResolvedAsset{candidate, std::move(*bytes), false};
  }
  // The true flag tells the caller that the index page stands in for a path that was not found.
  if (auto bytes = table.get("/index.html")) return ResolvedAsset{"/index.html", std::move(*bytes), true};
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const std::size_t slash = path.rfind('/');
  // Only the last segment is searched for a dot, so "/v1.2/readme" has no extension. With several
  // dots the last one counts: "app.min.js" gives ".js".
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  // Lower-casing makes ".PNG" match ".png". Taking unsigned char matters because tolower is
  // undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, type] : types) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace brelvano::app
