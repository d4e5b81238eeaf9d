// Combos in the real program, from Studio's page on a 4K desktop with openbox: a freeform
// session of three xterms with a focus and a blur region is saved, its windows close and
// open again under new titles, and the combo starts them with the saved arrangement; with
// one window missing Studio is told which application was not found; with all of them closed
// a draft stays, and a Live session is never replaced.

#include <gtest/gtest.h>

#include <memory>

#include "program/desktop.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using nlohmann::json;

// What a save records per source that a start must give back.
json arrangement(const json& combo) {
  json out = {{"focusIndex", combo["focusIndex"]}, {"layout", combo["layout"]}, {"sources", json::array()}};
  for (const auto& s : combo["sources"]) {
    out["sources"].push_back({{"freeformRect", s["freeformRect"]}, {"blurRegions", s["blurRegions"]}});
  }
  return out;
}

class ComboProgram : public OnOpenbox {};

TEST_F(ComboProgram, ASavedFreeformSessionStartsAgainOnReopenedWindowsAndAMissingOneIsNamed) {
  auto notes = std::make_unique<Xterm>("red", "notes - Editor", 100, 1300);
  auto logs = std::make_unique<Xterm>("blue", "logs - Editor", 800, 1300);
  auto build = std::make_unique<Xterm>("green", "build - Term", 1500, 1300);
  ASSERT_TRUE(notes->ok() && logs->ok() && build->ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.failure() << program.log();
  ASSERT_EQ(program.studio().run("window.__toasts = [];"
                                 "window.__BRELVANO_IPC__.listen('toast', (t) => window.__toasts.push(t));"
                                 "done('listening');"),
            "listening");
  std::vector<std::uint64_t> windows;
  for (const auto* x : {notes.get(), logs.get(), build.get()}) {
    windows.push_back(program.listed_window(x->title()).value_or(0));
    ASSERT_NE(windows.back(), 0u) << x->title() << program.log();
  }

  // A presenting session of the three in freeform, with a focus, a blur region and moved cells.
  program.call("start_session",
               {{"request", {{"windows", windows}, {"present", true}, {"layout", "freeform"}}}});
  const auto started = program.session_state();
  ASSERT_EQ(started["sources"].size(), 3u);
  std::vector<std::uint32_t> ids;
  for (const auto& s : started["sources"]) ids.push_back(s["id"]);
  program.call("set_freeform_rect", {{"source", ids[0]}, {"rect", {{"x", 40}, {"y", 30}, {"w", 500}, {"h", 300}}}});
  program.call("set_freeform_rect", {{"source", ids[2]}, {"rect", {{"x", 600}, {"y", 380}, {"w", 400}, {"h", 250}}}});
  program.call("add_blur_region",
               {{"source", ids[1]}, {"rect", {{"x", 0.1}, {"y", 0.2}, {"w", 0.3}, {"h", 0.25}}}, {"style", "solidFill"}});
  program.call("set_focus", {{"source", ids[2]}});
  const auto saved = program.call("save_combo", {{"name", "Triple"}});
  ASSERT_TRUE(saved.is_object()) << saved.dump();
  const auto id = saved["id"].get<std::string>();
  EXPECT_EQ(saved["layout"], "freeform");
  EXPECT_EQ(saved["focusIndex"], 2);
  EXPECT_EQ(saved["sources"][1]["blurRegions"].size(), 1u);
  EXPECT_EQ(saved["sources"][0]["titlePattern"], "* - Editor");
  ASSERT_EQ(program.invoke("stop_session"), "ok null");

  // Today's windows: the editors have other documents open.
  notes.reset();
  logs.reset();
  build.reset();
  auto draft = std::make_unique<Xterm>("red", "draft - Editor", 100, 1300);
  auto todo = std::make_unique<Xterm>("blue", "todo - Editor", 800, 1300);
  build = std::make_unique<Xterm>("green", "build - Term", 1500, 1300);
  ASSERT_TRUE(draft->ok() && todo->ok() && build->ok());
  for (const auto* x : {draft.get(), todo.get(), build.get()}) {
    ASSERT_TRUE(program.listed_window(x->title())) << x->title();
  }
  const auto combo_state = program.call("start_combo", {{"id", id}});
  EXPECT_EQ(combo_state["status"], "paused");  // startWithSharingOff is on by default
  EXPECT_EQ(combo_state["layout"], "freeform");
  ASSERT_EQ(combo_state["sources"].size(), 3u);
  EXPECT_EQ(combo_state["focus"], combo_state["sources"][2]["id"]);
  EXPECT_EQ(combo_state["sources"][2]["title"], "build - Term");
  const auto again = program.call("save_combo", {{"name", "Triple again"}});
  EXPECT_EQ(arrangement(again), arrangement(saved));
  EXPECT_EQ(program.studio().run("done(window.__toasts.length);"), 0);
  ASSERT_EQ(program.invoke("stop_session"), "ok null");

  // One editor closed: the other two start, and Studio hears which application was missing.
  todo.reset();
  ASSERT_TRUE(eventually([&] {
    const auto listed = program.reply("list_windows", {{"includeTestPatterns", false}});
    for (const auto& w : listed.value("value", json::array())) {
      if (w.value("title", "") == "todo - Editor") return false;
    }
    return true;
  }));
  const auto partial = program.call("start_combo", {{"id", id}});
  EXPECT_EQ(partial["sources"].size(), 2u);
  ASSERT_TRUE(eventually([&] { return program.studio().run("done(window.__toasts.length);") == 1; }));
  EXPECT_EQ(program.studio().run("done(window.__toasts[0]);"),
            (json{{"level", "warn"}, {"message", "Started \"Triple\" with 2 of 3 windows. Not found: XTerm."}}));
  ASSERT_EQ(program.invoke("stop_session"), "ok null");

  // Every window of the combo closed: a draft of a test pattern stays as it was.
  draft.reset();
  build.reset();
  ASSERT_TRUE(eventually([&] {
    const auto listed = program.reply("list_windows", {{"includeTestPatterns", false}});
    for (const auto& w : listed.value("value", json::array())) {
      if (w.value("appName", "") == "XTerm") return false;
    }
    return true;
  }));
  program.call("list_windows", {{"includeTestPatterns", true}});
  program.call("start_session", {{"request", {{"windows", json::array({9000001})}, {"present", false}}}});
  const auto refused = program.reply("start_combo", {{"id", id}});
  EXPECT_EQ(refused["error"], (json{{"code", "notFound"}, {"message", "None of this combo's windows are open (XTerm)."}}))
      << refused.dump();
  const auto kept = program.session_state();
  EXPECT_EQ(kept["status"], "draft");
  ASSERT_EQ(kept["sources"].size(), 1u);
  EXPECT_EQ(kept["sources"][0]["window"], 9000001);
  // A Live session is never replaced, and nothing of it changes.
  program.call("open_presenter", {{"live", true}});
  // The source's stream settles after the status turns live: compare once it has.
  ASSERT_TRUE(eventually([&] {
    const auto state = program.session_state();
    return state["status"] == "live" && state["sources"].size() == 1 &&
           state["sources"][0]["status"]["kind"] == "live";
  }));
  const auto live = program.session_state();
  const auto active = program.reply("start_combo", {{"id", id}});
  EXPECT_EQ(active["error"], (json{{"code", "sessionActive"}, {"message", "Brelvano Presenter is already open"}}));
  const auto after = program.session_state();
  EXPECT_EQ(after["status"], live["status"]);
  EXPECT_EQ(after["sources"], live["sources"]);
  ASSERT_EQ(program.invoke("stop_session"), "ok null");
}

}  // namespace
}  // namespace brelvano::app
