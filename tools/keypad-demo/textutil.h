// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// textutil.h - small text helpers shared by the demo's file formats.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "keypad_runtime.h"

namespace keypad_demo {

// The most the tools read of a key script or keymap, and the longest line.
constexpr std::size_t kMaxInputBytes = KEYPAD_MAX_INPUT_BYTES;
constexpr std::size_t kMaxLineBytes = 1024;

// One option a tool takes: its long name ("keymap"), its short letter (0:
// none), and whether it takes a value.
struct OptionSpec {
  const char* name;
  char letter;
  bool takes_value;
};

// A command line read one argument at a time with getopt_long, as the tools
// take it: an option's value follows it ("--keymap FILE", "-k FILE") or is
// joined to it ("--keymap=FILE", "-kFILE"); a long option may be shortened
// while it stays unambiguous; "--" ends the options: every argument after
// it is an operand, also one that begins with '-'.
class ArgReader {
 public:
  ArgReader(int argc, char** argv, std::vector<OptionSpec> specs);
  // Moves to the next argument; false after the last, or at an option that
  // takes no value given one ("--quiet=no": error() says so).  arg() is
  // then the option by its long name ("--keymap", also for "-k"), or an
  // argument that is no option of the tool as it was given ("--frobnicate",
  // an operand; after "--" empty), which operand() takes.
  bool next();
  const std::string& arg() const { return arg_; }
  // The current option's value; false when it has none or it is empty
  // ("--module=").
  bool take(std::string* into);
  // Why next() stopped before the end: "option '--quiet' takes no value
  // ('--quiet=no')"; "" otherwise.
  const std::string& error() const { return error_; }
  // The current argument as the tool's one operand (a script file; `what`
  // names it in errors): stored in *into, *given set; "" then, else the
  // error to report (an unknown option, a second operand).
  std::string operand(std::string* into, bool* given, const char* what = "script") const;

 private:
  int argc_;
  char** argv_;
  std::vector<OptionSpec> specs_;
  std::vector<::option> longopts_;
  std::string shortopts_;
  std::string arg_, value_, error_;
  bool has_value_ = false;
  bool options_ended_ = false;  // "--" was read: the rest are operands
};

// The lines of a text, without their line ends ("\n" or "\r\n").  A final
// line without a line end counts; a text ending in a line end has no empty
// line after it.
std::vector<std::string_view> split_lines(std::string_view text);

struct Token {
  std::string_view text;
  std::size_t column;  // 1-based
};

// Words separated by blanks (space, tab, \v, \f, \r); '#' anywhere begins a
// comment that runs to the end of the line.
std::vector<Token> tokenize(std::string_view line);

// "0x15" style, two hex digits at least.
std::string hex_code(int code);

// A result code of the module's DirectFB (1.4 line) by name ("DFB_OK", ...),
// "DFBResult(N)" for any other number.
std::string result_text(int result);

// A duration in microseconds, as people write it: "1 s", "300 ms", "1.5 s",
// "250 us", "4293.967296 s".
std::string format_duration(uint64_t us);

// Seconds with six decimals, signed: "0.010000", "-1.500000".
std::string format_seconds(int64_t us);

// Whether a regular file could be opened for reading, without opening it
// (a FIFO would block); false with *why: "No such file or directory", "Is a
// directory", "a FIFO, not a regular file", "Permission denied".
bool check_readable(const std::string& path, std::string* why);

// Whether a file could be written (replaced, or created in its directory),
// without touching it; false with *why ("No such file or directory", "Is a
// directory", "Permission denied").
bool check_writable(const std::string& path, std::string* why);

// Whole file into *text; false with *error "path: cannot read: reason".
// Only a regular file is read (anything else is refused unread, without
// blocking: "a FIFO, not a regular file"), and at most max_bytes of it;
// "-" is standard input, of any kind, read to its end or max_bytes ("<stdin>"
// in errors).
bool read_file(const std::string& path, std::string* text, std::string* error,
               std::size_t max_bytes = kMaxInputBytes);

// Output that reaches a person: fflush(f), and should it fail (a full disk,
// /dev/full, a closed pipe), the reason is kept for finish_output().  False
// when the flush failed.
bool flush_output(std::FILE* f);
// At the end of a tool's run: flushes f (its standard output); when any
// write to it failed, says so on standard error ("PROG: standard output:
// cannot write: No space left on device") and answers 2 (the exit status
// of an output that cannot be written); else 0.
int finish_output(const std::string& prog, std::FILE* f);

// TEXT as the whole content of the file PATH, never a truncated file in
// place of a good one: written aside in the same directory, synced, then
// renamed over PATH (which keeps its permissions; through a link, over
// the file it names, the link kept); a PATH that exists and
// is not a regular file (a device) is written as it is.  False with *error
// "path: cannot write: reason".
bool write_output(const std::string& path, std::string_view text, std::string* error);

// What a path names, for telling whether an output would replace an input:
// its device and inode when it exists, else its directory, resolved, and
// its name.  Two paths name the same file when their identities are equal
// (the same file through a link, "./x", "dir/../x").
struct FileIdentity {
  bool exists = false;
  unsigned long long dev = 0, ino = 0;
  std::string resolved;  // when it does not exist: realpath(dir) + "/" + name
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity file_identity(const std::string& path);

// Whether a script or keymap file may be read: a regular file (anything else
// might block on a writer that never comes, or never end); false with *why
// ("a FIFO, not a regular file", "a character device, not a regular
// file").  Looked at without opening it.
bool check_regular(const std::string& path, std::string* why);

// Whether a library about to be loaded (the module, the bridge) is a
// regular file, looked at without opening it: the dynamic loader opens what
// it is given and waits for ever on a FIFO or a terminal.  A name without a
// '/' is the loader's to search, a file that is not there the loader's to
// report.  False with *why ("a FIFO, not a regular file").
bool check_loadable(const std::string& path, std::string* why);

// The error for a line of a key script or keymap longer than kMaxLineBytes
// (the line itself is not quoted).
std::string long_line_error(std::size_t bytes);

// Text from a file made safe for a terminal: control bytes (C0, DEL, C1),
// bytes that are no UTF-8 and the byte-order mark are written as \xNN,
// \t, \r or \uXXXX; everything else, including UTF-8 text, stays.  A line
// feed stays when keep_newlines is set.
std::string printable(std::string_view text, bool keep_newlines = false);

}  // namespace keypad_demo
