// The screen permission commands in the real program on X11, which asks for no such
// permission: both answer "notRequired", and a request tells Studio so as an event, in
// order with its answer.

#include <gtest/gtest.h>

#include "program/desktop.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using nlohmann::json;

class PermissionProgram : public OnOpenbox {};

TEST_F(PermissionProgram, TheX11ProgramAnswersNotRequiredAndARequestSaysSoAsAnEvent) {
  DrivenProgram program({});
  ASSERT_TRUE(program.ok()) << program.failure() << program.log();
  EXPECT_EQ(program.call("get_permission_state"), "notRequired");
  const auto seen = program.studio().run(
      "const seen = []; const ipc = window.__BRELVANO_IPC__;"
      "Promise.resolve(ipc.listen('permission_state_changed',"
      "    (e) => seen.push(typeof e === 'string' ? JSON.parse(e) : e)))"
      ".then((stop) => ipc.invoke('request_permission', {}).then((answer) => { seen.push(answer);"
      "  if (typeof stop === 'function') stop(); done(seen); }, (e) => done({error: e})));");
  EXPECT_EQ(seen, json::parse(R"([{"state":"notRequired"},"notRequired"])")) << program.log();
  EXPECT_EQ(program.call("get_permission_state"), "notRequired");
}

}  // namespace
}  // namespace brelvano::app
