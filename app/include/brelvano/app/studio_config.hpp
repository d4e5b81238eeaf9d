#pragma once
// The Studio window and the policy of the pages it shows.
#include <string_view>

namespace brelvano::app {

struct StudioWindowDefinition {
  std::string_view label = "main";
  std::string_view address = "index.html";
  std::string_view title = "Brelvano Studio";
  int width = 1320;
  int height = 820;
  int min_width = 960;
  int min_height = 600;
};

inline constexpr StudioWindowDefinition kStudioWindow{};

inline constexpr std::string_view kStudioScheme = "brelvano";
inline constexpr std::string_view kStudioHost = "localhost";
inline constexpr std::string_view kStudioOrigin = "brelvano://localhost";
// Raw-bytes invokes are POSTed here; the rest of the command channel is the script-message
// handler, which needs no connect source.
inline constexpr std::string_view kStudioIpcPrefix = "/__ipc/";
// The request header that carries the bridge's per-run token on a raw-bytes invoke. A form,
// a link or an address typed into the view cannot set it, so no navigation is an invoke.
inline constexpr std::string_view kStudioIpcTokenHeader = "Brelvano-Ipc-Token";

// Scripts and everything else only from the program's own files; images also as data: and
// blob: URLs; inline styles allowed; connections only to the command channel; no frames.
inline constexpr std::string_view kStudioContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "connect-src brelvano://localhost/__ipc/; frame-src 'none'; object-src 'none'; base-uri 'none'";

inline constexpr std::string_view kAppVersion = "1.0.5";

}  // namespace brelvano::app
