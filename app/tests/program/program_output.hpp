#pragma once
// What GLib and GTK complain about in the driven program's output. A CRITICAL of GLib or GTK,
// or a warning of GLib's object system, says that a call broke a library's contract (a widget
// used after its end, a signal on the wrong object): the call went wrong even when the test's
// own checks pass, so the harness fails the test that printed one. Header-only and plain, so
// that it is tested without a program.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace brelvano::app::testing {

// The log domains whose complaints count, each as GLib prints it before "-CRITICAL" or
// "-WARNING" ("(brelvano:123): Gtk-CRITICAL **: 21:00:00.000: …").
inline constexpr std::array<std::string_view, 7> kCriticalDomains = {
    "GLib", "GLib-GObject", "GLib-GIO", "GLib-Net", "GModule", "Gtk", "Gdk"};
inline constexpr std::array<std::string_view, 1> kWarningDomains = {"GLib-GObject"};

// Complaints printed by code outside this program, which it cannot mend: each entry is a part
// of the line that names it, with why it stays. Keep this short; a line of the program's own
// is fixed, never listed.
struct AllowedComplaint {
  std::string_view part;
  std::string_view why;
};
inline constexpr std::array<AllowedComplaint, 0> kAllowedComplaints = {};

namespace output_detail {
// Whether `line` holds "<domain>-<level>" with a domain of `domains` standing alone before it
// (not the tail of a longer name).
template <std::size_t N>
bool names_level(std::string_view line, const std::array<std::string_view, N>& domains, std::string_view level) {
  for (const auto domain : domains) {
    const std::string needle = std::string(domain) + "-" + std::string(level);
    for (auto at = line.find(needle); at != std::string_view::npos; at = line.find(needle, at + 1)) {
      const bool starts = at == 0 || line[at - 1] == ' ' || line[at - 1] == '(' || line[at - 1] == ':';
      const auto end = at + needle.size();
      const bool ends = end == line.size() || line[end] == ' ' || line[end] == ':';
      if (starts && ends) return true;
    }
  }
  return false;
}
}  // namespace output_detail

// Whether one line of output is a complaint that counts.
inline bool is_library_complaint(std::string_view line) {
  if (!output_detail::names_level(line, kCriticalDomains, "CRITICAL") &&
      !output_detail::names_level(line, kWarningDomains, "WARNING")) {
    return false;
  }
  return std::ranges::none_of(kAllowedComplaints,
                              [&](const AllowedComplaint& allowed) { return line.find(allowed.part) != line.npos; });
}

// The complaints in `output`, each with the few lines printed just before it (what the program
// was doing), in order.
inline std::vector<std::string> library_complaints(std::string_view output, std::size_t context_lines = 3) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < output.size();) {
    const auto end = std::min(output.find('\n', at), output.size());
    lines.push_back(output.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::string> found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_library_complaint(lines[i])) continue;
    std::string entry;
    for (std::size_t j = i - std::min(i, context_lines); j < i; ++j) entry += "    " + std::string(lines[j]) + "\n";
    entry += "  > " + std::string(lines[i]);
    found.push_back(std::move(entry));
  }
  return found;
}

}  // namespace brelvano::app::testing
