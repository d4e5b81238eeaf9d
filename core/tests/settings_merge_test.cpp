/*
 * Checks how a stored settings document is merged into a valid one by giving up single bad members
 * instead of the whole document. The result holds the merged document, the complete settings
 * record with defaults filled in, and the paths that were given up. Two strategies exist, Fast and
 * Literal, and they must agree. The merge helper runs both for the hand-written cases, while a
 * seeded random test compares them on damaged documents. Later tests cover nested records, array
 * forms, documents that are not objects, and deep nesting.
 */
#include "brelvano/core/settings_merge.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brelvano/core/json.hpp"
#include "brelvano/core/json_write.hpp"
#include "json_text.hpp"

namespace brelvano::core {
namespace {

using Paths = std::vector<std::string>;

// Runs both forms of the merge and checks that they agree.
SettingsMerge merge(const std::string& text) {
  const Json stored = parse(text);
  SettingsMerge fast = merge_stored_settings(stored, MergeStrategy::Fast);
  SettingsMerge literal = merge_stored_settings(stored, MergeStrategy::Literal);
  // The lists are compared with their order, so both strategies must report refused members in the
  // same sequence.
  EXPECT_EQ(fast.fallbacks, literal.fallbacks) << text;
  EXPECT_EQ(fast.document, literal.document) << text;
  EXPECT_TRUE(settings_value_is_valid(fast.document)) << text;
  return fast;
}

const std::string kImage = std::string(64, 'c') + ".png";

TEST(DefaultSettingsDocument, MatchesTheDefaultRecord) {
  const Json doc = default_settings_document();
  EXPECT_EQ(doc.size(), 36u);
  // The number kind matters, not just the value: a frame rate stored as a float would be refused
  // on reading, and the fade delay is written as 3.0.
  EXPECT_TRUE(doc.at("fadeDelaySecs").is_number_float());
  EXPECT_TRUE(doc.at("frameRate").is_number_unsigned());
  EXPECT_TRUE(doc.at("customTheme").is_null());
  EXPECT_TRUE(doc.at("usageStats").is_null());
  EXPECT_EQ(doc.at("accentColor"), Json("#1e8e5a"));
  EXPECT_EQ(doc.at("canvasTheme"), canvas_theme_to_json(default_canvas_theme()));
  EXPECT_EQ(doc.at("hotkeys"), hotkeys_to_json(default_hotkeys()));
  EXPECT_EQ(deserialize_settings_value(doc).value(), default_settings());
  EXPECT_TRUE(settings_value_is_valid(doc));
  // An empty document is valid because absent members take their defaults.
  EXPECT_TRUE(settings_value_is_valid(parse("{}")));
  // Validity covers two stages: 12 has the right type but is not an allowed padding, while "12"
  // already fails on its type.
  EXPECT_FALSE(settings_value_is_valid(parse(R"({"padding": 12})")));
  EXPECT_FALSE(settings_value_is_valid(parse(R"({"padding": "12"})")));
}

TEST(SubstituteIfValid, TrialLeavesTheArgumentAlone) {
  const Json doc = parse(R"({"hotkeys": {}})");
  // The arguments are the path of the containing object, the member name, the document and the
  // trial value. The result is a changed copy, or nothing if the change cannot be made or leaves
  // the document invalid.
  auto ok = substitute_if_valid(Paths{"hotkeys"}, "undo", doc, Json("x"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->at("hotkeys").at("undo"), Json("x"));
  EXPECT_EQ(doc, parse(R"({"hotkeys": {}})"));
  EXPECT_FALSE(substitute_if_valid(Paths{"hotkeys"}, "undo", doc, Json(5u)).has_value());
  EXPECT_FALSE(substitute_if_valid(Paths{"nothing"}, "undo", doc, Json("x")).has_value());
  // In *ok the path hotkeys.undo leads to a string, which cannot hold a member.
  EXPECT_FALSE(substitute_if_valid(Paths{"hotkeys", "undo"}, "x", *ok, Json("x")).has_value());
}

TEST(MergeStoredSettings, FallbackListsOfTopLevelMembers) {
  // Fallbacks come in name order, not in the order of the text: padding is stored first in the
  // third case but listed last. The index in hiddenApps[1] is the position in the stored list.
  struct Case {
    std::string json;
    Paths fallbacks;
  } cases[] = {
      {R"({"frameRate": 45})", {"frameRate"}},
      {R"({"padding": 12, "frameRate": 60, "drawCursor": false})", {"padding"}},
      {R"({"padding": 12, "frameRate": 45, "hiddenApps": ["a", 1, "b"]})",
       {"frameRate", "hiddenApps[1]", "padding"}},
      {R"({"fadeDelaySecs": 0.5})", {"fadeDelaySecs"}},
      {R"({"shareGuideShown": 2.0})", {"shareGuideShown"}},
      {R"({"shareGuideShown": -1})", {"shareGuideShown"}},
      {R"({"hiddenApps": "x"})", {"hiddenApps"}},
      {R"({"canvasTheme": null})", {"canvasTheme"}},
      {R"({"captureMode": "always", "hideFromCapture": true})", {"hideFromCapture"}},
      {R"({"unknown": 1, "frameRate": 45})", {"frameRate"}},
      {R"({"frameRate": 60})", {}},
  };
  for (const auto& c : cases) {
    SettingsMerge m = merge(c.json);
    EXPECT_EQ(m.fallbacks, c.fallbacks) << c.json;
  }
  SettingsMerge kept = merge(R"({"padding": 12, "frameRate": 60, "drawCursor": false})");
  EXPECT_EQ(kept.settings.frameRate, 60u);
  EXPECT_FALSE(kept.settings.drawCursor);
  EXPECT_EQ(kept.settings.padding, 16u);
  EXPECT_EQ(merge(R"({"fadeDelaySecs": 0.5})").settings.fadeDelaySecs, 3.0f);
  // captureMode sorts first and is accepted. hideFromCapture sets the same field, so adding it
  // would make a duplicate, and it is the one given up.
  EXPECT_EQ(merge(R"({"captureMode": "always", "hideFromCapture": true})").settings.captureMode,
            CaptureMode::Always);
  SettingsMerge unknown = merge(R"({"unknown": 1, "frameRate": 45})");
  // An unknown member stays in the document, but counts neither as a fallback nor towards the
  // settings.
  EXPECT_EQ(unknown.document.at("unknown"), Json(1u));
  EXPECT_EQ(unknown.settings, default_settings());
}

TEST(MergeStoredSettings, ArrayElements) {
  SettingsMerge m = merge(R"({"hiddenApps": ["a", 5, "b"]})");
  EXPECT_EQ(m.fallbacks, Paths{"hiddenApps[1]"});
  // The refused 5 leaves no gap: b moves up from position 2 to 1.
  EXPECT_EQ(m.settings.hiddenApps, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(merge(R"({"hiddenApps": "x"})").settings.hiddenApps.empty());

  // focusSource needs exactly six entries, so lists of two and seven are given up whole, with no
  // index in the path. The seven are not cut down to six, and the valid undo beside them is kept.
  for (const char* focus : {R"(["a", "b"])", R"(["1", "2", "3", "4", "5", "6", "7"])"}) {
    SettingsMerge h =
        merge(std::string(R"({"hotkeys": {"undo": "Ctrl+U", "focusSource": )") + focus + "}}");
    EXPECT_EQ(h.fallbacks, Paths{"hotkeys.focusSource"}) << focus;
    EXPECT_EQ(h.settings.hotkeys.undo, "Ctrl+U");
    EXPECT_EQ(h.settings.hotkeys.focusSource, default_hotkeys().focusSource);
    EXPECT_EQ(h.settings.hotkeys.pause, default_hotkeys().pause);
    EXPECT_EQ(h.document.at("hotkeys"), parse(R"({"undo": "Ctrl+U"})"));  // base was {}
  }
  // The array form of a record is merged element by element.
  SettingsMerge arr = merge(R"({"hotkeys": ["Ctrl+U", 5, "Ctrl+C"]})");
  EXPECT_EQ(arr.fallbacks, Paths{"hotkeys[1]"});
  EXPECT_EQ(arr.settings.hotkeys.undo, "Ctrl+U");
  // Positions stand for undo, clearInk, pause and so on. Once the 5 at position 1 is dropped,
  // "Ctrl+C" moves up from position 2 and lands in clearInk, not in pause.
  EXPECT_EQ(arr.settings.hotkeys.clearInk, "Ctrl+C");
}

TEST(MergeStoredSettings, ObjectBases) {
  // The text stops inside canvasTheme, so each use must add the two closing braces, with or
  // without a titleBar before them.
  const std::string theme_start =
      R"({"canvasTheme": {"id": "mine", "name": "Mine", "background": {"kind": "solid", "color": "#123456"},
          "cornerRadius": 3, "shadow": true, "frameInsets": [1, 2, 3, 4], "accent": "#abcdef",
          "backgroundImage": {"file": "../x.png"})";
  SettingsMerge bad_image = merge(theme_start + R"(, "titleBar": null}})");
  EXPECT_EQ(bad_image.fallbacks, Paths{"canvasTheme.backgroundImage"});
  const CanvasTheme& t = bad_image.settings.canvasTheme;
  EXPECT_EQ(t.id, "mine");
  EXPECT_EQ(t.name, "Mine");
  EXPECT_EQ(t.accent, (Rgba{0xab, 0xcd, 0xef, 255}));
  EXPECT_EQ(t.frameInsets, (Insets{1, 2, 3, 4}));
  EXPECT_FALSE(t.backgroundImage.has_value());
  EXPECT_FALSE(t.titleBar.has_value());

  // A missing titleBar takes the default one, whereas the explicit null above means that there is
  // none.
  SettingsMerge no_title = merge(theme_start + "}}");
  EXPECT_EQ(no_title.fallbacks, Paths{"canvasTheme.backgroundImage"});
  EXPECT_EQ(no_title.settings.canvasTheme.titleBar, default_canvas_theme().titleBar);

  // An incomplete canvasTheme is no error: members left out come from the default theme, so
  // nothing is reported.
  for (const char* partial : {R"({"canvasTheme": {}})", R"({"canvasTheme": {"id": "x"}})"}) {
    SettingsMerge p = merge(partial);
    EXPECT_TRUE(p.fallbacks.empty()) << partial;
    CanvasTheme expected = default_canvas_theme();
    if (std::string(partial).find("\"x\"") != std::string::npos) expected.id = "x";
    EXPECT_EQ(p.settings.canvasTheme, expected) << partial;
  }
  SettingsMerge theme_null = merge(R"({"canvasTheme": null})");
  EXPECT_EQ(theme_null.settings.canvasTheme, default_canvas_theme());

  // The opacity of 2 costs the whole custom theme, its valid id included. The default for
  // customTheme is null, so there is no base record to keep good members in.
  SettingsMerge custom = merge(R"({"customTheme": {"id": "c", "overlay": {"file": ")" + kImage +
                               R"(", "opacity": 2}}})");
  EXPECT_EQ(custom.fallbacks, Paths{"customTheme"});
  EXPECT_FALSE(custom.settings.customTheme.has_value());

  // An optional record without a default object and without a valid empty
  // form is given up whole; the nested members are never tried.
  SettingsMerge dim = merge(R"({"canvasTheme": {"backgroundImage": {"file": ")" + kImage +
                            R"(", "dim": 0.95}, "cornerRadius": "x"}})");
  EXPECT_EQ(dim.fallbacks, (Paths{"canvasTheme.backgroundImage", "canvasTheme.cornerRadius"}));
  EXPECT_FALSE(dim.settings.canvasTheme.backgroundImage.has_value());
  // A nested record with a default base (the title bar) keeps its good members.
  SettingsMerge bar = merge(R"({"canvasTheme": {"titleBar": {"text": "Hi", "height": "tall"}}})");
  EXPECT_EQ(bar.fallbacks, Paths{"canvasTheme.titleBar.height"});
  EXPECT_EQ(bar.settings.canvasTheme.titleBar->text, "Hi");
  EXPECT_EQ(bar.settings.canvasTheme.titleBar->height, 56.0f);
}

TEST(MergeStoredSettings, NonObjectDocumentsContributeNothing) {
  // The settings reader accepts an array as a record, but the merge takes nothing from one, not
  // even from an object inside it. The fallback list stays empty too, so it does not tell such a
  // document from a clean one.
  for (const char* doc : {"[1, 2]", "5", "null", "\"x\"", R"([{"frameRate": 45}])"}) {
    SettingsMerge m = merge(doc);
    EXPECT_TRUE(m.fallbacks.empty()) << doc;
    EXPECT_EQ(m.document, Json::object()) << doc;
    EXPECT_EQ(m.settings, default_settings()) << doc;
  }
}

TEST(MergeStoredSettings, ValidDocumentIsKeptWhole) {
  Settings s = default_settings();
  s.hiddenApps = {"a", "b"};
  s.customTheme = theme_presets()[4];
  const Json doc = settings_to_json(s);
  // The document passes through text and back, so the number kinds must survive writing and
  // parsing for it to compare equal.
  SettingsMerge m = merge(write_json(doc));
  EXPECT_TRUE(m.fallbacks.empty());
  EXPECT_EQ(m.document, doc);
  EXPECT_EQ(m.settings, s);
}

// Random damage to realistic documents: both forms must give the same
// document and the same fallback list.
TEST(MergeStoredSettings, FastFormAgreesWithLiteralForm) {
  // The fixed seed makes a run repeatable. The standard leaves the algorithm of
  // uniform_int_distribution open, so another standard library may pick other damage.
  std::mt19937 rng(20261215);
  const std::vector<Json> odd_values = {Json(nullptr),
                                        Json(true),
                                        Json(45u),
                                        Json(-1),
                                        Json(0.5),
                                        Json(12u),
                                        Json("x"),
                                        Json("#FFF"),
                                        Json::array(),
                                        Json::object(),
                                        parse(R"(["a", 1, "b"])"),
                                        parse(R"({"kind": "solid", "color": "#zzz"})"),
                                        parse(R"({"file": "a.png", "dim": 2})"),
                                        parse(R"({"focusSource": ["a"], "undo": 3, "pause": "P"})"),
                                        parse(R"([1, "720p", 60])"),
                                        parse(R"({"always": null})"),
                                        Json(1e39),
                                        parse(R"({"top": 1, "right": "r"})")};
  auto pick = [&](const std::vector<Json>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  int with_fallbacks = 0;
  for (int round = 0; round < 150; ++round) {
    Json doc = default_settings_document();
    doc["customTheme"] = canvas_theme_to_json(theme_presets()[round % 5]);
    std::vector<Paths> members;
    // A lambda cannot call itself by name here, so it receives itself as an argument. It lists the
    // path of each member at each depth but does not enter arrays; the list further down brings
    // damage to those.
    auto collect = [&](auto&& self, const Json& object, Paths path) -> void {
      for (const auto& [name, value] : object.items()) {
        path.push_back(name);
        members.push_back(path);
        if (value.is_object()) self(self, value, path);
        path.pop_back();
      }
    };
    collect(collect, doc, {});
    const int damages = 1 + round % 4;
    for (int d = 0; d < damages; ++d) {
      const Paths& path =
          members[std::uniform_int_distribution<std::size_t>(0, members.size() - 1)(rng)];
      Json* at = &doc;
      // The paths were collected before any damage. If an earlier step replaced canvasTheme with
      // 45, a path such as canvasTheme.titleBar.height no longer leads anywhere; at becomes null
      // and this step is skipped.
      for (std::size_t i = 0; at != nullptr && i + 1 < path.size(); ++i) {
        auto it = at->is_object() ? at->find(path[i]) : at->end();
        at = (at->is_object() && it != at->end()) ? &*it : nullptr;
      }
      if (at != nullptr && at->is_object()) (*at)[path.back()] = pick(odd_values);
    }
    Json list = Json::array();
    for (int i = 0; i < 20; ++i) {
      // Positions 3, 10 and 17 get an odd value. Some of those are strings and hence valid, so the
      // number of bad elements varies.
      list.push_back(i % 7 == 3 ? pick(odd_values) : Json("app" + std::to_string(i)));
    }
    doc[round % 2 ? "hiddenApps" : "shownApps"] = list;
    // The default document already has captureMode, so this second spelling sets up a conflict in
    // every third round.
    if (round % 3 == 0) doc["hideFromCapture"] = Json(false);
    if (round % 5 == 0) doc["extra"] = pick(odd_values);
    const Json stored = doc;
    SettingsMerge fast = merge_stored_settings(stored, MergeStrategy::Fast);
    SettingsMerge literal = merge_stored_settings(stored, MergeStrategy::Literal);
    ASSERT_EQ(fast.fallbacks, literal.fallbacks) << write_json(stored);
    ASSERT_EQ(fast.document, literal.document) << write_json(stored);
    ASSERT_TRUE(settings_value_is_valid(fast.document)) << write_json(stored);
    // Counts the rounds with at least two fallbacks, where the order of the list matters as well.
    with_fallbacks += fast.fallbacks.size() > 1 ? 1 : 0;
  }
  EXPECT_GT(with_fallbacks, 100);  // the damage really exercises the merge
}

}  // namespace
}  // namespace brelvano::core

namespace brelvano::core {
namespace {

TEST(MergeStoredSettings, DeepDocuments) {
  // The deepest document the parser accepts is merged (and copied) safely.
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  auto stored = parse_json(R"({"frameRate": 45, "unknown": )" + deep + "}");
  ASSERT_TRUE(stored.has_value());
  SettingsMerge m = merge_stored_settings(*stored);
  EXPECT_EQ(m.fallbacks, std::vector<std::string>{"frameRate"});
  EXPECT_EQ(m.document.at("unknown"), stored->at("unknown"));
  // A stored file nested 200,000 deep never reaches the merge: it is malformed.
  std::string crafted = R"({"unknown": )";
  for (int i = 0; i < 200000; ++i) crafted += "{\"a\":";
  EXPECT_FALSE(parse_json(crafted).has_value());
}

}  // namespace
}  // namespace brelvano::core
