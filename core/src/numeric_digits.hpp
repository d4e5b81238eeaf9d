#pragma once

// Shortest round-trip digits of a float, shared by the JSON writer and the
// message forms. libstdc++'s to_chars(scientific) is exact and shortest.

#include <charconv>
#include <string>
#include <system_error>

namespace brelvano::core::detail {

struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading zeros except for the value zero ("0")
  int exponent = 0;    // value = d.ddd x 10^exponent
};

template <class F>
ShortestDigits shortest_digits(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  ShortestDigits out;
  if (ec != std::errc()) {
    out.digits.push_back('0');
    return out;
  }
  const char* p = buf;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') {
      out.digits.push_back(*p);
    }
  }
  if (p < end) {
    ++p;  // 'e'
    bool neg_exp = false;
    if (p < end && (*p == '+' || *p == '-')) {
      neg_exp = *p == '-';
      ++p;
    }
    int e = 0;
    for (; p < end; ++p) {
      e = e * 10 + (*p - '0');
    }
    out.exponent = neg_exp ? -e : e;
  }
  return out;
}

// Plain decimal from shortest digits; `whole_suffix` is appended to values
// without a fractional part (".0" for JSON, "" for messages).
inline std::string plain_decimal(const ShortestDigits& d, const char* whole_suffix) {
  std::string out;
  if (d.negative) {
    out.push_back('-');
  }
  const int len = static_cast<int>(d.digits.size());
  const int point = d.exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else if (point >= len) {
    out += d.digits;
    out.append(static_cast<std::size_t>(point - len), '0');
    out += whole_suffix;
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace brelvano::core::detail
