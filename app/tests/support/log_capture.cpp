/*
 * Routes the logger into an unnamed temporary file and cuts that file back into lines for
 * assertions. Each query rereads the whole file from its start through read_lines, so a later call
 * also returns what was logged since, and nothing is consumed.
 */
#include "support/log_capture.hpp"

#include "brelvano/app/logging.hpp"

namespace brelvano::app::testing {

LogCapture::LogCapture(const char* filter) : file_(std::tmpfile()) {
  reset_logger_for_testing();
  install_logger(filter, "never", file_);
}

LogCapture::~LogCapture() {
  // The logger was handed file_, so it is reset before the stream is closed under it.
  reset_logger_for_testing();
  std::fclose(file_);
}

namespace {

std::vector<std::string> read_lines(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  while (const auto n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  // Leaves the position at the end, where the next log write belongs.
  std::fseek(file, 0, SEEK_END);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // Keeps a last line that has no newline; "a\n\nb" gives "a", "" and "b", while a final newline
    // adds no empty entry.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> LogCapture::records_matching(const std::string& needle) const {
  std::vector<std::string> found;
  for (const auto& line : read_lines(file_)) {
    if (line.find(needle) == std::string::npos) continue;
    const auto time_end = line.find(' ');
    found.push_back(time_end == std::string::npos ? line : line.substr(time_end + 1));
  }
  return found;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> lines;
  for (const auto& line : read_lines(file_)) {
    // Cuts at the first "] " only, so a later one inside the message survives.
    const auto cut = line.find("] ");
    lines.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
  }
  return lines;
}

std::vector<std::string> LogCapture::matching(const std::string& needle) const {
  std::vector<std::string> found;
  for (auto& line : messages()) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace brelvano::app::testing
