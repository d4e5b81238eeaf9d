#pragma once
#include <string>
#include <string_view>

namespace brelvano::app {

// The document-start script that gives Studio's page window.__BRELVANO_IPC__.
std::string bridge_script_source(std::string_view token);

}  // namespace brelvano::app
