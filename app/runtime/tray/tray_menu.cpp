/*
 * Builds the menu-bar menu once and afterwards changes only its texts, enabled flags and submenu.
 * install_tray_menu makes the indicator, stores it as managed state and asks for the first
 * refresh. A refresh reads the program's state and turns it into texts on the calling thread, then
 * posts them to the main thread, where apply_tray_menu_texts writes them into the items. Refreshes
 * are numbered through one shared RefreshOrder, and a post that arrives after a newer one is
 * dropped. Items are addressed by the ids they were built with, so both steps must use the same
 * ids.
 */
#include "runtime/tray/tray_menu.hpp"

#include <algorithm>

#include "brelvano/app/app_state.hpp"
#include "brelvano/core/brand.hpp"
#include "brelvano/image/image.hpp"
#include "brelvano/platform/main_thread.hpp"

namespace brelvano::app {
namespace {

using platform::TrayMenuEntry;

// Hosts look the icon up by this name in the folder the indicator gives them.
constexpr const char* kIconName = "brelvano-tray";

TrayMenuEntry no_shared_windows() { return TrayMenuEntry::item(tray_item::kFrontNone, "No shared windows", false); }

// The refreshes' order: each takes its number before it reads anything, and the main thread
// keeps only the newest, so that two refreshes from different threads whose posts cross
// never leave the older reading on show.
struct RefreshOrder {
  // Atomic because refreshes start on different threads; `applied` needs no such care, as only the
  // posted step touches it.
  std::atomic<std::uint64_t> taken{0};
  std::uint64_t applied = 0;  // main thread
};
RefreshOrder& refresh_order() {
  static RefreshOrder order;
  return order;
}

// One item that cannot be changed is logged and passed over, so the items after it are still
// brought up to date.
void ignore_failure(const platform::Result<>& done, std::string_view what) {
  if (!done) kTrayLog.debug("tray: {}: {}", what, done.error().message());
}

}  // namespace

std::vector<TrayMenuEntry> tray_menu_entries(const ScreenshotMenuTexts& screenshots) {
  using namespace tray_item;
  std::vector<TrayMenuEntry> entries;
  entries.reserve(11);
  entries.push_back(TrayMenuEntry::item(kOpen, "Open Brelvano Studio", true));
  entries.push_back(TrayMenuEntry::separator());
  entries.push_back(TrayMenuEntry::item(kStatus, "No call detected", false));
  // The session items start disabled with neutral texts, because nothing has been read for them
  // yet; the first refresh sets them.
  entries.push_back(TrayMenuEntry::item(kSharing, "Go Live", false));
  entries.push_back(TrayMenuEntry::item(kRemote, "Show remote", false));
  // The placeholder matches a TrayMenu whose applied_front is still empty, so a first refresh
  // without shared windows leaves the submenu as built.
  entries.push_back(TrayMenuEntry::submenu(kFront, "Bring to front", false, {no_shared_windows()}));
  entries.push_back(TrayMenuEntry::separator());
  entries.push_back(TrayMenuEntry::item(kShotsStatus, screenshots.status, false));
  entries.push_back(TrayMenuEntry::item(kScreenshots, screenshots.action, screenshots.action_enabled));
  entries.push_back(TrayMenuEntry::separator());
  entries.push_back(TrayMenuEntry::item(kQuit, "Quit Brelvano", true));
  return entries;
}

TrayIndicatorFactory program_tray_indicator() {
  return [](std::span<const TrayMenuEntry> entries,
            platform::TrayClick click) -> platform::Result<std::unique_ptr<platform::TrayIndicator>> {
    // Tray hosts here draw the icon as it is, never tinted as a template.
    const auto pixels = core::render_panel_tray_icon();
    // The view only points into `pixels`, which must therefore outlive the encoding. A row is
    // kTrayIconSide * 4 bytes, four channels of one byte each with no padding.
    const image::ImageView view{pixels.data(), pixels.size(), core::kTrayIconSide, core::kTrayIconSide,
                                core::kTrayIconSide * 4, image::PixelFormat::Rgba};
    auto png = image::encode_png(view);
    if (!png) return std::unexpected(platform::PlatformError::os("the tray icon: " + png.error().message()));
    platform::TrayIndicatorOptions options;
    options.id = "brelvano";
    options.title = "Brelvano";
    options.icon_png = std::move(*png);
    options.icon_name = kIconName;
    return platform::create_tray_indicator(options, entries, std::move(click));
  };
}

std::expected<void, StartupError> install_tray_menu(const AppHandle& app, const TrayIndicatorFactory& make) {
  const auto entries = tray_menu_entries(screenshot_menu_texts(capture_exclusion().read()));
  std::weak_ptr<Shell> weak = app;
  // Weak, because the Shell manages the menu that this handler serves: a strong pointer could make
  // the two keep each other alive.
  auto indicator = make(entries, [weak](const std::string& id) {
    if (auto shell = weak.lock()) on_tray_menu_event(shell, id);
  });
  // Leaves before manage, so a later refresh_tray_menu finds no TrayMenu and does nothing.
  if (!indicator) return std::unexpected(StartupError(StartupErrorKind::tray, indicator.error().message()));
  auto menu = std::make_shared<TrayMenu>();
  menu->indicator = std::move(*indicator);
  if (!app->manage(menu)) kTrayLog.warn("tray: a menu-bar menu exists already; keeping it");
  if (!platform::tray_host_present()) kTrayLog.warn(kNoTrayHostLine);
  // Must follow manage, since the refresh looks the menu up in the Shell. If a menu existed
  // already, that one is refreshed.
  refresh_tray_menu(app);
  return {};
}

TrayMenuInputs read_tray_menu_inputs(const AppHandle& app) {
  TrayMenuInputs inputs;
  // The temporary shared_ptr lives until the call returns, which keeps the raw pointer valid
  // meanwhile; it is null when no CallRuntime is managed.
  inputs.call = snapshot_call_state(app->try_state<CallRuntime>().get());
  if (const auto state = app->try_state<AppState>()) {
    // Held to the end of this block only, so the session is released before the capture state is
    // read. The sources are copied, as the session may change once the lock is gone.
    const std::lock_guard lock(state->session->lock);
    const auto& session = state->session->value;
    inputs.status = session.status;
    if (session.status != core::SessionStatus::Idle) {
      inputs.sources.reserve(session.sources.size());
      for (const auto& source : session.sources) inputs.sources.push_back({source.id, source.appName, source.title});
    }
  }
  inputs.remote_shown = remote_panel_shown.load();
  inputs.capture = capture_exclusion().read();
  return inputs;
}

void refresh_tray_menu(const AppHandle& app) {
  if (!app || !app->try_state<TrayMenu>()) return;
  const std::uint64_t number = refresh_order().taken.fetch_add(1) + 1;
  // The texts are finished here and moved into the closure, so the main thread does no reading and
  // takes no session lock for a refresh.
  auto texts = tray_menu_texts(read_tray_menu_inputs(app));
  std::weak_ptr<Shell> weak = app;
  // Always through the loop: a click handler that refreshes must not see its own menu change
  // under it while GTK is still delivering the click.
  const bool posted = platform::post_to_main(
      [weak, number, texts = std::move(texts)] {
        auto shell = weak.lock();
        auto menu = shell ? shell->try_state<TrayMenu>() : nullptr;
        if (!menu) return;
        auto& order = refresh_order();
        // Say refreshes 7 and 8 cross: 8 arrives first and sets applied to 8, then 7 is smaller
        // and is dropped. Numbers start at 1, so the first post always passes the initial 0.
        if (number < order.applied) return;
        order.applied = number;
        apply_tray_menu_texts(*menu, texts);
      },
      {.always_defer = true});
  if (!posted) kTrayLog.debug("tray: the refresh could not reach the main thread");
}

void apply_tray_menu_texts(TrayMenu& menu, const TrayMenuTexts& texts) {
  using namespace tray_item;
  auto& item = *menu.indicator;
  ignore_failure(item.set_text(kShotsStatus, texts.screenshots.status), kShotsStatus);
  ignore_failure(item.set_text(kScreenshots, texts.screenshots.action), kScreenshots);
  ignore_failure(item.set_enabled(kScreenshots, texts.screenshots.action_enabled), kScreenshots);
  ignore_failure(item.set_text(kStatus, texts.status), kStatus);
  ignore_failure(item.set_text(kSharing, texts.sharing), kSharing);
  ignore_failure(item.set_enabled(kSharing, texts.sharing_enabled), kSharing);
  ignore_failure(item.set_text(kRemote, texts.remote), kRemote);
  ignore_failure(item.set_enabled(kRemote, texts.remote_enabled), kRemote);

  const std::lock_guard lock(menu.lock);
  // Refilling replaces the submenu's entries, so it is skipped while the list is unchanged, for
  // instance when only the call status moved.
  if (texts.front == menu.applied_front) return;
  std::vector<TrayMenuEntry> entries;
  entries.reserve(std::max<std::size_t>(1, texts.front.size()));
  for (const auto& entry : texts.front) entries.push_back(TrayMenuEntry::item(entry.id, entry.text, true));
  // With the last shared window gone, the submenu gets its placeholder back and is disabled below,
  // as it was when built.
  if (entries.empty()) entries.push_back(no_shared_windows());
  ignore_failure(item.set_submenu_entries(kFront, entries), kFront);
  ignore_failure(item.set_enabled(kFront, !texts.front.empty()), kFront);
  menu.applied_front = texts.front;
  ++menu.front_rebuilds;
}

}  // namespace brelvano::app
