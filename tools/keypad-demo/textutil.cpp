// textutil.cpp - small text helpers shared by the demo's file formats.
#include "textutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace keypad_demo {
namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '#') break;
    if (blank(line[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && !blank(line[i]) && line[i] != '#') ++i;
    out.push_back({line.substr(start, i - start), start + 1});
  }
  return out;
}

std::string hex_code(int code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(code));
  return buf;
}

std::string format_duration(uint64_t us) {
  char buf[48];
  if (us == 0) return "0 s";
  if (us % 1000000 == 0) {
    std::snprintf(buf, sizeof buf, "%" PRIu64 " s", us / 1000000);
  } else if (us < 1000000 && us % 1000 == 0) {
    std::snprintf(buf, sizeof buf, "%" PRIu64 " ms", us / 1000);
  } else if (us < 1000) {
    std::snprintf(buf, sizeof buf, "%" PRIu64 " us", us);
  } else if (us < 1000000) {
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%03" PRIu64 " ms", us / 1000, us % 1000);
  } else {
    // Seconds with as many decimals as the value needs.
    char frac[8];
    std::snprintf(frac, sizeof frac, "%06" PRIu64, us % 1000000);
    std::size_t n = 6;
    while (n > 0 && frac[n - 1] == '0') --n;
    frac[n] = '\0';
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%s s", us / 1000000, frac);
  }
  return buf;
}

std::string format_seconds(int64_t us) {
  char buf[40];
  const bool neg = us < 0;
  const uint64_t a = neg ? static_cast<uint64_t>(-(us + 1)) + 1 : static_cast<uint64_t>(us);
  std::snprintf(buf, sizeof buf, "%s%" PRIu64 ".%06" PRIu64, neg ? "-" : "", a / 1000000, a % 1000000);
  return buf;
}

bool check_readable(const std::string& path, std::string* why) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *why = std::strerror(EISDIR);
    return false;
  }
  return true;
}

bool read_file(const std::string& path, std::string* text, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  std::string s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  const bool bad = std::ferror(f);
  const int err = errno;
  std::fclose(f);
  if (bad) {
    *error = path + ": cannot read: " + std::strerror(err);
    return false;
  }
  *text = std::move(s);
  return true;
}

}  // namespace keypad_demo
