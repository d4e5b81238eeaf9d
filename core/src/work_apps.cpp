/*
 * Recognises work applications by platform identifier and decides which apps are hidden. A raw id
 * is reduced by app_key to a trimmed last path component, and that key is compared, ignoring ASCII
 * case, with the user's lists and with a constant catalogue. An explicit hide beats an explicit
 * show, and both beat the rule that hides apps the catalogue does not know. The decision exists in
 * two forms, a direct one that derives the list keys on each call and AppVisibilityKeys, which
 * derives them once; the two must keep the same order of checks.
 */
#include "brelvano/core/work_apps.hpp"

#include <array>

#include "brelvano/core/settings.hpp"
#include "brelvano/core/text.hpp"

namespace brelvano::core {
namespace {

using namespace std::string_view_literals;

// Linux identifiers: desktop-file ids as _GTK_APPLICATION_ID and installed
// desktop entries give them (without ".desktop"), Flatpak ids, WM_CLASS names
// and the file names of the programs. Java-hosted IDEs run as "java", which is
// deliberately absent; their WM_CLASS is "jetbrains-<product>".
#define BRELVANO_IDS(name, ...) constexpr std::array name = {__VA_ARGS__}
// An empty initialiser gives std::array nothing to deduce its type and size from, so an empty list
// has to spell them out.
#define BRELVANO_NO_IDS(name) constexpr std::array<std::string_view, 0> name = {}

// Browser
BRELVANO_IDS(kSafari, "com.apple.Safari"sv, "com.apple.SafariTechnologyPreview"sv);
// Apps without Linux identifiers still get an empty list, which keeps the catalogue rows uniform
// and adds nothing to the search.
BRELVANO_NO_IDS(kSafariLinux);
BRELVANO_IDS(kChrome, "com.google.Chrome"sv, "com.google.Chrome.beta"sv, "com.google.Chrome.dev"sv,
             "com.google.Chrome.canary"sv, "chrome.exe"sv);
// Identifiers without a trailing star must match the whole key, so each channel needs its own
// entry: "google-chrome" does not cover "google-chrome-beta".
BRELVANO_IDS(kChromeLinux, "google-chrome"sv, "google-chrome-stable"sv, "google-chrome-beta"sv,
             "google-chrome-unstable"sv, "chrome"sv);
BRELVANO_IDS(kChromium, "org.chromium.Chromium"sv);
BRELVANO_IDS(kChromiumLinux, "chromium"sv, "chromium-browser"sv);
BRELVANO_IDS(kArc, "company.thebrowser.Browser"sv, "Arc.exe"sv);
BRELVANO_NO_IDS(kArcLinux);
BRELVANO_IDS(kFirefox, "org.mozilla.firefox"sv, "org.mozilla.firefoxdeveloperedition"sv,
             "org.mozilla.nightly"sv, "firefox.exe"sv);
BRELVANO_IDS(kFirefoxLinux, "firefox"sv, "firefox-esr"sv, "firefox-bin"sv,
             "firefox-developer-edition"sv, "firefox-nightly"sv);
BRELVANO_IDS(kEdge, "com.microsoft.edgemac"sv, "com.microsoft.edgemac.Beta"sv,
             "com.microsoft.edgemac.Dev"sv, "com.microsoft.edgemac.Canary"sv, "msedge.exe"sv);
// Differences in case alone need no second entry. "com.microsoft.Edge" is listed because it is a
// different id from "com.microsoft.edgemac".
BRELVANO_IDS(kEdgeLinux, "microsoft-edge"sv, "microsoft-edge-stable"sv, "microsoft-edge-beta"sv,
             "microsoft-edge-dev"sv, "com.microsoft.Edge"sv, "msedge"sv);
BRELVANO_IDS(kBrave, "com.brave.Browser"sv, "brave.exe"sv);
BRELVANO_IDS(kBraveLinux, "brave-browser"sv, "brave"sv);
BRELVANO_IDS(kOpera, "com.operasoftware.Opera"sv, "opera.exe"sv);
BRELVANO_IDS(kOperaLinux, "opera"sv);
BRELVANO_IDS(kVivaldi, "com.vivaldi.Vivaldi"sv, "vivaldi.exe"sv);
BRELVANO_IDS(kVivaldiLinux, "vivaldi-stable"sv, "vivaldi"sv, "vivaldi-bin"sv);
BRELVANO_IDS(kZen, "app.zen-browser.zen"sv, "zen.exe"sv);
// The underscore form is a separate identifier from the hyphenated one in kZen, since matching
// folds case but not punctuation.
BRELVANO_IDS(kZenLinux, "app.zen_browser.zen"sv, "zen"sv, "zen-browser"sv);
BRELVANO_IDS(kOrion, "com.kagi.kagimacOS"sv);
BRELVANO_NO_IDS(kOrionLinux);

// Terminal. The desktop's own terminals count as "Terminal".
BRELVANO_IDS(kTerminal, "com.apple.Terminal"sv);
// All of these resolve to the one row named "Terminal", so a lookup does not tell xterm from
// Konsole.
BRELVANO_IDS(kTerminalLinux, "org.gnome.Terminal"sv, "gnome-terminal"sv, "gnome-terminal-server"sv,
             "org.gnome.Console"sv, "kgx"sv, "org.kde.konsole"sv, "konsole"sv, "xfce4-terminal"sv,
             "org.xfce.terminal"sv, "mate-terminal"sv, "lxterminal"sv, "qterminal"sv, "tilix"sv,
             "com.gexperts.Tilix"sv, "terminator"sv, "xterm"sv, "uxterm"sv, "debian-xterm"sv,
             "debian-uxterm"sv, "urxvt"sv, "x-terminal-emulator"sv);
BRELVANO_IDS(kIterm, "com.googlecode.iterm2"sv);
BRELVANO_NO_IDS(kItermLinux);
BRELVANO_IDS(kWarp, "dev.warp.Warp-Stable"sv, "dev.warp.Warp-Preview"sv, "warp.exe"sv);
// app_key removes directories but not extensions, so "warp" and "warp.exe" are different keys and
// both lists need their own spelling.
BRELVANO_IDS(kWarpLinux, "dev.warp.Warp"sv, "warp-terminal"sv, "warp"sv);
BRELVANO_IDS(kGhostty, "com.rosquade.ghostty"sv);
BRELVANO_IDS(kGhosttyLinux, "com.mitchellh.ghostty"sv, "ghostty"sv);
BRELVANO_IDS(kAlacritty, "org.alacritty"sv, "io.alacritty"sv, "alacritty.exe"sv);
BRELVANO_IDS(kAlacrittyLinux, "Alacritty"sv, "org.alacritty.Alacritty"sv);
BRELVANO_IDS(kKitty, "net.ternblasco.kitty"sv);
BRELVANO_IDS(kKittyLinux, "kitty"sv);
BRELVANO_IDS(kYorvTerm, "com.github.yorv.yorvterm"sv, "yorvterm-gui.exe"sv);
BRELVANO_IDS(kYorvTermLinux, "yorvterm"sv, "yorvterm-gui"sv);
BRELVANO_IDS(kHyper, "co.zeit.hyper"sv, "Hyper.exe"sv);
BRELVANO_IDS(kHyperLinux, "hyper"sv);
BRELVANO_IDS(kTabby, "org.tabby"sv, "Tabby.exe"sv);
BRELVANO_IDS(kTabbyLinux, "tabby"sv);
BRELVANO_IDS(kWindowsTerminal, "WindowsTerminal.exe"sv);
BRELVANO_NO_IDS(kWindowsTerminalLinux);
// The Windows command prompt shares this row, so a lookup of "cmd.exe" returns the entry named
// "PowerShell".
BRELVANO_IDS(kPowerShell, "powershell.exe"sv, "pwsh.exe"sv, "cmd.exe"sv);
BRELVANO_NO_IDS(kPowerShellLinux);

// Code
BRELVANO_IDS(kVsCode, "com.microsoft.VSCode"sv, "com.microsoft.VSCodeInsiders"sv, "Code.exe"sv,
             "Code - Insiders.exe"sv);
// "code" is short but matches only as a whole key, so it does not take in "codium" or
// "code-insiders".
BRELVANO_IDS(kVsCodeLinux, "code"sv, "code-insiders"sv, "code-oss"sv, "com.visualstudio.code"sv);
BRELVANO_IDS(kVsCodium, "com.vscodium"sv, "VSCodium.exe"sv);
BRELVANO_IDS(kVsCodiumLinux, "codium"sv, "vscodium"sv, "com.vscodium.codium"sv);
BRELVANO_IDS(kCursor, "com.todesktop.230313mzl4w4u92"sv, "Cursor.exe"sv);
BRELVANO_IDS(kCursorLinux, "cursor"sv);
BRELVANO_IDS(kWindsurf, "com.exafunction.windsurf"sv, "Windsurf.exe"sv);
BRELVANO_IDS(kWindsurfLinux, "windsurf"sv);
BRELVANO_IDS(kZed, "dev.zed.Zed"sv, "dev.zed.Zed-Preview"sv, "Zed.exe"sv);
BRELVANO_IDS(kZedLinux, "zed"sv, "zed-editor"sv);
// The iOS simulator has its own bundle id and is counted as part of Xcode.
BRELVANO_IDS(kXcode, "com.apple.dt.Xcode"sv, "com.apple.iphonesimulator"sv);
BRELVANO_NO_IDS(kXcodeLinux);
// The star covers bundle ids that share the prefix, such as "com.jetbrains.pycharm". The Windows
// program names have no common prefix, so they are listed one by one.
BRELVANO_IDS(kJetBrains, "com.jetbrains.*"sv, "com.google.android.studio"sv, "idea64.exe"sv,
             "pycharm64.exe"sv, "webstorm64.exe"sv, "goland64.exe"sv, "clion64.exe"sv,
             "rider64.exe"sv, "phpstorm64.exe"sv, "rubymine64.exe"sv, "datagrip64.exe"sv,
             "rustrover64.exe"sv, "studio64.exe"sv);
// "jetbrains-*" takes in the WM_CLASS names described above. Android Studio uses other names and
// is listed separately.
BRELVANO_IDS(kJetBrainsLinux, "jetbrains-*"sv, "android-studio"sv, "com.google.AndroidStudio"sv,
             "intellij-idea-*"sv, "pycharm-*"sv);
BRELVANO_IDS(kVisualStudio, "devenv.exe"sv);
BRELVANO_NO_IDS(kVisualStudioLinux);
BRELVANO_IDS(kSublimeText, "com.sublimetext.4"sv, "com.sublimetext.3"sv, "sublime_text.exe"sv);
BRELVANO_IDS(kSublimeTextLinux, "sublime_text"sv, "sublime-text"sv, "com.sublimetext.three"sv);
BRELVANO_IDS(kSublimeMerge, "com.sublimemerge"sv, "sublime_merge.exe"sv);
BRELVANO_IDS(kSublimeMergeLinux, "sublime_merge"sv, "sublime-merge"sv, "com.sublimemerge.App"sv);
BRELVANO_IDS(kNova, "com.panic.Nova"sv);
BRELVANO_NO_IDS(kNovaLinux);
BRELVANO_IDS(kBbEdit, "com.barebones.bbedit"sv);
BRELVANO_NO_IDS(kBbEditLinux);
BRELVANO_IDS(kNotepadPlusPlus, "notepad++.exe"sv);
BRELVANO_NO_IDS(kNotepadPlusPlusLinux);
BRELVANO_IDS(kGitHubDesktop, "com.github.GitHubClient"sv, "GitHubDesktop.exe"sv);
BRELVANO_IDS(kGitHubDesktopLinux, "github-desktop"sv, "io.github.shiftey.Desktop"sv);
BRELVANO_IDS(kTower, "com.fournova.Tower3"sv);
BRELVANO_NO_IDS(kTowerLinux);
BRELVANO_IDS(kFork, "com.Quolmaren.Fork"sv, "Fork.exe"sv);
BRELVANO_NO_IDS(kForkLinux);
BRELVANO_IDS(kPostman, "com.postmanlabs.mac"sv, "Postman.exe"sv);
BRELVANO_IDS(kPostmanLinux, "postman"sv, "com.getpostman.Postman"sv);
BRELVANO_IDS(kInsomnia, "com.insomnia.app"sv, "Insomnia.exe"sv);
BRELVANO_IDS(kInsomniaLinux, "insomnia"sv, "rest.insomnia.Insomnia"sv);
BRELVANO_IDS(kTablePlus, "com.tinyapp.TablePlus"sv, "TablePlus.exe"sv);
BRELVANO_IDS(kTablePlusLinux, "tableplus"sv);
BRELVANO_IDS(kDBeaver, "org.jkiss.dbeaver.core.product"sv, "dbeaver.exe"sv);
BRELVANO_IDS(kDBeaverLinux, "dbeaver"sv, "dbeaver-ce"sv, "io.dbeaver.DBeaverCommunity"sv);
BRELVANO_IDS(kRStudio, "com.rstudio.desktop"sv, "rstudio.exe"sv);
BRELVANO_IDS(kRStudioLinux, "rstudio"sv);

// Office
BRELVANO_IDS(kIWork, "com.apple.iWork.Keynote"sv, "com.apple.iWork.Pages"sv,
             "com.apple.iWork.Numbers"sv);
BRELVANO_NO_IDS(kIWorkLinux);
// The capitals follow the program files' own spelling and do not affect matching: "winword.exe" is
// found as well.
BRELVANO_IDS(kMsOffice, "com.microsoft.Word"sv, "com.microsoft.Excel"sv,
             "com.microsoft.Powerpoint"sv, "WINWORD.EXE"sv, "EXCEL.EXE"sv, "POWERPNT.EXE"sv);
BRELVANO_NO_IDS(kMsOfficeLinux);
BRELVANO_IDS(kLibreOffice, "org.libreoffice.script"sv, "soffice.exe"sv, "soffice.bin"sv);
// The starred form needs at least one character after the hyphen, so it matches
// "libreoffice-writer" but not "libreoffice", which is why the bare name follows.
BRELVANO_IDS(kLibreOfficeLinux, "libreoffice-*"sv, "libreoffice"sv, "org.libreoffice.LibreOffice"sv,
             "soffice"sv);
BRELVANO_IDS(kAcrobat, "com.adobe.Acrobat.Pro"sv, "com.adobe.Reader"sv, "Acrobat.exe"sv,
             "AcroRd32.exe"sv);
BRELVANO_NO_IDS(kAcrobatLinux);
BRELVANO_IDS(kTableau, "com.tableausoftware.tableaudesktop"sv, "tableau.exe"sv);
BRELVANO_NO_IDS(kTableauLinux);

// Design
BRELVANO_IDS(kFigma, "com.figma.Desktop"sv, "Figma.exe"sv);
BRELVANO_IDS(kFigmaLinux, "figma-linux"sv, "io.github.Figma_Linux.figma_linux"sv);
BRELVANO_IDS(kSketch, "com.bohemiancoding.sketch3"sv);
BRELVANO_NO_IDS(kSketchLinux);
// The star allows for a version at the end of the Premiere Pro id: "com.adobe.PremierePro.24"
// matches, while the id without a suffix does not.
BRELVANO_IDS(kAdobeCc, "com.adobe.Photoshop"sv, "com.adobe.illustrator"sv, "com.adobe.InDesign"sv,
             "com.adobe.AfterEffects"sv, "com.adobe.PremierePro.*"sv, "com.adobe.xd"sv,
             "com.adobe.LightroomClassicCC7"sv, "Photoshop.exe"sv, "Illustrator.exe"sv,
             "InDesign.exe"sv, "AfterFX.exe"sv, "XD.exe"sv);
BRELVANO_NO_IDS(kAdobeCcLinux);
// The ids ending in 2 are not covered by the shorter ones, because only a star makes an entry a
// prefix.
BRELVANO_IDS(kAffinity, "com.seriflabs.affinitydesigner2"sv, "com.seriflabs.affinityphoto2"sv,
             "com.seriflabs.affinitypublisher2"sv, "com.seriflabs.affinitydesigner"sv,
             "com.seriflabs.affinityphoto"sv, "com.seriflabs.affinitypublisher"sv);
BRELVANO_NO_IDS(kAffinityLinux);
BRELVANO_IDS(kPixelmator, "com.pixelmatorteam.pixelmator.x"sv);
BRELVANO_NO_IDS(kPixelmatorLinux);
BRELVANO_IDS(kCanva, "com.canva.CanvaDesktop"sv, "Canva.exe"sv);
BRELVANO_NO_IDS(kCanvaLinux);
BRELVANO_IDS(kMiro, "com.electron.realtimeboard"sv, "Miro.exe"sv);
BRELVANO_NO_IDS(kMiroLinux);
BRELVANO_IDS(kOmniGraffle, "com.omnigroup.OmniGraffle7"sv);
BRELVANO_NO_IDS(kOmniGraffleLinux);
BRELVANO_IDS(kBlender, "org.blenderfoundation.blender"sv, "blender.exe"sv);
BRELVANO_IDS(kBlenderLinux, "blender"sv, "org.blender.Blender"sv);
BRELVANO_IDS(kFinalCut, "com.apple.FinalCut"sv);
BRELVANO_NO_IDS(kFinalCutLinux);
BRELVANO_IDS(kLogic, "com.apple.logic10"sv);
BRELVANO_NO_IDS(kLogicLinux);

// Productivity
BRELVANO_IDS(kNotion, "notion.id"sv, "Notion.exe"sv);
BRELVANO_IDS(kNotionLinux, "notion-app"sv, "notion-desktop"sv);
BRELVANO_IDS(kObsidian, "md.obsidian"sv, "Obsidian.exe"sv);
// Both the bare program name and the reverse-domain id are needed, since the key depends on which
// identifier the desktop reported.
BRELVANO_IDS(kObsidianLinux, "obsidian"sv, "md.obsidian.Obsidian"sv);
BRELVANO_IDS(kLinear, "com.linear"sv, "Linear.exe"sv);
BRELVANO_IDS(kLinearLinux, "linear"sv);
BRELVANO_IDS(kAirtable, "com.FormaGrid.Airtable"sv, "Airtable.exe"sv);
BRELVANO_NO_IDS(kAirtableLinux);
BRELVANO_IDS(kCraft, "com.lukilabs.lukiapp"sv);
BRELVANO_NO_IDS(kCraftLinux);
BRELVANO_IDS(kJira, "com.atlassian.jira.mac"sv);
BRELVANO_NO_IDS(kJiraLinux);

#undef BRELVANO_IDS
#undef BRELVANO_NO_IDS

using K = WorkAppKind;
// The size must follow the number of rows. With too small a number the initialiser does not
// compile; with too large a number blank rows are left at the end. Each row gives the display
// name, the general identifiers, the kind and the Linux identifiers. Row order matters only when
// two rows could match the same key, as the first one wins.
constexpr std::array<KnownApp, 65> kCatalogue = {{
    {"Safari", kSafari, K::Browser, kSafariLinux},
    {"Google Chrome", kChrome, K::Browser, kChromeLinux},
    {"Chromium", kChromium, K::Browser, kChromiumLinux},
    {"Arc", kArc, K::Browser, kArcLinux},
    {"Firefox", kFirefox, K::Browser, kFirefoxLinux},
    {"Microsoft Edge", kEdge, K::Browser, kEdgeLinux},
    {"Brave", kBrave, K::Browser, kBraveLinux},
    {"Opera", kOpera, K::Browser, kOperaLinux},
    {"Vivaldi", kVivaldi, K::Browser, kVivaldiLinux},
    {"Zen", kZen, K::Browser, kZenLinux},
    {"Orion", kOrion, K::Browser, kOrionLinux},
    {"Terminal", kTerminal, K::Terminal, kTerminalLinux},
    {"iTerm2", kIterm, K::Terminal, kItermLinux},
    {"Warp", kWarp, K::Terminal, kWarpLinux},
    {"Ghostty", kGhostty, K::Terminal, kGhosttyLinux},
    {"Alacritty", kAlacritty, K::Terminal, kAlacrittyLinux},
    {"kitty", kKitty, K::Terminal, kKittyLinux},
    {"YorvTerm", kYorvTerm, K::Terminal, kYorvTermLinux},
    {"Hyper", kHyper, K::Terminal, kHyperLinux},
    {"Tabby", kTabby, K::Terminal, kTabbyLinux},
    {"Windows Terminal", kWindowsTerminal, K::Terminal, kWindowsTerminalLinux},
    {"PowerShell", kPowerShell, K::Terminal, kPowerShellLinux},
    {"Visual Studio Code", kVsCode, K::Code, kVsCodeLinux},
    {"VSCodium", kVsCodium, K::Code, kVsCodiumLinux},
    {"Cursor", kCursor, K::Code, kCursorLinux},
    {"Windsurf", kWindsurf, K::Code, kWindsurfLinux},
    {"Zed", kZed, K::Code, kZedLinux},
    {"Xcode", kXcode, K::Code, kXcodeLinux},
    {"JetBrains IDEs", kJetBrains, K::Code, kJetBrainsLinux},
    {"Visual Studio", kVisualStudio, K::Code, kVisualStudioLinux},
    {"Sublime Text", kSublimeText, K::Code, kSublimeTextLinux},
    {"Sublime Merge", kSublimeMerge, K::Code, kSublimeMergeLinux},
    {"Nova", kNova, K::Code, kNovaLinux},
    {"BBEdit", kBbEdit, K::Code, kBbEditLinux},
    {"Notepad++", kNotepadPlusPlus, K::Code, kNotepadPlusPlusLinux},
    {"GitHub Desktop", kGitHubDesktop, K::Code, kGitHubDesktopLinux},
    {"Tower", kTower, K::Code, kTowerLinux},
    {"Fork", kFork, K::Code, kForkLinux},
    {"Postman", kPostman, K::Code, kPostmanLinux},
    {"Insomnia", kInsomnia, K::Code, kInsomniaLinux},
    {"TablePlus", kTablePlus, K::Code, kTablePlusLinux},
    {"DBeaver", kDBeaver, K::Code, kDBeaverLinux},
    {"RStudio", kRStudio, K::Code, kRStudioLinux},
    {"Keynote, Pages and Numbers", kIWork, K::Office, kIWorkLinux},
    {"Microsoft Word, Excel and PowerPoint", kMsOffice, K::Office, kMsOfficeLinux},
    {"LibreOffice", kLibreOffice, K::Office, kLibreOfficeLinux},
    {"Adobe Acrobat", kAcrobat, K::Office, kAcrobatLinux},
    {"Tableau", kTableau, K::Office, kTableauLinux},
    {"Figma", kFigma, K::Design, kFigmaLinux},
    {"Sketch", kSketch, K::Design, kSketchLinux},
    {"Adobe Creative Cloud apps", kAdobeCc, K::Design, kAdobeCcLinux},
    {"Affinity", kAffinity, K::Design, kAffinityLinux},
    {"Pixelmator Pro", kPixelmator, K::Design, kPixelmatorLinux},
    {"Canva", kCanva, K::Design, kCanvaLinux},
    {"Miro", kMiro, K::Design, kMiroLinux},
    {"OmniGraffle", kOmniGraffle, K::Design, kOmniGraffleLinux},
    {"Blender", kBlender, K::Design, kBlenderLinux},
    {"Final Cut Pro", kFinalCut, K::Design, kFinalCutLinux},
    {"Logic Pro", kLogic, K::Design, kLogicLinux},
    {"Notion", kNotion, K::Productivity, kNotionLinux},
    {"Obsidian", kObsidian, K::Productivity, kObsidianLinux},
    {"Linear", kLinear, K::Productivity, kLinearLinux},
    {"Airtable", kAirtable, K::Productivity, kAirtableLinux},
    {"Craft", kCraft, K::Productivity, kCraftLinux},
    {"Jira", kJira, K::Productivity, kJiraLinux},
}};

// Compares one catalogue identifier with a key that app_key has already produced. A star is
// special only as the last character, where it makes the rest a prefix.
bool identifier_matches(std::string_view identifier, std::string_view key) noexcept {
  if (!identifier.empty() && identifier.back() == '*') {
    const std::string_view prefix = identifier.substr(0, identifier.size() - 1);
    // A lone star would otherwise match every key and make every app a work app.
    if (prefix.empty()) {
      return false;
    }
    // The key must be longer than the prefix: "jetbrains-idea" matches "jetbrains-*", but
    // "jetbrains-" does not. The size test comes first, so substr always yields a full-length
    // prefix.
    return key.size() > prefix.size() && ascii_iequals(key.substr(0, prefix.size()), prefix);
  }
  // Catalogue identifiers are their own keys (no white space at the ends, no
  // separators), which the tests check, so they are compared as written.
  return !key.empty() && ascii_iequals(identifier, key);
}

// app_ids_match of each entry and an id whose key is `key`, with the id's key
// derived once for the whole list.
bool any_entry_matches(std::span<const std::string> entries, std::string_view key) noexcept {
  // Entry keys are views into the entries, so this loop allocates nothing. Blank entries are
  // skipped; the caller has to make sure that key itself is not empty.
  for (const std::string& entry : entries) {
    const std::string_view entry_key = app_key(entry);
    if (!entry_key.empty() && ascii_iequals(entry_key, key)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view work_app_kind_string(WorkAppKind kind) noexcept {
  switch (kind) {
    case WorkAppKind::Browser:
      return "browser";
    case WorkAppKind::Terminal:
      return "terminal";
    case WorkAppKind::Code:
      return "code";
    case WorkAppKind::Office:
      return "office";
    case WorkAppKind::Design:
      return "design";
    case WorkAppKind::Productivity:
      return "productivity";
  }
  // Covers a value outside the enumerators. The switch has no default, so compilers that warn
  // about unhandled enumerators can point out a newly added kind.
  return "productivity";
}

// The span refers to constant data that lives as long as the program, as do the pointers returned
// by find_work_app.
std::span<const KnownApp> work_app_catalogue() noexcept { return kCatalogue; }

// Trimming comes first, so white space after a path does not end up in the key: " /usr/bin/firefox
// " gives "firefox". The result is a view into appId and is valid only as long as that text. Blank
// input, or a path ending in a separator, gives an empty key, which the callers treat as no app.
std::string_view app_key(std::string_view appId) noexcept {
  return last_path_component(trim_white_space(appId));
}

bool app_ids_match(std::string_view a, std::string_view b) noexcept {
  const std::string_view ka = app_key(a);
  const std::string_view kb = app_key(b);
  // Two blank ids do not match each other. Testing ka alone is enough, because an empty kb cannot
  // equal a non-empty ka.
  return !ka.empty() && ascii_iequals(ka, kb);
}

// Returns the first matching row in catalogue order, or null for a blank or unknown id.
const KnownApp* find_work_app(std::string_view appId) noexcept {
  const std::string_view key = app_key(appId);
  if (key.empty()) {
    return nullptr;
  }
  for (const KnownApp& app : kCatalogue) {
    for (std::string_view id : app.identifiers) {
      if (identifier_matches(id, key)) {
        return &app;
      }
    }
    // The Linux list is searched on every platform, so the result does not depend on where the
    // program runs.
    for (std::string_view id : app.linuxIdentifiers) {
      if (identifier_matches(id, key)) {
        return &app;
      }
    }
  }
  return nullptr;
}

// Applies the rules in order of precedence: the hidden list, then the shown list, then
// hideNonWorkApps. An app named in both lists is therefore hidden.
bool is_app_hidden(const AppVisibilityRules& rules,
                   std::optional<std::string_view> appId) noexcept {
  // An app that cannot be identified stays visible, even when non-work apps are hidden. The same
  // goes for an id whose key is empty.
  if (!appId) {
    return false;
  }
  const std::string_view key = app_key(*appId);
  if (key.empty()) {
    return false;
  }
  if (any_entry_matches(rules.hiddenApps, key)) {
    return true;
  }
  // This has to come before the catalogue rule, as it is how a user keeps an app outside the
  // catalogue visible.
  if (any_entry_matches(rules.shownApps, key)) {
    return false;
  }
  if (!rules.hideNonWorkApps) {
    return false;
  }
  // Being in the catalogue is what counts as a work app; the kind plays no part.
  return find_work_app(*appId) == nullptr;
}

bool is_app_hidden(const Settings& settings, std::optional<std::string_view> appId) noexcept {
  // Only repackages the three settings, so both overloads give the same answer.
  return is_app_hidden(
      AppVisibilityRules{settings.hiddenApps, settings.shownApps, settings.hideNonWorkApps}, appId);
}

namespace {

// The keys are views into the strings of entries, which must stay alive and unchanged while the
// result is in use.
std::vector<std::string_view> entry_keys(std::span<const std::string> entries) {
  std::vector<std::string_view> keys;
  keys.reserve(entries.size());
  for (const std::string& entry : entries) {
    const std::string_view key = app_key(entry);
    // Dropping blank entries here is what lets any_key_matches compare without testing for empty
    // keys.
    if (!key.empty()) {
      keys.push_back(key);
    }
  }
  return keys;
}

bool any_key_matches(std::span<const std::string_view> keys, std::string_view key) noexcept {
  for (const std::string_view entry_key : keys) {
    if (ascii_iequals(entry_key, key)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The work on the lists is done once here, which pays off when many apps are tested against the
// same rules. hidden_ and shown_ point into the strings behind rules, so the object must be
// rebuilt after those lists change and must not outlive them.
AppVisibilityKeys::AppVisibilityKeys(const AppVisibilityRules& rules)
    : hidden_(entry_keys(rules.hiddenApps)),
      shown_(entry_keys(rules.shownApps)),
      hideNonWorkApps_(rules.hideNonWorkApps) {}

// Must give the same answer as is_app_hidden for the same rules, so any change to the precedence
// has to be made in both places.
bool AppVisibilityKeys::is_hidden(std::optional<std::string_view> appId) const noexcept {
  if (!appId) {
    return false;
  }
  const std::string_view key = app_key(*appId);
  if (key.empty()) {
    return false;
  }
  if (any_key_matches(hidden_, key)) {
    return true;
  }
  if (any_key_matches(shown_, key)) {
    return false;
  }
  if (!hideNonWorkApps_) {
    return false;
  }
  // Passes the raw id, from which find_work_app derives the key again.
  return find_work_app(*appId) == nullptr;
}

// Reduces each entry to its key, then drops blanks and duplicates, keeping the first spelling and
// the input order. For example, "/usr/bin/Zen", " zen " and "" become the single entry "Zen".
std::vector<std::string> normalize_app_id_list(std::span<const std::string> list) {
  std::vector<std::string> result;
  for (const std::string& entry : list) {
    // The limit applies to entries kept, not entries read, so blanks and duplicates do not use up
    // room. It also bounds the inner loop, which compares each entry with everything kept so far.
    if (result.size() >= kMaxAppIdListLength) {
      break;
    }
    const std::string_view key = app_key(entry);
    if (key.empty()) {
      continue;
    }
    bool seen = false;
    for (const std::string& kept : result) {
      // The comparison derives keys again, as every other app-id comparison does.
      if (app_ids_match(key, kept)) {
        seen = true;
        break;
      }
    }
    if (!seen) {
      // Copies the key into a string of its own, so the result does not depend on the input list.
      result.emplace_back(key);
    }
  }
  return result;
}

}  // namespace brelvano::core
