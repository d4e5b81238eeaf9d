// Peak memory of an update: the download, both signature checks and the install of a
// 100 MB release archive, against the archive's own size as the anchor. The whole archive
// is held in memory by design, so the ratio is expected near 2 (the body as it arrives,
// grown by doubling, plus the unpacked file's pages in the page cache do not count).
// The server runs in a child process so that its copy of the archive is not counted.
//   build/app/brelvano_app_bench --benchmark_filter=UpdateInstall
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "../runtime/updater/update_install.hpp"
#include "brelvano_test_paths.hpp"
#include "net_support/https_test_server.hpp"
#include "support/temp_folder.hpp"
#include "support/update_fixtures.hpp"
#include "support/update_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brelvano::app;
using namespace std::chrono_literals;

long install_status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// Resets the peak RSS to the current RSS (Linux 4.0 and later).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void UpdateInstallPeakRss(benchmark::State& state) {
  constexpr std::size_t kPayload = 100u * 1024 * 1024;
  const brelvano::testing::TestCerts certs = brelvano::testing::test_certs();
  if (!fs::exists(certs.leaf())) {
    const std::string make = "bash " + std::string(BRELVANO_MAKE_TEST_CERTS) + " '" + certs.dir.string() + "' >/dev/null";
    if (std::system(make.c_str()) != 0) {
      state.SkipWithError("cannot make the test certificates");
      return;
    }
  }
  testing::TempFolder home;
  const fs::path root = home.path() / "com.tivrelund.brelvano";
  const fs::path program = testing::lay_out_install_tree(root, "1.0.5");
  const testing::TestSigner signer;
  std::string archive;
  std::string signature;
  {
    // Random bytes do not compress: the archive is as large as its payload.
    std::string payload(kPayload, '\0');
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= payload.size(); i += 8) {
      const auto value = random();
      std::memcpy(payload.data() + i, &value, 8);
    }
    auto entries = testing::version_tree("1.0.6");
    entries.push_back(testing::ArchiveEntry::file("share/payload.bin", std::move(payload)));
    archive = testing::make_archive(entries);
    signature = signer.sign(archive, "version:1.0.6");
  }
  const std::size_t archive_size = archive.size();

  int ports[2];
  if (::pipe(ports) != 0) return;
  const pid_t child = ::fork();
  if (child == 0) {
    brelvano::testing::HttpsTestServer server(certs.leaf(), certs.leaf_key(), 600s);
    nlohmann::json manifest = {{"version", "1.0.6"}, {"url", server.base_url() + "/r.tar.gz"}, {"signature", signature}};
    server.script("/latest.json", {brelvano::testing::ScriptedResponse::with_status(200, manifest.dump())});
    server.script("/r.tar.gz", {brelvano::testing::ScriptedResponse::with_status(200, std::move(archive))});
    const std::uint16_t port = server.port();
    (void)!::write(ports[1], &port, sizeof port);
    server.wait_for_requests(1000, 600s);
    _exit(0);
  }
  std::string().swap(archive);
  std::uint16_t port = 0;
  (void)!::read(ports[0], &port, sizeof port);
  const std::string base = "https://127.0.0.1:" + std::to_string(port);

  for (auto _ : state) {
    state.PauseTiming();
    testing::lay_out_install_tree(root, "1.0.5");
    std::error_code ignored;
    fs::remove_all(root / "versions" / "1.0.6", ignored);
    updater::UpdaterShared shared;
    updater::InstallInputs inputs;
    inputs.check.state = testing::make_update_state();
    inputs.check.current_version = "1.0.5";
    inputs.check.values = updater::UpdaterValues{signer.pubkey(), {base + "/latest.json"}, true};
    inputs.check.trust = TrustConfig::from_ca_file(certs.ca());
    inputs.check.shared = &shared;
    inputs.install_root = root;
    inputs.running_program = program;
    const long before = install_status_kib("VmRSS:");
    reset_peak();
    state.ResumeTiming();
    const auto installed = updater::install_update(inputs);
    state.PauseTiming();
    const long peak = install_status_kib("VmHWM:");
    if (!installed) {
      state.SkipWithError(installed.error().message.c_str());
      break;
    }
    state.counters["archive_MiB"] = static_cast<double>(archive_size) / (1024.0 * 1024.0);
    state.counters["peak_rise_MiB"] = static_cast<double>(peak - before) / 1024.0;
    state.counters["peak_rise_over_archive"] = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(archive_size);
    state.ResumeTiming();
  }
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
}
BENCHMARK(UpdateInstallPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
