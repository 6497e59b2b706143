// textutil.cpp - small text helpers shared by the demo's file formats.
#include "textutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  struct stat st;
  // access() runs only if stat() succeeded, so errno belongs to the call that failed.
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

// *text is set only on success; on failure the caller's string stays as it was. The stream is not
// closed here, as it belongs to the caller.
bool read_stream(std::FILE* f, const std::string& name, std::string* text, std::string* error,
                 std::size_t max_bytes) {
  std::string s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // Tested before the append, so the string never grows past max_bytes, even on an endless
    // stream. Input of exactly max_bytes is accepted.
    if (s.size() + n > max_bytes) {
      *error = name + ": larger than " + std::to_string(max_bytes) + " bytes: not read";
      return false;
    }
    s.append(buf, n);
  }
  // fread() returns 0 both at the end of the input and on an error; ferror() tells them apart.
  if (std::ferror(f)) {
    *error = name + ": cannot read: " + std::strerror(errno);
    return false;
  }
  *text = std::move(s);
  return true;
}

bool read_file(const std::string& path, std::string* text, std::string* error, std::size_t max_bytes) {
  struct stat st;
  // Caught before fopen(), which on Linux can open a directory for reading and would leave the
  // failure to the first read.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = path + ": cannot read: " + std::strerror(EISDIR);
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  const bool ok = read_stream(f, path, text, error, max_bytes);
  std::fclose(f);
  return ok;
}

namespace {
// Shared by every stream passed to flush_output(), and not reset once set.
int g_output_errno = 0;  // the first failed flush's reason
}  // namespace

bool flush_output(std::FILE* f) {
  // Cleared so that an old errno is not taken for this flush's reason. When an earlier write
  // failed and this flush has nothing left to write, errno stays 0 and EIO stands in for it.
  errno = 0;
  if (std::fflush(f) == 0 && !std::ferror(f)) return true;
  if (!g_output_errno) g_output_errno = errno ? errno : EIO;
  return false;
}

int finish_output(const std::string& prog, std::FILE* f) {
  // The stream's error indicator stays set, so a write that failed earlier in the run is still
  // noticed here, even if the last flush goes well.
  if (flush_output(f)) return 0;
  std::fprintf(stderr, "%s: %s: cannot write: %s\n", prog.c_str(), f == stdout ? "standard output" : "output",
               std::strerror(g_output_errno));
  return 2;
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

// Uses stat() and never opens the path, since opening a FIFO could already block.
bool check_regular(const std::string& path, std::string* why) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  *why = S_ISDIR(st.st_mode)    ? std::string(std::strerror(EISDIR))
         : S_ISFIFO(st.st_mode) ? "a FIFO, not a regular file (give it as standard input, '-')"
         : S_ISSOCK(st.st_mode) ? "a socket, not a regular file"
                                : "a device, not a regular file";
  return false;
}

std::string long_line_error(std::size_t bytes) {
  return "the line is " + std::to_string(bytes) + " bytes long, more than the " + std::to_string(kMaxLineBytes) +
         " a line may have";
}

// Works byte by byte for ASCII and by whole sequence for UTF-8. Each turn of the loop moves i
// forward by at least 1, so malformed input cannot stall it.
std::string printable(std::string_view t, bool keep_newlines) {
  std::string o;
  o.reserve(t.size());
  auto hex = [&](unsigned char c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", c);
    o += b;
  };
  for (std::size_t i = 0; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '\n' && keep_newlines) {
      o += '\n';
      ++i;
    } else if (c == '\t') {
      o += "\\t";
      ++i;
    } else if (c == '\r') {
      o += "\\r";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      hex(c);
      ++i;
    } else if (c < 0x80) {
      o += static_cast<char>(c);
      ++i;
    } else {
      // One UTF-8 sequence, checked whole; anything else byte by byte.
      const std::size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      uint32_t cp = len == 4 ? c & 0x07u : len == 3 ? c & 0x0Fu : c & 0x1Fu;
      // The length test comes before the loop, so a sequence cut off by the end of the text is
      // never read past it.
      bool ok = len && len != 0 && i + len <= t.size() && c < 0xF5;
      for (std::size_t k = 1; ok && k < len; ++k) {
        const unsigned char d = static_cast<unsigned char>(t[i + k]);
        ok = (d & 0xC0) == 0x80;
        // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        cp = (cp << 6) | (d & 0x3Fu);
      }
      // Refuses overlong forms, surrogates and values above U+10FFFF. E0 80 AF decodes to 0x2F,
      // below 0x800, and so comes out as \xE0\x80\xAF.
      if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
        ok = false;
      if (!ok) {
        hex(c);
        // Skips only the lead byte, so what follows is looked at afresh: C3 41 gives "\xC3A", and
        // the letter is not lost.
        ++i;
      } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0xFEFF || cp == 0x2028 || cp == 0x2029) {
        char b[12];
        std::snprintf(b, sizeof b, "\\u%04X", static_cast<unsigned>(cp));
        o += b;
        i += len;
      } else {
        o.append(t.substr(i, len));
        i += len;
      }
    }
  }
  return o;
}

// i_ starts at 0 and is raised first, so the program name is skipped. Call this before arg(),
// take() or operand().
bool ArgReader::next() {
  if (++i_ >= argc_) return false;
  has_value_ = false;
  // Only the first "--" is dropped; a later one is an operand like any other.
  if (!options_ended_ && std::strcmp(argv_[i_], "--") == 0) {
    options_ended_ = true;
    if (++i_ >= argc_) return false;
  }
  if (options_ended_) {
    arg_.clear();
    value_ = argv_[i_];
    return true;
  }
  arg_ = argv_[i_];
  const size_t eq = arg_.find('=');
  // Splits at the first '=': "--keymap=a=b" gives "--keymap" and "a=b". A single-dash argument
  // such as "-k=v" stays whole.
  if (arg_.size() > 2 && arg_[0] == '-' && arg_[1] == '-' && eq != std::string::npos) {
    value_ = arg_.substr(eq + 1);
    arg_.resize(eq);
    has_value_ = true;
  }
  return true;
}

bool ArgReader::take(std::string* into) {
  if (options_ended_) return false;
  if (has_value_) {
    // The joined value is handed out once; a second take() would go on to the next argument.
    has_value_ = false;
    if (value_.empty()) return false;
    *into = value_;
    return true;
  }
  if (i_ + 1 >= argc_) return false;
  *into = argv_[++i_];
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
