#pragma once
// The desktop around the driven program, as a user or a meeting app has it: openbox managing
// the windows, other clients' windows (xterms painted in one colour), and the X tools that
// move, activate and grab them.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program/driven_program.hpp"
#include "support/x11_client.hpp"
#include "support/x11_grab.hpp"

namespace brelvano::app::testing {

// Every test here runs on a desktop that openbox manages.
class OnOpenbox : public ::testing::Test {
 protected:
  void SetUp() override {
    wm_ = std::make_unique<capture_x11::testing::WindowManagerGuard>();
    ASSERT_TRUE(wm_->ready()) << "openbox is not managing windows";
  }
  std::unique_ptr<capture_x11::testing::WindowManagerGuard> wm_;
};

// An xterm of its own process, painted in one colour, running nothing but a sleep.
class Xterm {
 public:
  Xterm(const std::string& colour, const std::string& title, int x, int y)
      : title_(title),
        client_({"xterm", "-bg", colour, "-fg", colour, "-title", title, "-geometry",
                 "60x20+" + std::to_string(x) + "+" + std::to_string(y), "-e", "sleep", "3600"}) {
    if (client_.started()) {
      eventually([&] { return (window_ = find_window_by_name("^" + title + "$")).has_value(); }, 20s);
    }
  }
  bool ok() const { return client_.started() && window_.has_value(); }
  unsigned long window() const { return window_.value_or(0); }
  const std::string& title() const { return title_; }
  pid_t pid() const { return client_.pid(); }

 private:
  std::string title_;
  Child client_;
  std::optional<unsigned long> window_;
};

// The Presenter window while exactly one is open.
inline std::optional<unsigned long> presenter_window() { return find_window_by_name("^Brelvano Presenter$"); }

// The colour at the centre of a placement's rect in a grab of the Presenter.
inline Grab::Rgb centre_of(const Grab& grab, const nlohmann::json& rect) {
  const auto x = rect["x"].get<double>() + rect["w"].get<double>() / 2;
  const auto y = rect["y"].get<double>() + rect["h"].get<double>() / 2;
  return grab.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

inline constexpr Grab::Rgb kRed{255, 0, 0};
inline constexpr Grab::Rgb kBlue{0, 0, 255};

// A window's inside on the root, in pixels.
struct WindowArea {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const WindowArea&) const = default;
};

// The number after `name` in an X tool's output; -1 when it is not there.
inline int field(const std::string& text, const std::string& name) {
  const auto at = text.find(name);
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + name.size()));
}

// The window's inside on the root, as xwininfo gives it.
inline std::optional<WindowArea> geometry_of(unsigned long xid) {
  const auto text = run_command("xwininfo -id " + std::to_string(xid) + " 2>/dev/null");
  if (text.find("Absolute upper-left X:") == std::string::npos) return std::nullopt;
  return WindowArea{field(text, "Absolute upper-left X:"), field(text, "Absolute upper-left Y:"),
                    field(text, "Width:"), field(text, "Height:")};
}

// The windows whose name is exactly `name` (xdotool search), the mapped ones only by default.
inline std::vector<unsigned long> windows_named(const std::string& name, bool visible_only = true) {
  std::istringstream lines(run_command(std::string("xdotool search ") + (visible_only ? "--onlyvisible " : "") +
                                       "--name '^" + name + "$' 2>/dev/null"));
  std::vector<unsigned long> out;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(std::stoul(line));
  }
  return out;
}

// The root's children, bottom to top, as XQueryTree gives them (xwininfo lists them top first).
inline std::vector<unsigned long> root_children() {
  std::istringstream lines(run_command("xwininfo -root -children 2>/dev/null"));
  std::vector<unsigned long> out;
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("0x");
    if (line.rfind("     0x", 0) == 0 && at != std::string::npos) out.push_back(std::stoul(line.substr(at), nullptr, 16));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// The root child that holds the client: its window-manager frame.
inline unsigned long frame_of(unsigned long client) {
  unsigned long current = client;
  for (int i = 0; i < 8; ++i) {
    const auto text = run_command("xwininfo -tree -id " + std::to_string(current) + " 2>/dev/null");
    const auto root = text.find("Root window id: ");
    const auto parent = text.find("Parent window id: ");
    if (root == std::string::npos || parent == std::string::npos) return 0;
    const auto root_id = std::stoul(text.substr(root + 16), nullptr, 16);
    const auto parent_id = std::stoul(text.substr(parent + 18), nullptr, 16);
    if (parent_id == root_id) return current;
    current = parent_id;
  }
  return 0;
}

// Moves a window as a user would, and lets the window manager settle.
inline void move_window(unsigned long xid, int x, int y) {
  run_command("xdotool windowmove --sync " + std::to_string(xid) + " " + std::to_string(x) + " " +
              std::to_string(y) + " 2>/dev/null");
}
inline void activate(unsigned long xid) {
  run_command("xdotool windowactivate --sync " + std::to_string(xid) + " 2>/dev/null");
}

}  // namespace brelvano::app::testing
