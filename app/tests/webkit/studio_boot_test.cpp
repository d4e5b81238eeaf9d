// The Studio build that is embedded (the web UI, or the built-in page without it) boots in
// the real view: its own calls pass the origin checks and nothing it does is refused.
#include "studio_harness.hpp"

namespace brelvano::app {
namespace {

TEST(StudioBoot, EmbeddedStudioBootsWithoutRefusals) {
  gtk_init(nullptr, nullptr);
  testing::FakeDispatchHost dispatch;
  StudioOptions options;
  options.ephemeral = true;
  StudioHost studio(dispatch, AssetTable::embedded(), options);
  studio.create_main_window();
  ASSERT_TRUE(testing::pump_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(studio.view());
        return !webkit_web_view_is_loading(studio.view()) && uri != nullptr && is_studio_uri(uri);
      },
      std::chrono::seconds(30)));
  // Boot makes its requests through the bridge; give it time to make them.
  ASSERT_TRUE(testing::pump_until([&] { return dispatch.state_lookups > 0; }, std::chrono::seconds(20)));
  testing::pump_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(studio.refused_invokes(), 0u);
  EXPECT_EQ(studio.refused_navigations(), 0u);
  EXPECT_STREQ(webkit_web_view_get_uri(studio.view()), "brelvano://localhost/index.html");
}

}  // namespace
}  // namespace brelvano::app
