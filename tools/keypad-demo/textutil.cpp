// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// textutil.cpp - small text helpers shared by the demo's file formats.
#include "textutil.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keypad_runtime.h"
#include "kyvorkeypad_abi.h"

namespace keypad_demo {
namespace {
// Does not count '\n' as a blank: split_lines() has already cut the text there.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

// The views point into the caller's text, so its buffer must outlive the result. "a\r\n\nb" gives
// "a", "" and "b": empty lines are kept, so an index plus one is the line number.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Steps over the line feed. After a last line without one, start becomes size + 1, which also
    // ends the loop.
    start = end + 1;
  }
  return lines;
}

// The token texts are views into the line and live only as long as its buffer. A '#' also ends a
// word it touches: "  0x15#x" gives one token, "0x15" at column 3.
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

// A negative code prints as its unsigned 32-bit pattern: -1 gives "0xFFFFFFFF", which still fits
// the buffer.
std::string hex_code(int code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(code));
  return buf;
}

std::string result_text(int result) {
  const char* name = keypad_dfb_result_name(result);
  return name ? name : "DFBResult(" + std::to_string(result) + ")";
}

// The order of the tests picks the shortest exact form: whole seconds, whole milliseconds, bare
// microseconds, then fractions. 300000 gives "300 ms", 1500 gives "1.500 ms" and 1500000 gives
// "1.5 s"; no digit is ever rounded away.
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
    // Drops trailing zeros: 500000 becomes "5". The remainder is not 0 here, because whole seconds
    // returned a branch earlier, so at least one decimal stays.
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
  // Adding 1 before negating keeps the lowest int64_t from overflowing; the 1 is added back in
  // unsigned arithmetic. For -1500000 this is 1499999 + 1 = 1500000, printed as "-1.500000".
  const uint64_t a = neg ? static_cast<uint64_t>(-(us + 1)) + 1 : static_cast<uint64_t>(us);
  std::snprintf(buf, sizeof buf, "%s%" PRIu64 ".%06" PRIu64, neg ? "-" : "", a / 1000000, a % 1000000);
  return buf;
}

bool check_readable(const std::string& path, std::string* why) {
  if (!check_regular(path, why)) return false;
  if (access(path.c_str(), R_OK) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

bool check_writable(const std::string& path, std::string* why) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *why = std::strerror(EISDIR);
      return false;
    }
    if (access(path.c_str(), W_OK) != 0) {
      *why = std::strerror(errno);
      return false;
    }
    return true;
  }
  // Only a missing file leads on to the directory test; for another failure, such as a path
  // component that is no directory, stat()'s own reason is reported.
  if (errno != ENOENT) {
    *why = std::strerror(errno);
    return false;
  }
  const std::size_t slash = path.rfind('/');
  // The directory that would hold the new file: "a.svg" gives ".", "/a.svg" gives "/" and
  // "out/a.svg" gives "out". The slash at position 0 needs its own case, as substr() would return
  // an empty path.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (stat(dir.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = std::strerror(ENOTDIR);
    return false;
  }
  // Creating an entry in a directory takes both write and search permission on it.
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

bool read_file(const std::string& path, std::string* text, std::string* error, std::size_t max_bytes) {
  char* buf = nullptr;
  std::size_t len = 0;
  char why[256];
  if (keypad_read_file(path.c_str(), max_bytes, &buf, &len, why, sizeof why) != 0) {
    const std::string name = path == "-" ? "<stdin>" : path;
    *error = name + ": cannot read: " + why;
    if (std::strncmp(why, "a FIFO,", 7) == 0) *error += " (give it as standard input, '-')";
    return false;
  }
  text->assign(buf, len);
  std::free(buf);
  return true;
}

bool flush_output(std::FILE* f) { return keypad_flush_output(f) == 0; }

int finish_output(const std::string& prog, std::FILE* f) { return keypad_finish_output(prog.c_str(), f); }

namespace {
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

bool write_output(const std::string& given, std::string_view text, std::string* error) {
  auto fail = [&](int e) {
    *error = given + ": cannot write: " + std::strerror(e);
    return false;
  };
  // Through a link, the file it names is replaced, and the link stays.
  std::string path = given;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(errno);
    const bool ok = write_all(fd, text);
    const int e = errno;
    if (close(fd) != 0 && ok) return fail(errno);
    return ok ? true : fail(e);
  }
  std::string aside = path + ".XXXXXX";
  const int fd = mkstemp(aside.data());
  if (fd < 0) return fail(errno);
  mode_t mode = st.st_mode & 07777;
  if (!exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = fchmod(fd, mode) == 0 && write_all(fd, text) && fsync(fd) == 0;
  int e = errno;
  if (close(fd) != 0 && ok) ok = false, e = errno;
  if (ok && rename(aside.c_str(), path.c_str()) != 0) ok = false, e = errno;
  if (!ok) {
    unlink(aside.c_str());
    return fail(e);
  }
  return true;
}

// An existing file leaves resolved empty and a missing one leaves dev and ino at 0, so the two
// kinds never compare equal. From the same directory, "new.svg" and "./new.svg" both resolve to
// that directory plus "/new.svg".
FileIdentity file_identity(const std::string& path) {
  FileIdentity id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char* full = realpath(dir.c_str(), nullptr);
  // When realpath() fails, the directory is used as it was written. The buffer realpath()
  // allocates is freed below; free() accepts null.
  id.resolved = (full ? std::string(full) : dir) + "/" + name;
  std::free(full);
  return id;
}

bool check_regular(const std::string& path, std::string* why) {
  char reason[256];
  if (keypad_check_regular(path.c_str(), reason, sizeof reason) == 0) return true;
  *why = reason;
  return false;
}

bool check_loadable(const std::string& path, std::string* why) {
  struct stat st;
  if (path.find('/') == std::string::npos || stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  return check_regular(path, why);
}

std::string long_line_error(std::size_t bytes) {
  return "the line is " + std::to_string(bytes) + " bytes long, more than the " + std::to_string(kMaxLineBytes) +
         " a line may have";
}

std::string printable(std::string_view t, bool keep_newlines) {
  std::string o(t.size() + 1, '\0');
  const std::size_t n = keypad_escape(t.data(), t.size(), keep_newlines, o.data(), o.size());
  if (n + 1 > o.size()) {
    o.assign(n + 1, '\0');
    keypad_escape(t.data(), t.size(), keep_newlines, o.data(), o.size());
  }
  o.resize(n);
  return o;
}

ArgReader::ArgReader(int argc, char** argv, std::vector<OptionSpec> specs)
    : argc_(argc), argv_(argv), specs_(std::move(specs)) {
  // '-': operands come in their place, as option 1; ':': a missing value
  // is ':', not '?'.
  shortopts_ = "-:";
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    const OptionSpec& o = specs_[i];
    longopts_.push_back({o.name, o.takes_value ? required_argument : no_argument, nullptr, 256 + static_cast<int>(i)});
    if (o.letter) shortopts_ += std::string(1, o.letter) + (o.takes_value ? ":" : "");
  }
  longopts_.push_back({nullptr, 0, nullptr, 0});
  optind = 0;  // a fresh scan (glibc starts over at 0)
  opterr = 0;  // the tool says what is wrong, in its own words
}

bool ArgReader::next() {
  has_value_ = false;
  if (options_ended_) {
    if (optind >= argc_) return false;
    arg_.clear();
    value_ = argv_[optind++];
    return true;
  }
  const int c = getopt_long(argc_, argv_, shortopts_.c_str(), longopts_.data(), nullptr);
  if (c == -1) {
    // The end, or "--": what follows are operands.
    if (optind < argc_ && optind > 0 && std::strcmp(argv_[optind - 1], "--") == 0) {
      options_ended_ = true;
      return next();
    }
    return false;
  }
  const OptionSpec* chosen = nullptr;
  if (c >= 256) chosen = &specs_[static_cast<std::size_t>(c - 256)];
  for (const OptionSpec& o : specs_)
    if (c < 256 && o.letter && o.letter == c) chosen = &o;
  if (c == 1) {  // an operand
    arg_ = value_ = optarg;
    return true;
  }
  if (c == '?' && optopt >= 256) {
    // A long option that takes no value, given one.
    const std::string given = argv_[optind - 1];
    error_ = "option '" + given.substr(0, given.find('=')) + "' takes no value ('" + given + "')";
    return false;
  }
  if (c == '?' || (c == ':' && optopt == 0)) {
    // No option of this tool: the argument as it was given, for operand().
    const std::string given = argv_[optind - 1];
    arg_ = optopt && optopt < 256 ? std::string("-") + static_cast<char>(optopt) : given.substr(0, given.find('='));
    return true;
  }
  if (c == ':') {  // a known option without its value
    if (optopt >= 256) chosen = &specs_[static_cast<std::size_t>(optopt - 256)];
    for (const OptionSpec& o : specs_)
      if (optopt < 256 && o.letter && o.letter == optopt) chosen = &o;
    if (!chosen) return false;
    arg_ = std::string("--") + chosen->name;
    return true;
  }
  if (!chosen) return false;
  arg_ = std::string("--") + chosen->name;
  if (chosen->takes_value && optarg) {
    value_ = optarg;
    has_value_ = true;
  }
  return true;
}

bool ArgReader::take(std::string* into) {
  if (!has_value_ || value_.empty()) return false;
  has_value_ = false;
  *into = value_;
  return true;
}

std::string ArgReader::operand(std::string* into, bool* given, const char* what) const {
  const std::string& a = options_ended_ ? value_ : arg_;
  // A lone "-" has size 1 and passes as an operand, the name for standard input. After "--" this
  // test is skipped.
  if (!options_ended_ && arg_.size() > 1 && arg_[0] == '-') return "unknown option '" + arg_ + "'";
  if (*given) return std::string("one ") + what + " at a time ('" + a + "' is a second)";
  *into = a;
  *given = true;
  return "";
}

}  // namespace keypad_demo
