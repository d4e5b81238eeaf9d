// An afternoon of use, compressed: the real program shares real xterms Live and is driven for
// a given time with seeded random commands through Studio's bridge, window churn, hot keys
// pressed through the X server and pointer drags over the shared windows. Every 30 s it samples
// the program's anonymous memory, threads and open files; at the end it prints the samples and
// the memory's slope after the warm-up, in MB an hour. Run it under a display with a window
// manager (app/bench/soak/soak.sh does that); the seed it prints repeats a run.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <numeric>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "program/driven_program.hpp"
#include "support/x11_grab.hpp"

namespace {

using namespace brelvano::app::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// What one run is told to do. The numeric options may be fractions on the command line, but the
// pause and the seed are cut to whole numbers. The pause is the longest wait after a step, not a
// fixed one.
struct SoakOptions {
  double minutes = 60;
  double warmup_minutes = 10;
  double sample_seconds = 30;
  std::uint64_t seed = 0;
  // Tells a given seed of 0 from no seed at all; only the second is replaced by a random one.
  bool seeded = false;
  int pause_ms = 400;
  // Empty: every kind of step. Otherwise only these, so that one area can be soaked alone.
  std::vector<std::string> only;
};

// The names are the words that --only accepts, and the position of each entry is also its index in
// the table of methods in Soak::step(). A new kind has to go into both at the same place, or the
// weights will drive the wrong steps.
const std::vector<std::pair<std::string, int>>& step_kinds() {
  // The weights are out of 100, in the order step() takes them.
  static const std::vector<std::pair<std::string, int>> kinds = {
      {"layout", 12}, {"focus", 8},     {"reorder", 4},      {"ink", 12},    {"blur", 8},    {"sharing", 3},
      {"freeform", 3}, {"add-remove", 4}, {"stop-start", 2}, {"fit", 5},     {"front", 2},   {"combos", 4},
      {"settings", 3}, {"churn", 10},   {"hot-key", 8},      {"drag", 12}};
  return kinds;
}

// Splits the text at commas and refuses the whole list if one name is unknown. "ink,blur" gives
// two kinds, "ink,,blur" is refused for its empty name, and "ink," passes because nothing is left
// after the comma. A repeated name does no harm, since the list is only searched. A list that
// passes has at least one kind, which step() relies on for a total weight above zero.
std::optional<std::vector<std::string>> kinds_arg(std::string_view text) {
  std::vector<std::string> kinds;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string kind(text.substr(0, comma));
    if (std::ranges::none_of(step_kinds(), [&](const auto& k) { return k.first == kind; })) return std::nullopt;
    kinds.push_back(kind);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  if (kinds.empty()) return std::nullopt;
  return kinds;
}

// The number must use up the whole text, so "30s" is refused, as are an empty text and a negative
// value.
std::optional<double> number_arg(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Reads the arguments as pairs of a name and a value. An unknown name or a bad value refuses them
// all, and main() then prints the usage. A name given twice keeps its last value.
std::optional<SoakOptions> read_options(int argc, char** argv) {
  SoakOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--only") {
      auto kinds = kinds_arg(argv[i + 1]);
      if (!kinds) return std::nullopt;
      options.only = std::move(*kinds);
      continue;
    }
    const auto value = number_arg(argv[i + 1]);
    if (!value) return std::nullopt;
    // A sample interval under one second is raised to one second.
    if (name == "--minutes") options.minutes = *value;
    else if (name == "--warmup-minutes") options.warmup_minutes = *value;
    else if (name == "--sample-seconds") options.sample_seconds = std::max(1.0, *value);
    else if (name == "--pause-ms") options.pause_ms = static_cast<int>(*value);
    else if (name == "--seed") {
      // The seed comes through a double, which holds whole numbers exactly up to 2^53. A seed
      // drawn below from random_device is an unsigned int and fits well within that, so the
      // printed number can be given back unchanged.
      options.seed = static_cast<std::uint64_t>(*value);
      options.seeded = true;
    } else {
      return std::nullopt;
    }
  }
  // With the program's own name counted, complete pairs make argc odd. "--minutes 5 --seed" gives
  // 4: the loop stops before the lone name, and this line refuses it.
  if (argc % 2 == 0) return std::nullopt;
  if (!options.seeded) options.seed = std::random_device{}();
  return options;
}

// One row of the final table. Replies and errors are running totals since the start, not counts
// for the interval, and the minutes are counted from the start of the loop in main(), after the
// xterms are Live.
struct Sample {
  double minutes = 0;
  long anon_kib = 0;
  long rss_kib = 0;
  std::size_t threads = 0;
  std::size_t fds = 0;
  std::size_t replies = 0;
  std::size_t errors = 0;
};

// Least squares over the samples after the warm-up: MB an hour.
std::optional<double> slope_mb_per_hour(const std::vector<Sample>& samples, double warmup_minutes) {
  // Running sums for the fit, with x in hours and y in MB. Samples of 100, 110 and 120 MB at hours
  // 0, 1 and 2 give n = 3, sx = 3, sy = 330, sxx = 5 and sxy = 350, so d = 6 and the slope is
  // (1050 - 990) / 6 = 10 MB an hour.
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& s : samples) {
    if (s.minutes < warmup_minutes) continue;
    const double x = s.minutes / 60.0;
    const double y = static_cast<double>(s.anon_kib) / 1024.0;
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double d = n * sxx - sx * sx;
  // Two points fit a line exactly and say nothing about a trend, so three are needed. d is zero
  // when all the samples have the same time, and dividing by it would give no usable slope.
  if (n < 3 || d <= 0) return std::nullopt;
  return (n * sxy - sx * sy) / d;
}

// The same over the lowest sample of each five minutes after the warm-up: what stays
// resident, without the transient peaks (a window fitted large, an overlay on screen) that
// can tilt a line through every sample.
std::optional<double> floor_slope_mb_per_hour(const std::vector<Sample>& samples, double warmup_minutes) {
  // Keyed by the number of the five-minute window, and ordered, so the floors come out in time
  // order.
  std::map<long, Sample> lowest;
  for (const auto& s : samples) {
    if (s.minutes < warmup_minutes) continue;
    // With a warm-up of 10 minutes, a sample at 17.5 gives 7.5 / 5 = 1.5 and falls in window 1,
    // which runs from minute 15 up to 20.
    const long window = std::lround(std::floor((s.minutes - warmup_minutes) / 5.0));
    const auto [it, added] = lowest.try_emplace(window, s);
    // The whole sample is replaced, not just its memory, so that each floor keeps the time at
    // which it was measured. On a tie the earlier one stays.
    if (!added && s.anon_kib < it->second.anon_kib) it->second = s;
  }
  std::vector<Sample> floors;
  for (const auto& [window, s] : lowest) floors.push_back(s);
  // The floors are already past the warm-up, so its second check drops none of them. At least
  // three windows need a sample, which takes a run that goes on for ten minutes or more after the
  // warm-up.
  return slope_mb_per_hour(floors, warmup_minutes);
}

// One xterm on the desktop; half of them run top, so that their windows change all the time.
struct Terminal {
  // Renewed on every spawn. go_live() finds the window in the program's list by this title, so a
  // reopened terminal is shared again under its new name.
  std::string title;
  std::unique_ptr<Child> process;
  // Empty while no window has been found for the process; such a terminal is skipped by drag() and
  // reopened by window_churn().
  std::optional<unsigned long> xid;
};

// Plays the user. open_terminals() must come first, then go_live(), then step() as often as
// wanted. Steps reach the program either through call(), which counts the answers, or through
// xdotool, whose effect is not checked. Every choice is drawn from the one generator, so an added
// or removed draw changes all the later steps of a seed. The program is held by reference and has
// to outlive this object.
class Soak {
 public:
  Soak(DrivenProgram& program, const SoakOptions& options)
      : program_(program), random_(options.seed), pause_ms_(options.pause_ms) {
    for (const auto& [kind, weight] : step_kinds()) {
      // A kind that is left out gets weight 0 and keeps its place, because the position selects
      // the method in step().
      const bool on = options.only.empty() || std::ranges::find(options.only, kind) != options.only.end();
      weights_.push_back(on ? weight : 0);
    }
  }

  bool open_terminals(int count) {
    for (int i = 0; i < count; ++i) {
      // The entry has to exist before spawn(), which looks it up by index. The count starts at 0,
      // so this works only on an empty list.
      terminals_.push_back({});
      if (!spawn(i)) return false;
    }
    return true;
  }

  // Shares those terminals that the program lists at this moment and leaves out the others; it
  // fails at once if none is listed. The answer is compared as text and does not pass through
  // call(), so it is in none of the counts.
  bool go_live() {
    json windows = json::array();
    for (auto& t : terminals_) {
      if (const auto id = program_.listed_window(t.title)) windows.push_back(*id);
    }
    if (windows.empty()) return false;
    return program_.go_live(windows.dump()) == "ok null";
  }

  // One random step of use; the pause after it is part of the step.
  void step() {
    // Draws a number below the total weight and walks along the kinds, taking off each weight,
    // until the number fits. With all the kinds on, 25 becomes 13, then 5, then 1, which is below
    // 12, so the step is ink. With only ink and blur the total is 20: 15 passes the zero weights
    // unchanged, becomes 3 after ink and lands on blur. The number is below the total, so the walk
    // ends inside the list.
    int pick = std::uniform_int_distribution<int>(0, std::reduce(weights_.begin(), weights_.end()) - 1)(random_);
    std::size_t kind = 0;
    while (pick >= weights_[kind]) pick -= weights_[kind++];
    using Step = void (Soak::*)();
    // In the same order as step_kinds(), one method for each entry.
    static constexpr Step steps[] = {&Soak::set_layout, &Soak::focus,          &Soak::reorder,  &Soak::ink,
                                     &Soak::blur,       &Soak::sharing,        &Soak::freeform, &Soak::add_or_remove,
                                     &Soak::stop_and_start, &Soak::fit_or_restore, &Soak::bring_to_front,
                                     &Soak::combos,     &Soak::settings,       &Soak::window_churn, &Soak::hot_key,
                                     &Soak::drag};
    (this->*steps[kind])();
    // The lower bound is 50 ms or the longest pause if that is shorter, since the distribution
    // needs its bounds in order. A pause of 20 always waits 20 ms.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(std::min(50, pause_ms_), pause_ms_)(random_)));
  }

  [[nodiscard]] std::size_t replies() const { return replies_; }
  [[nodiscard]] std::size_t errors() const { return errors_; }
  [[nodiscard]] std::size_t unanswered() const { return unanswered_; }

 private:
  // Either an answer or a clear error; anything else (no reply at all) is counted apart.
  json call(const std::string& command, const json& args = json::object()) {
    // The result is null for a missing answer, for a refusal and for a command that returns
    // nothing, so callers check its shape before they use it. A refusal counts both as a reply and
    // as an error, which makes errors a part of replies.
    const auto answer = program_.reply(command, args);
    if (!answer.is_object() || !answer.contains("ok")) {
      ++unanswered_;
      std::fprintf(stderr, "soak: %s %s had no answer: %s\n", command.c_str(), args.dump().c_str(),
                   answer.dump().c_str());
      return nullptr;
    }
    ++replies_;
    if (!answer.value("ok", false)) {
      ++errors_;
      return nullptr;
    }
    return answer.value("value", json());
  }

  // Asked afresh each time, because hot keys, closed windows and combos can change the sources
  // between two steps. Without a usable state the list is empty.
  std::vector<std::uint32_t> sources() {
    std::vector<std::uint32_t> ids;
    const auto state = call("get_session_state");
    if (!state.is_object()) return ids;
    for (const auto& s : state.value("sources", json::array())) ids.push_back(s.value("id", 0u));
    return ids;
  }
  std::optional<std::uint32_t> any_source() {
    const auto ids = sources();
    // With no ids, size() - 1 would wrap round to the largest number and the index would run past
    // the end.
    if (ids.empty()) return std::nullopt;
    return ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(random_)];
  }
  double fraction(double lo = 0, double hi = 1) { return std::uniform_real_distribution<double>(lo, hi)(random_); }
  // The list must not be empty, for the same reason as in any_source(); callers pass fixed lists
  // or check first.
  template <typename T>
  const T& one_of(const std::vector<T>& items) {
    return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random_)];
  }

  void set_layout() {
    static const std::vector<std::string> layouts = {"autoGrid", "focusFilmstrip", "followActive", "freeform"};
    call("set_layout", {{"layout", one_of(layouts)}});
  }
  void focus() {
    // One call in five names no source, so that form of the command is used as well.
    if (fraction() < 0.2) {
      call("focus_source", json::object());
      return;
    }
    if (const auto s = any_source()) call("focus_source", {{"source", *s}});
  }
  void reorder() {
    // Sends all the current ids in a new order. With no sources it still sends the command, with
    // an empty list.
    auto ids = sources();
    std::shuffle(ids.begin(), ids.end(), random_);
    call("reorder_sources", {{"order", ids}});
  }
  // Mostly draws one whole stroke: tool, begin, four batches of points, end. About one time in
  // seven it undoes or clears instead.
  void ink() {
    static const std::vector<std::string> tools = {"pen", "highlighter", "arrow", "laser"};
    static const std::vector<std::string> colours = {"red", "orange", "yellow", "green", "blue", "white"};
    if (fraction() < 0.15) {
      call(fraction() < 0.5 ? "undo_ink" : "clear_ink");
      return;
    }
    call("set_ink_tool",
         {{"tool", {{"tool", one_of(tools)}, {"color", one_of(colours)}, {"width", 4}, {"fading", fraction() < 0.5}}}});
    // The start leaves room for the stroke, which runs 0.3 to the right and 0.05 up and down: x
    // ends at 0.9 at most, and y stays between 0.05 and 0.95.
    const double x = fraction(0.1, 0.6), y = fraction(0.1, 0.9);
    const auto id = call("ink_begin", {{"point", {{"x", x}, {"y", y}, {"pressure", 0.5}, {"t", 0}}},
                                       {"persistent", fraction() < 0.3}});
    // The points and the end need the stroke's id, so a refused begin ends the step here.
    if (!id.is_number()) return;
    json batch = json::array();
    for (int i = 1; i <= 40; ++i) {
      batch.push_back({x + 0.3 * i / 40.0, y + 0.05 * std::sin(i / 4.0), 0.5, i * 16});
      // Forty points make exactly four batches, so none are left over after the loop. A count that
      // is not a multiple of ten would lose its last points unless the rest were sent too.
      if (batch.size() == 10) {
        call("ink_points", {{"stroke", id}, {"points", batch}});
        batch = json::array();
      }
    }
    call("ink_end", {{"stroke", id}});
  }
  void blur() {
    const auto s = any_source();
    if (!s) return;
    // Four in ten add a region, three in ten remove one, and the rest set or clear the blur of the
    // whole source. An added region reaches 0.5 + 0.3 = 0.8 at most, so it stays inside the unit
    // square.
    const double pick = fraction();
    if (pick < 0.4) {
      call("add_blur_region", {{"source", *s},
                               {"rect", {{"x", fraction(0, 0.5)}, {"y", fraction(0, 0.5)}, {"w", 0.3}, {"h", 0.3}}},
                               {"style", fraction() < 0.5 ? "blur" : "solidFill"}});
    } else if (pick < 0.7) {
      const auto state = call("get_session_state");
      if (!state.is_object()) return;
      // Removes the first region found in any source, not only in the one drawn above, and then
      // stops; without regions it does nothing.
      for (const auto& source : state.value("sources", json::array())) {
        for (const auto& region : source.value("blurRegions", json::array())) {
          call("remove_blur_region", {{"region", region.value("id", 0u)}});
          return;
        }
      }
    } else if (pick < 0.85) {
      call("set_source_blur", {{"source", *s}, {"style", "blur"}});
    } else {
      call("set_source_blur", {{"source", *s}, {"style", nullptr}});
    }
  }
  void sharing() { call("set_sharing", {{"sharing", fraction() < 0.7}}); }
  void freeform() {
    if (const auto s = any_source()) {
      call("set_freeform_rect", {{"source", *s},
                                 {"rect", {{"x", fraction(0, 800)}, {"y", fraction(0, 400)}, {"w", 600}, {"h", 400}}}});
    }
  }
  // Takes a source away only while there are more than three, so this step alone never goes below
  // three. Otherwise it adds a window drawn from the program's list, which is not compared with
  // the sources: it can be one that is already shared.
  void add_or_remove() {
    const auto ids = sources();
    if (ids.size() > 3 && fraction() < 0.5) {
      call("remove_source", {{"source", one_of(ids)}});
      return;
    }
    const auto windows = call("list_windows", {{"includeTestPatterns", false}});
    if (!windows.is_array() || windows.empty()) return;
    const auto& w = windows[std::uniform_int_distribution<std::size_t>(0, windows.size() - 1)(random_)];
    call("add_source", {{"window", w.value("id", std::uint64_t{0})}});
  }
  void stop_and_start() {
    // go_live() takes the terminals as they are now, so windows reopened since the last start come
    // in and other added windows drop out. Its result is not checked.
    call("stop_session");
    go_live();
  }
  void fit_or_restore() {
    static const std::vector<std::string> one = {"fit_window_to_cell", "fit_window_sharp", "restore_window_size"};
    if (fraction() < 0.3) {
      call(fraction() < 0.5 ? "fit_all_windows" : "restore_all_windows");
    } else if (const auto s = any_source()) {
      call(one_of(one), {{"source", *s}});
    }
  }
  void bring_to_front() {
    if (const auto s = any_source()) call("bring_window_to_front", {{"source", *s}});
  }
  // Saves in four cases of ten, and whenever there is no combo to pick; otherwise it starts or
  // deletes one, with equal chance. Each save gets a new number, so no name comes twice in a run.
  void combos() {
    const auto list = call("list_combos");
    const double pick = fraction();
    if (pick < 0.4 || !list.is_array() || list.empty()) {
      call("save_combo", {{"name", "Soak " + std::to_string(++combo_names_)}});
      return;
    }
    const auto id = list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random_)].value("id", "");
    if (pick < 0.7) {
      // The running session is stopped before the combo starts, and sharing is turned on last,
      // whatever sharing() had set before.
      call("stop_session");
      call("start_combo", {{"id", id}});
      call("set_sharing", {{"sharing", true}});
    } else {
      call("delete_combo", {{"id", id}});
    }
  }
  void settings() {
    // The settings are read whole, changed in one place and written back whole, so the other
    // values go back as they came. A missing switch is read as on and therefore turned off.
    auto current = call("get_settings");
    if (!current.is_object()) return;
    const double pick = fraction();
    if (pick < 0.4) {
      // The setting holds the whole theme, as list_themes gives each preset.
      const auto themes = call("list_themes");
      if (!themes.is_array() || themes.empty()) return;
      current["canvasTheme"] = themes[std::uniform_int_distribution<std::size_t>(0, themes.size() - 1)(random_)];
    } else if (pick < 0.7) {
      current["highlightSharedWindows"] = !current.value("highlightSharedWindows", true);
    } else {
      current["showWindowTools"] = !current.value("showWindowTools", true);
    }
    call("set_settings", {{"settings", current}});
  }

  // Starts terminal i, or starts it again, and reports whether its window was found. It is used
  // both for the first opening and by window_churn().
  bool spawn(std::size_t i) {
    auto& t = terminals_[i];
    // The counter never repeats, so a search cannot find the window of an earlier process in the
    // same place.
    t.title = "soak-" + std::to_string(i) + "-" + std::to_string(++spawned_);
    // Three columns and as many rows as needed: terminal 4 goes to x = 40 + 620 = 660 and y = 480
    // + 280 = 760.
    const int x = 40 + static_cast<int>(i % 3) * 620, y = 480 + static_cast<int>(i / 3) * 280;
    std::vector<std::string> args = {"xterm", "-title", t.title, "-geometry",
                                     "80x16+" + std::to_string(x) + "+" + std::to_string(y), "-e"};
    if (i % 2 == 0) {
      args.insert(args.end(), {"top", "-d", "0.5"});
    } else {
      // Keeps a quiet window open for about 27 hours; xterm closes when its command ends.
      args.insert(args.end(), {"sleep", "100000"});
    }
    t.process = std::make_unique<Child>(args);
    // Cleared first, so that a failed start does not leave the id of the old window behind.
    t.xid.reset();
    // The anchors matter: without them "soak-1-7" would also match "soak-1-70". The search itself
    // stores the id it finds.
    eventually([&] { return (t.xid = find_window_by_name("^" + t.title + "$")).has_value(); }, std::chrono::seconds(20));
    return t.xid.has_value();
  }
  // Output and result are dropped, so a window that has gone in the meantime does not end the
  // step.
  void xdotool(const std::string& args) { (void)run_command("xdotool " + args + " >/dev/null 2>&1"); }
  void window_churn() {
    const std::size_t i = std::uniform_int_distribution<std::size_t>(0, terminals_.size() - 1)(random_);
    auto& t = terminals_[i];
    const double pick = fraction();
    if (pick < 0.2 || !t.xid) {
      // Killed and opened again: its source goes, the new window is added on a later step.
      t.process.reset();
      // A failed start is not reported here. It leaves the id empty, and the check above tries
      // again the next time this terminal is drawn.
      spawn(i);
      return;
    }
    const auto xid = std::to_string(*t.xid);
    // Out of all churn steps a quarter resize, a quarter move, a tenth minimise and a fifth
    // activate; the first fifth was the reopening above. Sizes run from 300 by 200 to 699 by 399.
    if (pick < 0.45) xdotool("windowsize " + xid + " " + std::to_string(300 + static_cast<int>(fraction(0, 400))) + " " +
                             std::to_string(200 + static_cast<int>(fraction(0, 200))));
    else if (pick < 0.7) xdotool("windowmove " + xid + " " + std::to_string(static_cast<int>(fraction(0, 1300))) + " " +
                                 std::to_string(static_cast<int>(fraction(300, 800))));
    else if (pick < 0.8) xdotool("windowminimize " + xid);
    else xdotool("windowactivate " + xid);
  }
  void hot_key() {
    static const std::vector<std::string> keys = {"ctrl+alt+z", "ctrl+alt+c", "ctrl+alt+p", "ctrl+alt+1", "ctrl+alt+2",
                                                  "ctrl+alt+3", "ctrl+alt+bracketright", "ctrl+alt+f", "ctrl+alt+r"};
    // No window is named, so xdotool presses the keys through the XTEST extension like a real
    // keyboard, and keys grabbed for the whole desktop are triggered too.
    xdotool("key " + one_of(keys));
  }
  void drag() {
    const auto& t = one_of(terminals_);
    if (!t.xid) return;
    const auto xid = std::to_string(*t.xid);
    // Press, both moves and release are one command, so no other step can come in while the button
    // is down. The pointer goes from (60, 60) in the window to (180, 110), counted from where the
    // window was at the start.
    xdotool("mousemove --window " + xid + " 60 60 mousedown 1 mousemove_relative --sync 40 20 mousemove_relative --sync "
            "80 30 mouseup 1");
  }

  DrivenProgram& program_;
  std::mt19937_64 random_;
  int pause_ms_;
  // One weight for each entry of step_kinds(), in the same order, with 0 for a kind that is off.
  std::vector<int> weights_;
  std::vector<Terminal> terminals_;
  std::size_t spawned_ = 0;
  std::size_t combo_names_ = 0;
  std::size_t replies_ = 0;
  std::size_t errors_ = 0;
  std::size_t unanswered_ = 0;
};

void print_table(const std::vector<Sample>& samples) {
  std::printf("%8s %10s %10s %8s %6s %8s %8s\n", "minutes", "anon MB", "rss MB", "threads", "fds", "replies", "errors");
  for (const auto& s : samples) {
    std::printf("%8.1f %10.1f %10.1f %8zu %6zu %8zu %8zu\n", s.minutes, s.anon_kib / 1024.0, s.rss_kib / 1024.0,
                s.threads, s.fds, s.replies, s.errors);
  }
}

}  // namespace

// Exits with 2 for bad options. It exits with 1 if the program does not start, cannot share the
// xterms, ends early or leaves a command unanswered.
int main(int argc, char** argv) {
  const auto options = read_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: brelvano_soak [--minutes M] [--warmup-minutes M] [--sample-seconds S] [--seed N]\n"
                 "                     [--pause-ms P] [--only kind,kind...]\n"
                 "kinds: layout focus reorder ink blur sharing freeform add-remove stop-start fit front combos\n"
                 "       settings churn hot-key drag\n"
                 "(under a display with a window manager: app/bench/soak/soak.sh)\n");
    return 2;
  }
  std::printf("soak: seed %llu, %.1f minutes, warm-up %.1f, a sample every %.0f s\n",
              static_cast<unsigned long long>(options->seed), options->minutes, options->warmup_minutes,
              options->sample_seconds);
  if (!options->only.empty()) {
    std::string kinds;
    for (const auto& k : options->only) kinds += (kinds.empty() ? "" : ",") + k;
    std::printf("soak: only %s, pauses up to %d ms\n", kinds.c_str(), options->pause_ms);
  }
  // Output to a file or pipe is buffered, so the seed is pushed out now and is there even if the
  // run is cut short.
  std::fflush(stdout);

  ProgramOptions program_options;
  program_options.settings = {{"highlightSharedWindows", true}, {"showWindowTools", true}, {"autoFitWindows", true}};
  // Declared before the Soak that refers to it, so it is destroyed after it: the xterms go first,
  // then the program.
  DrivenProgram program(program_options);
  if (!program.ok() || !past_onboarding(program)) {
    std::fprintf(stderr, "soak: the program did not start: %s\n", program.failure().c_str());
    return 1;
  }
  Soak soak(program, *options);
  if (!soak.open_terminals(6) || !soak.go_live()) {
    std::fprintf(stderr, "soak: could not share the xterms Live\n%s\n", program.log().c_str());
    return 1;
  }

  std::vector<Sample> samples;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double, std::ratio<60>>(options->minutes);
  // Due at once, so the first sample is the state at minute 0.
  auto next_sample = start;
  const auto sample_every = std::chrono::duration<double>(options->sample_seconds);
  while (true) {
    const auto now = Clock::now();
    // Samples are taken only between steps, so a long step delays them. The second condition makes
    // sure of a last sample when the time is up, before the loop ends.
    if (now >= next_sample || now >= end) {
      Sample s;
      s.minutes = std::chrono::duration<double, std::ratio<60>>(now - start).count();
      s.anon_kib = program.status_kib("RssAnon:");
      s.rss_kib = program.rss_kib();
      s.threads = program.thread_count();
      s.fds = program.fd_count();
      s.replies = soak.replies();
      s.errors = soak.errors();
      // A negative figure is taken as the end of the program. The samples so far are still
      // printed, without this one.
      if (s.anon_kib < 0) {
        std::fprintf(stderr, "soak: the program ended after %.1f minutes\n", s.minutes);
        print_table(samples);
        return 1;
      }
      samples.push_back(s);
      std::printf("soak: %.1f min anon %.1f MB threads %zu fds %zu\n", s.minutes, s.anon_kib / 1024.0, s.threads,
                  s.fds);
      std::fflush(stdout);
      // Counted from the planned time, not from now, so that delays do not add up: with 30 s, a
      // sample taken at 33 s is followed by one due at 60 s, not 63.
      next_sample += std::chrono::duration_cast<Clock::duration>(sample_every);
      if (now >= end) break;
    }
    try {
      soak.step();
    } catch (const std::exception& e) {
      // A reply of an unexpected shape ends the step, not the soak and its table.
      std::fprintf(stderr, "soak: a step failed: %s\n", e.what());
    }
  }

  print_table(samples);
  std::printf("soak: seed %llu; %zu replies, %zu errors, %zu without an answer\n",
              static_cast<unsigned long long>(options->seed), soak.replies(), soak.errors(), soak.unanswered());
  // The slope of the floors is printed only when there is one over all the samples, and left out
  // without a message when too few windows were filled.
  if (const auto slope = slope_mb_per_hour(samples, options->warmup_minutes)) {
    std::printf("soak: anonymous memory after %.1f minutes grows %.1f MB an hour\n", options->warmup_minutes, *slope);
    if (const auto floor = floor_slope_mb_per_hour(samples, options->warmup_minutes)) {
      std::printf("soak: its lowest sample of each 5 minutes grows %.1f MB an hour\n", *floor);
    }
  } else {
    std::printf("soak: too few samples after the warm-up for a slope\n");
  }
  // Refused commands are expected from random steps and do not fail the run, and neither does a
  // steep slope: the figures are there to be read.
  return soak.unanswered() == 0 ? 0 : 1;
}
