/*
 * Pins how a saved combo entry is read, migrated and written back. Text passes through parse into
 * a Json value, and read_combo_entry turns that into a SessionTemplate or a ComboError; entries
 * older than version 2 gain a titlePattern on the way. The writer tests share sample() and check
 * two output forms, compact in declaration order and indented with members sorted by name, then
 * feed both back through the reader. The last test takes a whole list through reading, writing and
 * rereading, where entries that can't be read must survive unchanged.
 */
#include "brelvano/core/template_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json_text.hpp"

namespace brelvano::core {
namespace {

// It has a title but no titlePattern, so a pattern in the result can only come from migration:
// "Plan - Editor" gives "* - Editor".
constexpr std::string_view kSource =
    R"({"app": {"bundleId": "org.acme.Editor", "appName": "Editor"}, "title": "Plan - Editor"})";

// The members are pasted in after the sources array, so they must be empty or begin with a comma.
// A name that already occurs, such as layout, then stands twice in the text, and the later value
// is the one read.
std::string entry_with(std::string_view members) {
  return std::string(R"({"id": "c1", "name": "Work", "layout": "autoGrid", "sources": [)") +
         std::string(kSource) + "]" + std::string(members) + "}";
}

std::expected<SessionTemplate, ComboError> read_text(std::string_view text) {
  return read_combo_entry(parse(text));
}

std::string error_text(std::string_view text) {
  auto r = read_text(text);
  return r ? std::string("(readable)") : r.error().message();
}

TEST(ReadComboEntry, VersionPrePass) {
  struct Case {
    std::string_view version_member;
    bool derives;
  };
  // Only an unsigned integer counts as a version. Anything else reads as older instead of failing,
  // so "2" and 2.0 are migrated although they look current, and only the last row skips the
  // derivation.
  const Case cases[] = {
      {"", true},                     // missing
      {R"(, "version": "2")", true},  // a string
      {R"(, "version": -1)", true},   // negative
      {R"(, "version": 1.5)", true},  // fractional
      {R"(, "version": 2.0)", true},  // a float, even a whole one
      {R"(, "version": -0)", true},   // -0 reads as a float
      {R"(, "version": null)", true},
      {R"(, "version": {"v": 2})", true},
      {R"(, "version": 0)", true},
      {R"(, "version": 1)", true},
      {R"(, "version": 2)", false},
  };
  for (const Case& c : cases) {
    const auto r = read_text(entry_with(c.version_member));
    // The streamed part runs only when the assertion fails, so r.error() isn't reached while r
    // holds a value.
    ASSERT_TRUE(r.has_value()) << c.version_member << ": " << r.error().message();
    EXPECT_EQ(r->version, 2u) << c.version_member;
    ASSERT_EQ(r->sources.size(), 1u);
    if (c.derives) {
      EXPECT_EQ(r->sources[0].titlePattern, std::optional<std::string>("* - Editor"))
          << c.version_member;
    } else {
      EXPECT_EQ(r->sources[0].titlePattern, std::nullopt) << c.version_member;
    }
  }

  EXPECT_EQ(error_text(entry_with(R"(, "version": 3)")),
            "combo schema version 3 is newer than this app supports (2)");
  // 5000000000 doesn't fit in 32 bits. The message must show the largest 32-bit value, 4294967295,
  // not the wrapped 705032704.
  EXPECT_EQ(error_text(entry_with(R"(, "version": 5000000000)")),
            "combo schema version 4294967295 is newer than this app supports (2)");
  // A too-new version fails before anything else is looked at.
  EXPECT_EQ(error_text(R"({"version": 9})"),
            "combo schema version 9 is newer than this app supports (2)");

  // An existing pattern is kept when migrating.
  const auto kept = read_text(
      R"({"id":"c","name":"n","layout":"autoGrid","sources":[{"app":{"appName":"E"},"title":"A - B","titlePattern":"mine"}]})");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->sources[0].titlePattern, std::optional<std::string>("mine"));
}

TEST(ReadComboEntry, ArrayEntriesCarryTheirVersionByPosition) {
  // The positions are version, id, name, sources and layout, then optionally focusIndex and
  // hotkey; a source is [app, title] and an app [bundleId, exePath, appName]. Version 7 is no
  // error here, whereas an object with version 3 is refused as too new.
  const auto r = read_text(R"([7, "c", "n", [[["b", null, "E"], "Doc - E"]], "freeform"])");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->version, 2u);
  EXPECT_EQ(r->layout, LayoutKind::Freeform);
  ASSERT_EQ(r->sources.size(), 1u);
  EXPECT_EQ(r->sources[0].app, (AppIdentity{"b", std::nullopt, "E"}));
  EXPECT_EQ(r->sources[0].titlePattern, std::optional<std::string>("* - E"));

  // Even a version-2 array entry counts as older and gains patterns.
  const auto two =
      read_text(R"([2, "c", "n", [[["b", null, "E"], "Doc - E"]], "autoGrid", 0, "Ctrl+1"])");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->sources[0].titlePattern, std::optional<std::string>("* - E"));
  EXPECT_EQ(two->focusIndex, std::optional<std::uint64_t>(0));
  EXPECT_EQ(two->hotkey, std::optional<std::string>("Ctrl+1"));

  // The array form is stricter about its first element: "2" and -1 fail here but count as older in
  // an object, and 4294967296 is one more than 32 bits hold. Four elements are too few because
  // layout is required, and eight are one too many.
  for (std::string_view bad :
       {R"(["2", "c", "n", [], "autoGrid"])", R"([-1, "c", "n", [], "autoGrid"])",
        R"([4294967296, "c", "n", [], "autoGrid"])", R"([2, "c", "n", []])",
        R"([2, "c", "n", [], "autoGrid", null, null, "extra"])"}) {
    EXPECT_FALSE(read_text(bad).has_value()) << bad;
  }
  for (std::string_view bad : {"null", "3", R"("combo")", "true"}) {
    const auto r2 = read_text(bad);
    ASSERT_FALSE(r2.has_value()) << bad;
    EXPECT_TRUE(std::holds_alternative<ComboError::InvalidJson>(r2.error().error)) << bad;
  }
}

TEST(ReadComboEntry, FieldRules) {
  struct Case {
    std::string text;
    bool readable;
  };
  // The text stops inside the first source, after the comma behind its title. Each row adds one
  // member and must close the source, the list and the entry itself with }]}.
  const std::string rect_src_prefix =
      R"({"version":2,"id":"c","name":"n","layout":"autoGrid","sources":[{"app":{"appName":"E"},"title":"t",)";
  // A layout is either its exact, case-sensitive name or an object with that name as its single
  // member and null as the value, so {"freeform": null} reads but {"freeform": 1} and {} don't. A
  // rect given as an array needs all four numbers.
  const Case cases[] = {
      {entry_with(R"(, "focusIndex": -1)"), false},
      {entry_with(R"(, "focusIndex": 0.0)"), false},
      {entry_with(R"(, "focusIndex": "0")"), false},
      {entry_with(R"(, "hotkey": 5)"), false},
      {entry_with(R"(, "layout": "Freeform")"), false},
      {entry_with(R"(, "layout": {"freeform": null, "autoGrid": null})"), false},
      {entry_with(R"(, "layout": {"freeform": 1})"), false},
      {entry_with(R"(, "layout": {})"), false},
      {entry_with(R"(, "layout": 3)"), false},
      {entry_with(R"(, "unknown": [1, {"deep": true}])"), true},
      {rect_src_prefix + R"("blurRegions":null}]})", false},
      {rect_src_prefix + R"("freeformRect":{"x":0,"y":1,"w":0.5}}]})", false},
      {rect_src_prefix + R"("freeformRect":{"x":0,"y":1,"w":0.5,"h":"1"}}]})", false},
      {rect_src_prefix + R"("freeformRect":[0,1,0.5]}]})", false},
      {rect_src_prefix + R"("freeformRect":[0,1,0.5,0.25]}]})", true},
      {rect_src_prefix + R"("wholeWindowBlur":"Blur"}]})", false},
      {rect_src_prefix + R"("blurRegions":[{"rectNormalized":{"x":0,"y":0,"w":1,"h":1}}]}]})",
       false},
      {R"({"version":2,"id":"c","name":"n","layout":"autoGrid","sources":[{"app":["b","E"],"title":"t"}]})",
       false},
      {R"({"version":2,"id":"c","name":"n","layout":"autoGrid","sources":[{"app":{"bundleId":"b"},"title":"t"}]})",
       false},
      {R"({"version":2,"id":"c","name":"n","layout":"autoGrid","sources":[{"app":{"appName":"E"}}]})",
       false},
      {R"({"version":2,"name":"n","layout":"autoGrid","sources":[]})", false},
      {R"({"version":2,"id":"c","name":"n","layout":"autoGrid","sources":{}})", false},
  };
  for (const Case& c : cases) {
    const auto r = read_text(c.text);
    EXPECT_EQ(r.has_value(), c.readable)
        << c.text << " -> " << (r ? std::string("readable") : r.error().message());
  }
  EXPECT_EQ(error_text(R"({"version":2,"name":"n","layout":"autoGrid","sources":[]})"),
            "invalid combo JSON: missing field `id`");
}

TEST(ReadComboEntry, OptionalsNullsAndFullRecords) {
  // The two sources oppose each other: the first has null for titlePattern, freeformRect and
  // wholeWindowBlur, the second gives values and mixes the notations, with one rect by name, one
  // by position and a style as a single-member object. Version 2 keeps the null pattern from being
  // derived.
  const auto r = read_text(
      R"({"version": 2, "id": "c", "name": "n", "layout": {"freeform": null},
          "focusIndex": 1, "hotkey": null,
          "sources": [
            {"app": {"bundleId": null, "exePath": "C:\\e.exe", "appName": "E"}, "title": "t",
             "titlePattern": null, "freeformRect": null, "wholeWindowBlur": null},
            {"app": {"appName": "F"}, "title": "u", "titlePattern": "*u",
             "freeformRect": {"x": 0, "y": 1, "w": 0.5, "h": 0.25, "z": "ignored"},
             "blurRegions": [{"rectNormalized": [0.1, 0.2, 0.3, 0.4], "style": {"solidFill": null}}],
             "wholeWindowBlur": "blur"}
          ]})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->layout, LayoutKind::Freeform);
  EXPECT_EQ(r->focusIndex, std::optional<std::uint64_t>(1));
  EXPECT_EQ(r->hotkey, std::nullopt);
  ASSERT_EQ(r->sources.size(), 2u);
  const TemplateSource& a = r->sources[0];
  EXPECT_EQ(a.app, (AppIdentity{std::nullopt, "C:\\e.exe", "E"}));
  EXPECT_EQ(a.titlePattern, std::nullopt);
  EXPECT_EQ(a.freeformRect, std::nullopt);
  // blurRegions is left out of the first source and reads as an empty list. An explicit null isn't
  // the same: FieldRules expects that to fail.
  EXPECT_TRUE(a.blurRegions.empty());
  EXPECT_EQ(a.wholeWindowBlur, std::nullopt);
  const TemplateSource& b = r->sources[1];
  EXPECT_EQ(b.app, (AppIdentity{std::nullopt, std::nullopt, "F"}));
  EXPECT_EQ(b.freeformRect, (Rect{0.0f, 1.0f, 0.5f, 0.25f}));
  ASSERT_EQ(b.blurRegions.size(), 1u);
  EXPECT_EQ(b.blurRegions[0], (TemplateBlurRegion{{0.1f, 0.2f, 0.3f, 0.4f}, BlurStyle::SolidFill}));
  EXPECT_EQ(b.wholeWindowBlur, std::optional<BlurStyle>(BlurStyle::Blur));

  // focusIndex outside the sources is cleared.
  const auto outside = read_text(entry_with(R"(, "version": 2, "focusIndex": 1)"));
  // entry_with supplies one source, so 0 is the only index in range. An index of 1 is dropped and
  // the entry still reads, but -1 is an error in FieldRules.
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->focusIndex, std::nullopt);

  // A member the text repeats is read with its later value.
  const auto repeated = read_text(entry_with(R"(, "name": "Later", "version": 2)"));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->name, "Later");

  // TemplateSource as [app, title].
  const auto pair = read_text(
      R"({"version":2,"id":"c","name":"n","layout":"autoGrid","sources":[[{"appName":"E"},"t"]]})");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->sources[0],
            (TemplateSource{{std::nullopt, std::nullopt, "E"}, "t", {}, {}, {}, {}}));
}

TEST(ReadComboEntry, LeavesTheEntryUnchanged) {
  // The unusable version forces the migrating path, the one that has a pattern to add; it must add
  // it to the result and not to the caller's value.
  const Json entry = parse(entry_with(R"(, "version": "old")"));
  const Json copy = entry;
  ASSERT_TRUE(read_combo_entry(entry).has_value());
  EXPECT_EQ(entry, copy);
}

// Between them the two sources show each optional source field both set and unset. The version
// isn't assigned here, yet both written forms are expected to carry 2.
SessionTemplate sample() {
  SessionTemplate t;
  t.id = "combo-1";
  t.name = "Review";
  t.layout = LayoutKind::FocusFilmstrip;
  t.focusIndex = 0;
  TemplateSource s;
  s.app = {"org.acme.Editor", std::nullopt, "Editor"};
  s.title = "Plan \"Q1\" - Editor";
  s.titlePattern = "* - Editor";
  // Of the coordinates used, 0.1f alone has no exact binary value, so it tells the two forms
  // apart: one writes the short 0.1, the other 0.10000000149011612, which is the float widened to
  // double.
  s.freeformRect = Rect{0.1f, 0.25f, 0.5f, 1.0f};
  s.blurRegions.push_back({{0.0f, 0.5f, 0.25f, 0.125f}, BlurStyle::SolidFill});
  t.sources.push_back(s);
  TemplateSource bare;
  bare.app = {std::nullopt, "/usr/bin/tool", "Tool"};
  bare.title = "Tool";
  bare.wholeWindowBlur = BlurStyle::Blur;
  t.sources.push_back(bare);
  return t;
}

TEST(SessionTemplateWriters, StudioFormInDeclarationOrder) {
  // The comparison is on raw text, so member order and the lack of spaces count. Unset optionals
  // are written as null, not left out, and whole floats keep their fraction, as in 1.0.
  EXPECT_EQ(
      session_template_to_json(sample()),
      R"({"version":2,"id":"combo-1","name":"Review","sources":[)"
      R"({"app":{"bundleId":"org.acme.Editor","exePath":null,"appName":"Editor"},)"
      R"("title":"Plan \"Q1\" - Editor","titlePattern":"* - Editor",)"
      R"("freeformRect":{"x":0.1,"y":0.25,"w":0.5,"h":1.0},)"
      R"("blurRegions":[{"rectNormalized":{"x":0.0,"y":0.5,"w":0.25,"h":0.125},"style":"solidFill"}],)"
      R"("wholeWindowBlur":null},)"
      R"({"app":{"bundleId":null,"exePath":"/usr/bin/tool","appName":"Tool"},)"
      R"("title":"Tool","titlePattern":null,"freeformRect":null,"blurRegions":[],)"
      R"("wholeWindowBlur":"blur"}],)"
      R"("layout":"focusFilmstrip","focusIndex":0,"hotkey":null})");
}

TEST(SessionTemplateWriters, StoredFormSortedAndIndented) {
  const std::string expected = R"([
  {
    "focusIndex": 0,
    "hotkey": null,
    "id": "combo-1",
    "layout": "focusFilmstrip",
    "name": "Review",
    "sources": [
      {
        "app": {
          "appName": "Editor",
          "bundleId": "org.acme.Editor",
          "exePath": null
        },
        "blurRegions": [
          {
            "rectNormalized": {
              "h": 0.125,
              "w": 0.25,
              "x": 0.0,
              "y": 0.5
            },
            "style": "solidFill"
          }
        ],
        "freeformRect": {
          "h": 1.0,
          "w": 0.5,
          "x": 0.10000000149011612,
          "y": 0.25
        },
        "title": "Plan \"Q1\" - Editor",
        "titlePattern": "* - Editor",
        "wholeWindowBlur": null
      },
      {
        "app": {
          "appName": "Tool",
          "bundleId": null,
          "exePath": "/usr/bin/tool"
        },
        "blurRegions": [],
        "freeformRect": null,
        "title": "Tool",
        "titlePattern": null,
        "wholeWindowBlur": "blur"
      }
    ],
    "version": 2
  }
])";
  const SessionTemplate t = sample();
  EXPECT_EQ(write_combos_file(std::span(&t, 1), {}), expected);
  EXPECT_EQ(write_combos_file({}, {}), "[]");
}

TEST(SessionTemplateWriters, BothFormsReadBackEqual) {
  // One round trip goes through text, the other hands the Json value straight to the reader. Both
  // spellings of 0.1 narrow to the same float, so the rects can compare equal.
  const SessionTemplate t = sample();
  const auto from_studio = read_combo_entry(parse(session_template_to_json(t)));
  ASSERT_TRUE(from_studio.has_value()) << from_studio.error().message();
  EXPECT_EQ(*from_studio, t);
  const auto from_file = read_combo_entry(session_template_to_stored_json(t));
  ASSERT_TRUE(from_file.has_value()) << from_file.error().message();
  EXPECT_EQ(*from_file, t);
}

TEST(CombosFile, UnreadableEntriesAreKeptAndWrittenBackAfterTheReadableOnes) {
  const std::string text = R"([
  {"version": 3, "id": "future", "name": "From a newer app", "sources": [], "layout": "grid3d",
   "extra": {"z": [1, 2.5, "x"]}},
  {"id": "old", "name": "Old", "layout": "autoGrid",
   "sources": [{"app": {"appName": "Viewer"}, "title": "Report.pdf - Viewer"}]},
  {"version": 2, "name": "No id", "sources": [], "layout": "autoGrid"}
])";
  // Entry 0 is too new, entry 1 has no version and is migrated, entry 2 lacks its id. One bad
  // entry must not stop the others from loading.
  const Json file = parse(text);
  const ComboEntries entries = read_combo_entries(file);
  ASSERT_EQ(entries.templates.size(), 1u);
  EXPECT_EQ(entries.templates[0].id, "old");
  EXPECT_EQ(entries.templates[0].version, 2u);
  EXPECT_EQ(entries.templates[0].sources[0].titlePattern, std::optional<std::string>("* - Viewer"));
  ASSERT_EQ(entries.kept.size(), 2u);
  EXPECT_EQ(entries.kept[0].error.message(),
            "combo schema version 3 is newer than this app supports (2)");
  EXPECT_EQ(entries.kept[1].error.message(), "invalid combo JSON: missing field `id`");
  EXPECT_EQ(entries.kept[0].entry, file[0]);
  EXPECT_EQ(entries.kept[1].entry, file[2]);

  std::vector<Json> kept;
  for (const KeptComboEntry& k : entries.kept) {
    kept.push_back(k.entry);
  }
  const std::string written = write_combos_file(entries.templates, kept);
  const Json reread = parse(written);
  ASSERT_TRUE(reread.is_array());
  // Readable entries come first, so the file's order 0, 1, 2 turns into 1, 0, 2.
  ASSERT_EQ(reread.size(), 3u);
  EXPECT_EQ(reread[1], file[0]);
  EXPECT_EQ(reread[2], file[2]);
  // Compared with the stored form and not with file[1], because migration has added the version
  // and the pattern.
  EXPECT_EQ(reread[0], session_template_to_stored_json(entries.templates[0]));
  // The kept entries are written in the stored form: members by name.
  EXPECT_NE(written.find(R"(    "extra": {
      "z": [
        1,
        2.5,
        "x"
      ]
    },
    "id": "future",)"),
            std::string::npos)
      << written;

  // A second load of what was written gives the same again.
  const ComboEntries again = read_combo_entries(reread);
  EXPECT_EQ(again.templates, entries.templates);
  ASSERT_EQ(again.kept.size(), 2u);
  EXPECT_EQ(again.kept[0].entry, file[0]);
}

}  // namespace
}  // namespace brelvano::core
