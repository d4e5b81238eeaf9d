/*
 * Gives a test a private folder whose life is tied to the object: the constructor makes it, the
 * destructor removes it with its contents.
 */
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brelvano::app::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder();
  // A copy would remove the same folder a second time, while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  void write(std::string_view name, std::string_view bytes) const;
  [[nodiscard]] std::string read(std::string_view name) const;
  [[nodiscard]] bool exists(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace brelvano::app::testing
