// The program as the network tests run it: the shipped start-up, with the `analytics`
// and `updater` plug-in settings, the key prefix and the CA the sender and the updater
// trust taken from the file
// named by BRELVANO_TEST_PLUGINS_FILE. Built for the tests only and never installed.
//
//   {"plugins": {"analytics": {...}, "updater": {...}}, "keyPrefix": "phc_", "caFile": "/…/ca.pem"}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <X11/Xlib.h>

#include "../../runtime/analytics/usage_runtime.hpp"
#include "../../runtime/https_client.hpp"
#include "../../runtime/updater/update_check.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/run.hpp"
#include "brelvano/app/wiring.hpp"

namespace {

nlohmann::json* g_test_file = new nlohmann::json(nlohmann::json::object());

void load_test_file() {
  const char* path = std::getenv("BRELVANO_TEST_PLUGINS_FILE");
  if (path == nullptr) return;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (!parsed.is_object()) {
    std::fprintf(stderr, "test program: %s is not a JSON object\n", path);
    std::exit(2);
  }
  *g_test_file = std::move(parsed);
}

void adjust(brelvano::app::GeneratedContext& context) {
  if (const auto plugins = g_test_file->find("plugins"); plugins != g_test_file->end() && plugins->is_object()) {
    for (const auto& [name, value] : plugins->items()) context.config.plugins[name] = value;
  }
}

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  brelvano::app::init_http_once();
  load_test_file();
  using namespace brelvano::app::analytics;
  if (const auto prefix = g_test_file->find("keyPrefix"); prefix != g_test_file->end() && prefix->is_string()) {
    usage_runtime().service_values = [text = prefix->get<std::string>()] {
      auto values = brelvano::app::usage_service_values();
      values.key_prefix = text;
      return values;
    };
  }
  if (const auto ca = g_test_file->find("caFile"); ca != g_test_file->end() && ca->is_string()) {
    usage_runtime().make_poster = [file = ca->get<std::string>()] {
      return std::make_unique<HttpsBatchPoster>(brelvano::app::TrustConfig::from_ca_file(file));
    };
    brelvano::app::updater::updater_runtime().trust = [file = ca->get<std::string>()] {
      return brelvano::app::TrustConfig::from_ca_file(file);
    };
  }
  brelvano::app::set_context_adjuster(&adjust);
  brelvano::app::wire_setup_slots();
  brelvano::app::run_app_main(argc, argv);
}
