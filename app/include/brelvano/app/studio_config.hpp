#pragma once
// The Studio window and the policy of the pages it shows.
#include <string_view>

namespace brelvano::app {

// The label of the Studio window: the command permissions and every invoke name it. Its size,
// title and page come from the compiled configuration's window of this label.
inline constexpr std::string_view kStudioWindowLabel = "main";

inline constexpr std::string_view kStudioScheme = "brelvano";
inline constexpr std::string_view kStudioHost = "localhost";
inline constexpr std::string_view kStudioOrigin = "brelvano://localhost";
// Raw-bytes invokes are POSTed here; the rest of the command channel is the script-message
// handler, which needs no connect source.
inline constexpr std::string_view kStudioIpcPrefix = "/__ipc/";
// The request header that carries the bridge's per-run token on a raw-bytes invoke. A form,
// a link or an address typed into the view cannot set it, so no navigation is an invoke.
inline constexpr std::string_view kStudioIpcTokenHeader = "Brelvano-Ipc-Token";

}  // namespace brelvano::app
