#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace brelvano::app::testing {

// Installs the log facade into a temporary file for the test's lifetime and
// hands back the messages (the text after "] ") line by line.
class LogCapture {
 public:
  explicit LogCapture(const char* filter = "info");
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  [[nodiscard]] std::vector<std::string> messages() const;
  // Messages that contain `needle`.
  [[nodiscard]] std::vector<std::string> matching(const std::string& needle) const;
  // Whole lines that contain `needle`, without their time: "WARN  target] message".
  [[nodiscard]] std::vector<std::string> records_matching(const std::string& needle) const;

 private:
  std::FILE* file_;
};

}  // namespace brelvano::app::testing
