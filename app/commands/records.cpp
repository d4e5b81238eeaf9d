/*
 * Turns the JSON arguments of Studio's commands into typed records. A reader names its record's
 * members to a RecordReader, each bound to a field of a local value, and the closing read_record
 * call fills that value and returns it or the error. The order of the member calls is part of the
 * format, because the array form is matched by position.
 */
#include "commands/records.hpp"

#include <array>
#include <string_view>

#include "brelvano/app/command_args.hpp"

namespace brelvano::app::commands {
namespace {

using core::Json;
using core::JsonReadResult;
using core::RecordReader;
using MP = core::MemberPresence;

// Serves both windows and hidden, so the ids of the two lists have one type and can be compared
// directly when a session starts.
JsonReadResult<std::vector<std::uint64_t>> read_window_ids(const Json& value) {
  return core::read_list(value, core::read_u64);
}

}  // namespace

JsonReadResult<StartSessionRequest> read_start_session_request(const Json& value) {
  StartSessionRequest request;
  RecordReader reader("StartSessionRequest");
  // In the array form the elements come in this order; null is no layout in both forms.
  reader.member("windows", MP::Required, request.windows, read_window_ids)
      .member("layout", MP::Defaulted, request.layout,
              [](const Json& v) {
                // The outer reader turns null into no layout, so only another value has to be a
                // name from kLayoutKindNames. An object holding just windows [7] gives no layout,
                // present true and an empty hidden list.
                return core::read_nullable(
                    v, [](const Json& name) { return read_choice<core::LayoutKind>(name, core::kLayoutKindNames); });
              })
      .member("present", MP::Defaulted, request.present, core::read_bool)
      .member("hidden", MP::Defaulted, request.hidden, read_window_ids);
  return core::read_record(reader, value, request);
}

JsonReadResult<core::PreviewPlacement> read_preview_placement(const Json& value) {
  // This reader adds no range check of its own, for dpr or the rectangles.
  core::PreviewPlacement placement;
  RecordReader reader("PreviewPlacement");
  reader.member("rect", MP::Required, placement.rect, core::read_template_rect)
      .member("clip", MP::Nullable, placement.clip, core::read_template_rect)
      .member("dpr", MP::Required, placement.dpr, core::read_f32)
      .member("visible", MP::Required, placement.visible, core::read_bool)
      .member("viewportHeight", MP::Nullable, placement.viewportHeight, core::read_f32);
  return core::read_record(reader, value, placement);
}

JsonReadResult<core::InkPoint> read_ink_point(const Json& value) {
  core::InkPoint point;
  RecordReader reader("InkPoint");
  reader.member("x", MP::Required, point.x, core::read_f32)
      .member("y", MP::Required, point.y, core::read_f32)
      .member("pressure", MP::Required, point.pressure, core::read_f32)
      .member("t", MP::Required, point.t, core::read_f32);
  return core::read_record(reader, value, point);
}

}  // namespace brelvano::app::commands
