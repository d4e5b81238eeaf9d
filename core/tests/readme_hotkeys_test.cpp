// The README's table of global hot keys is the defaults' table: one row per hot key, named by
// its place in settings.json, with the keys `default_hotkeys` gives it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "brelvano/core/hotkeys.hpp"
#include "brelvano/core/json.hpp"
#include "brelvano_test_paths.hpp"

namespace brelvano::core {
namespace {

// "hotkeys.undo" -> "Ctrl+Alt+Z", "hotkeys.focusSource[0]" -> "Ctrl+Alt+1", ...
std::map<std::string, std::string> default_rows() {
  std::map<std::string, std::string> rows;
  const Json json = hotkeys_to_json(default_hotkeys());
  for (const auto& [name, value] : json.items()) {
    if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        rows["hotkeys." + name + "[" + std::to_string(i) + "]"] = value[i].get<std::string>();
      }
    } else {
      rows["hotkeys." + name] = value.get<std::string>();
    }
  }
  return rows;
}

TEST(ReadmeHotkeys, TheTableHoldsEveryDefaultHotKeyOnce) {
  std::ifstream readme(std::string(BRELVANO_TEST_DATA_DIR) + "/../README.md");
  ASSERT_TRUE(readme) << "README.md beside core/";
  const std::regex row(R"(^\|[^|]*\| `(hotkeys\.[^`]+)` \| `([^`]+)` \|\s*$)");
  std::map<std::string, std::string> table;
  for (std::string line; std::getline(readme, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, row)) continue;
    EXPECT_TRUE(table.emplace(match[1], match[2]).second) << "twice: " << match[1];
  }
  EXPECT_EQ(table, default_rows());
}

}  // namespace
}  // namespace brelvano::core
