#include "brelvano/core/settings_merge.hpp"

#include <fmt/format.h>

#include <utility>

namespace brelvano::core {

namespace {

// The object reached by walking `path` from the root, or null when a name is
// missing or the last member is not an object.
template <class J>
J* walk_to_object(J& root, std::span<const std::string> path) {
  J* at = &root;
  for (const auto& name : path) {
    if (!at->is_object()) {
      return nullptr;
    }
    auto& members = at->template get_ref<
        std::conditional_t<std::is_const_v<J>, const Json::object_t&, Json::object_t&>>();
    auto it = members.find(name);
    if (it == members.end()) {
      return nullptr;
    }
    at = &it->second;
  }
  return at->is_object() ? at : nullptr;
}

std::string place_text(std::span<const std::string> parent, std::string_view name) {
  std::string out;
  for (const auto& p : parent) {
    out += p;
    out.push_back('.');
  }
  out += name;
  return out;
}

std::vector<std::string> child_path(std::span<const std::string> parent, std::string_view name) {
  std::vector<std::string> child(parent.begin(), parent.end());
  child.emplace_back(name);
  return child;
}

// The default document's object at `path`, copied, if there is one.
std::optional<Json> default_base(const Json& defaults, std::span<const std::string> path) {
  if (const Json* base = walk_to_object(defaults, path)) {
    return *base;
  }
  return std::nullopt;
}

// ---- the fast form ----
//
// Same steps as merge_json_with_defaults, with two changes that keep the
// result identical:
//  - a trial sets the member in place, tests the whole document and undoes
//    the change when it fails, instead of copying the document;
//  - for the top-level string lists (hiddenApps, shownApps), which nothing
//    checks beyond their form, appending an element to a valid document keeps
//    it valid exactly when the element is a string, so no trial is needed.
// Both rely on the document being valid before each step, which holds from
// the empty object on.

class FastMerge {
 public:
  FastMerge(Json& document, const Json& defaults, std::vector<std::string>& fallbacks)
      : document_(document), defaults_(defaults), fallbacks_(fallbacks) {}

  void merge(std::span<const std::string> parent, std::string_view name, Json stored) {
    if (try_set(parent, name, stored)) {
      return;
    }
    const std::vector<std::string> child = child_path(parent, name);
    if (stored.is_array()) {
      Json empty = Json::array();
      if (!try_set(parent, name, empty)) {
        fallbacks_.push_back(place_text(parent, name));
        return;
      }
      const bool string_list = parent.empty() && (name == "hiddenApps" || name == "shownApps");
      auto& elements = stored.get_ref<Json::array_t&>();
      for (std::size_t i = 0; i < elements.size(); ++i) {
        Json& target = member_at(parent, name);
        auto& array = target.get_ref<Json::array_t&>();
        if (string_list) {
          if (elements[i].is_string()) {
            array.push_back(std::move(elements[i]));
          } else {
            fallbacks_.push_back(fmt::format("{}[{}]", place_text(parent, name), i));
          }
          continue;
        }
        array.push_back(std::move(elements[i]));
        if (!settings_value_is_valid(document_)) {
          member_at(parent, name).get_ref<Json::array_t&>().pop_back();
          fallbacks_.push_back(fmt::format("{}[{}]", place_text(parent, name), i));
        }
      }
      return;
    }
    if (stored.is_object()) {
      Json empty = Json::object();
      bool based = try_set(parent, name, empty);
      if (!based) {
        if (auto base = default_base(defaults_, child)) {
          based = try_set(parent, name, *base);
        }
      }
      if (!based) {
        fallbacks_.push_back(place_text(parent, name));
        return;
      }
      for (auto& [member_name, member_value] : stored.get_ref<Json::object_t&>()) {
        merge(child, member_name, std::move(member_value));
      }
      return;
    }
    fallbacks_.push_back(place_text(parent, name));
  }

 private:
  // The member at a place that a successful trial has just set.
  Json& member_at(std::span<const std::string> parent, std::string_view name) {
    Json* object = walk_to_object(document_, parent);
    return object->get_ref<Json::object_t&>().find(std::string(name))->second;
  }

  // Sets the member to `value` and keeps it when the document stays valid.
  // On failure the document is as before and `value` is given back.
  bool try_set(std::span<const std::string> parent, std::string_view name, Json& value) {
    Json* object = walk_to_object(document_, parent);
    if (object == nullptr) {
      return false;
    }
    auto& members = object->get_ref<Json::object_t&>();
    const std::string key(name);
    auto it = members.find(key);
    const bool existed = it != members.end();
    Json previous;
    if (existed) {
      previous = std::move(it->second);
      it->second = std::move(value);
    } else {
      it = members.emplace(key, std::move(value)).first;
    }
    if (settings_value_is_valid(document_)) {
      return true;
    }
    value = std::move(it->second);
    if (existed) {
      it->second = std::move(previous);
    } else {
      members.erase(it);
    }
    return false;
  }

  Json& document_;
  const Json& defaults_;
  std::vector<std::string>& fallbacks_;
};

}  // namespace

Json default_settings_document() { return settings_to_json(default_settings()); }

bool settings_value_is_valid(const Json& value) {
  auto settings = deserialize_settings_value(value);
  return settings.has_value() && validate_settings(*settings).has_value();
}

std::optional<Json> substitute_if_valid(std::span<const std::string> parent_path,
                                        std::string_view name, const Json& document, Json value) {
  Json copy = document;
  Json* object = walk_to_object(copy, parent_path);
  if (object == nullptr) {
    return std::nullopt;
  }
  object->get_ref<Json::object_t&>()[std::string(name)] = std::move(value);
  if (!settings_value_is_valid(copy)) {
    return std::nullopt;
  }
  return copy;
}

void merge_json_with_defaults(Json& document, std::span<const std::string> parent_path,
                              std::string_view name, Json stored, const Json& defaults,
                              std::vector<std::string>& fallbacks) {
  if (auto whole = substitute_if_valid(parent_path, name, document, stored)) {
    document = std::move(*whole);
    return;
  }
  const std::vector<std::string> child = child_path(parent_path, name);
  if (stored.is_array()) {
    auto emptied = substitute_if_valid(parent_path, name, document, Json::array());
    if (!emptied) {
      fallbacks.push_back(place_text(parent_path, name));
      return;
    }
    document = std::move(*emptied);
    std::size_t index = 0;
    for (const Json& element : stored) {
      Json copy = document;
      Json* object = walk_to_object(copy, parent_path);
      object->get_ref<Json::object_t&>().find(std::string(name))->second.push_back(element);
      if (settings_value_is_valid(copy)) {
        document = std::move(copy);
      } else {
        fallbacks.push_back(fmt::format("{}[{}]", place_text(parent_path, name), index));
      }
      ++index;
    }
    return;
  }
  if (stored.is_object()) {
    std::optional<Json> based = substitute_if_valid(parent_path, name, document, Json::object());
    if (!based) {
      if (auto base = default_base(defaults, child)) {
        based = substitute_if_valid(parent_path, name, document, std::move(*base));
      }
    }
    if (!based) {
      fallbacks.push_back(place_text(parent_path, name));
      return;
    }
    document = std::move(*based);
    for (auto& [member_name, member_value] : stored.get_ref<Json::object_t&>()) {
      merge_json_with_defaults(document, child, member_name, std::move(member_value), defaults,
                               fallbacks);
    }
    return;
  }
  fallbacks.push_back(place_text(parent_path, name));
}

SettingsMerge merge_stored_settings(const Json& stored, MergeStrategy strategy) {
  SettingsMerge out;
  out.document = Json::object();
  const Json defaults = default_settings_document();
  if (stored.is_object()) {
    const std::vector<std::string> root;
    if (strategy == MergeStrategy::Literal) {
      for (const auto& [name, value] : stored.items()) {
        merge_json_with_defaults(out.document, root, name, value, defaults, out.fallbacks);
      }
    } else {
      FastMerge merge(out.document, defaults, out.fallbacks);
      for (const auto& [name, value] : stored.items()) {
        merge.merge(root, name, value);
      }
    }
  }
  // Every change was tested, so this reads; defaults are only a safety net.
  out.settings = deserialize_settings_value(out.document).value_or(default_settings());
  return out;
}

}  // namespace brelvano::core
