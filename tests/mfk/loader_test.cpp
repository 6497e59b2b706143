// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad_LoadMultiFuncKeyInfo: the section "MultiFuncKeypad" of the
// configuration file, turned into one record; silent on every file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "kernel_model.h"
#include "mfk_test.h"

namespace {

using mfk_test::kOff;
using mfk_test::MfkTest;
using mfk_test::on;

using Loader = MfkTest;

// Set n of the sets below: trigger 0x10 + n, short 0x20 + n, long 0x30 + n.
const char* const kFourSets =
    "u8NorvikKeycode_1 = 0x11\nu8OriKeycode_1 = 0x21\nu8ExtKeycode_1 = 0x31\n"
    "u8NorvikKeycode_2 = 0x12\nu8OriKeycode_2 = 0x22\nu8ExtKeycode_2 = 0x32\n"
    "u8NorvikKeycode_3 = 0x13\nu8OriKeycode_3 = 0x23\nu8ExtKeycode_3 = 0x33\n"
    "u8NorvikKeycode_4 = 0x14\nu8OriKeycode_4 = 0x24\nu8ExtKeycode_4 = 0x34\n";

struct FileCase {
  const char* what;
  std::string content;
  MultiFuncKeyInfo want;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.what; }

class Files : public Loader, public ::testing::WithParamInterface<FileCase> {};

TEST_P(Files, Record) {
  write_ini(GetParam().content);
  EXPECT_EQ(load_quietly(), GetParam().want);
}

std::string selected(const std::string& select_line) {
  return "[MultiFuncKeypad]\n" + select_line + "\nMultiFuncTimebound = 3\n" + kFourSets;
}

INSTANTIATE_TEST_SUITE_P(
    Selection, Files,
    ::testing::Values(FileCase{"absent", selected(""), kOff},
                      FileCase{"zero", selected("MultiFuncKeypadSelect = 0"), kOff},
                      FileCase{"minus1", selected("MultiFuncKeypadSelect = -1"), kOff},
                      FileCase{"five", selected("MultiFuncKeypadSelect = 5"), kOff},
                      FileCase{"hundred", selected("MultiFuncKeypadSelect = 100"), kOff},
                      FileCase{"notANumber", selected("MultiFuncKeypadSelect = two"), kOff},
                      FileCase{"one", selected("MultiFuncKeypadSelect = 1"), on(3000000, 0x11, 0x21, 0x31)},
                      FileCase{"two", selected("MultiFuncKeypadSelect = 2"), on(3000000, 0x12, 0x22, 0x32)},
                      FileCase{"three", selected("MultiFuncKeypadSelect = 3"), on(3000000, 0x13, 0x23, 0x33)},
                      FileCase{"four", selected("MultiFuncKeypadSelect = 4"), on(3000000, 0x14, 0x24, 0x34)},
                      // Integers are read with base 0, names regardless of case.
                      FileCase{"hexTwo", selected("MultiFuncKeypadSelect = 0x2"), on(3000000, 0x12, 0x22, 0x32)},
                      FileCase{"otherCase", selected("multifunckeypadselect = 3"), on(3000000, 0x13, 0x23, 0x33)}));

INSTANTIATE_TEST_SUITE_P(
    Sections, Files,
    ::testing::Values(
        FileCase{"empty", "", kOff},
        FileCase{"noSection", std::string("MultiFuncKeypadSelect = 1\nMultiFuncTimebound = 3\n") + kFourSets, kOff},
        FileCase{"otherSection", std::string("[Keypad]\nMultiFuncKeypadSelect = 1\n") + kFourSets, kOff},
        FileCase{"sectionWithoutSelect", "[MultiFuncKeypad]\nMultiFuncTimebound = 3\n" + std::string(kFourSets),
                 kOff},
        FileCase{"setFourWithSetOnesKeys",
                 "[MultiFuncKeypad]\nMultiFuncKeypadSelect = 4\nMultiFuncTimebound = 7\n"
                 "u8NorvikKeycode_1 = 0x11\nu8OriKeycode_1 = 0x21\nu8ExtKeycode_1 = 0x31\n",
                 on(7000000, 0xFF, 0xFF, 0xFF)},
        FileCase{"example",
                 "[MultiFuncKeypad]\nMultiFuncKeypadSelect = 2\nMultiFuncTimebound = 3\n"
                 "u8NorvikKeycode_1 = 0x10\nu8NorvikKeycode_2 = 0x15\nu8OriKeycode_2 = 21\nu8ExtKeycode_2 = 0x2A\n",
                 on(3000000, 0x15, 0x15, 0x2A)},
        // What iniparser takes and the loader must not refuse: comments,
        // quotes, CR LF line ends, a joined line, a line of 1022 characters.
        FileCase{"iniparserSyntax",
                 "; comment\n# comment\n\n[MultiFuncKeypad]   \r\n  MultiFuncKeypadSelect = 1 ; one\r\n"
                 "MultiFuncTime\\\nbound = '2'\nu8NorvikKeycode_1 = \"0x15\"\nu8OriKeycode_1=\n"
                 "u8ExtKeycode_1 = 0x16 # sixteen\n[Other]\nk=" + std::string(1020, 'x') + "\n",
                 on(2000000, 0x15, 0xFF, 0x16)}));

// The multi-function key's code converted from a text.
struct CodeCase {
  const char* what;
  const char* text;
  uint8_t code;
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.what; }

class CodeText : public Loader, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(CodeText, Code) {
  write_ini(std::string("[MultiFuncKeypad]\nMultiFuncKeypadSelect = 1\nMultiFuncTimebound = 1\n") +
            "u8NorvikKeycode_1 = " + GetParam().text + "\nu8OriKeycode_1 = " + GetParam().text +
            "\nu8ExtKeycode_1 = " + GetParam().text + "\n");
  const uint8_t c = GetParam().code;
  EXPECT_EQ(load_quietly(), on(1000000, c, c, c));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CodeText,
    ::testing::Values(CodeCase{"hex", "0x15", 0x15}, CodeCase{"hexUpper", "0X15", 0x15},
                      CodeCase{"decimal", "21", 0x15}, CodeCase{"octal", "025", 0x15},
                      CodeCase{"minus1", "-1", 0xFF}, CodeCase{"hex1FF", "0x1FF", 0xFF},
                      CodeCase{"256", "256", 0x00}, CodeCase{"trailingLetters", "12abc", 0x0C},
                      CodeCase{"noNumber", "abc", 0x00}, CodeCase{"octalEndsAt8", "08", 0x00},
                      CodeCase{"plusSign", "+0x15", 0x15},
                      // Beyond the signed 32-bit range: the nearer limit of the range.
                      CodeCase{"int32MaxPlus1", "2147483648", 0xFF}, CodeCase{"hugePositive", "0x123456789ABC", 0xFF},
                      CodeCase{"beyondLong", "99999999999999999999999", 0xFF},
                      CodeCase{"int32MinMinus1", "-2147483649", 0x00},
                      CodeCase{"beyondLongNegative", "-99999999999999999999999", 0x00},
                      CodeCase{"int32Max", "2147483647", 0xFF}, CodeCase{"int32Min", "-2147483648", 0x00},
                      // Empty counts as absent: no code, not 0.
                      CodeCase{"empty", "", 0xFF}, CodeCase{"emptyQuoted", "\"\"", 0xFF}));

struct BoundCase {
  const char* what;
  const char* line;
  uint32_t bound;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.what; }

class Bound : public Loader, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(Bound, Microseconds) {
  write_ini(std::string("[MultiFuncKeypad]\nMultiFuncKeypadSelect = 1\n") + GetParam().line +
            "\nu8NorvikKeycode_1 = 1\nu8OriKeycode_1 = 2\nu8ExtKeycode_1 = 3\n");
  EXPECT_EQ(load_quietly(), on(GetParam().bound, 1, 2, 3));
}

INSTANTIATE_TEST_SUITE_P(Bounds, Bound,
                         ::testing::Values(BoundCase{"absent", "", 4293967296u},
                                           BoundCase{"minus1", "MultiFuncTimebound = -1", 4293967296u},
                                           BoundCase{"three", "MultiFuncTimebound = 3", 3000000u},
                                           BoundCase{"largestExact", "MultiFuncTimebound = 4294", 4294000000u},
                                           BoundCase{"wraps", "MultiFuncTimebound = 4295", 32704u},
                                           BoundCase{"zero", "MultiFuncTimebound = 0", 0u},
                                           BoundCase{"minus2", "MultiFuncTimebound = -2", 4292967296u},
                                           BoundCase{"empty", "MultiFuncTimebound =", 0u}));

TEST_F(Loader, MissingFileGivesTheOffRecord) {
  host.set_ini_path(ini_.missing_path());
  EXPECT_EQ(load_quietly(), kOff);
}

// Each call reads the file afresh.
TEST_F(Loader, ReadsTheFileAtEachCall) {
  write_ini(selected("MultiFuncKeypadSelect = 1"));
  EXPECT_EQ(load_quietly(), on(3000000, 0x11, 0x21, 0x31));
  write_ini(selected("MultiFuncKeypadSelect = 3"));
  EXPECT_EQ(load_quietly(), on(3000000, 0x13, 0x23, 0x33));
}

// ---- files that iniparser refuses, or that would crash or block it ----

const std::string kValid = selected("MultiFuncKeypadSelect = 1");
const MultiFuncKeyInfo kValidRecord = on(3000000, 0x11, 0x21, 0x31);

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// A section header named like a key gives that key no value; iniparser's
// iniparser_getint() would dereference it.
INSTANTIATE_TEST_SUITE_P(
    NullValueKeys, Files,
    ::testing::Values(FileCase{"select", "[MultiFuncKeypad:MultiFuncKeypadSelect]\n", kOff},
                      FileCase{"selectAfterSection", "[MultiFuncKeypad]\n[MultiFuncKeypad:MultiFuncKeypadSelect]\n",
                               kOff},
                      FileCase{"timebound", kValid + "[MultiFuncKeypad:MultiFuncTimebound]\n",
                               on(4293967296u, 0x11, 0x21, 0x31)},
                      FileCase{"codes",
                               "[MultiFuncKeypad]\nMultiFuncKeypadSelect = 1\nMultiFuncTimebound = 3\n"
                               "[MultiFuncKeypad:u8NorvikKeycode_1]\n[MultiFuncKeypad:u8OriKeycode_1]\n"
                               "[MultiFuncKeypad:u8ExtKeycode_1]\n",
                               on(3000000, 0xFF, 0xFF, 0xFF)}));

// Files iniparser refuses with a message: the loader gives the off record
// and says nothing.
INSTANTIATE_TEST_SUITE_P(
    Refused, Files,
    ::testing::Values(
        FileCase{"syntaxError", kValid + "this line has no equals sign\n", kOff},
        FileCase{"syntaxErrorFirst", "oops\n" + kValid, kOff},
        FileCase{"keyMissing", kValid + "= 5\n", kOff},
        FileCase{"lineOf1023", kValid + "k=" + std::string(1021, 'x') + "\n", kOff},
        FileCase{"lastLineOf1023", kValid + "k=" + std::string(1021, 'x'), kOff},
        FileCase{"veryLongLine", kValid + "; " + std::string(100000, 'x') + "\n", kOff},
        FileCase{"joinedTooLong", kValid + std::string(600, 'x') + "\\\n" + std::string(600, 'y') + "=1\n", kOff},
        // A NUL byte ends the line for iniparser before its '\n'.
        FileCase{"nulInLine", kValid + std::string("ab\0cd\n", 6), kOff},
        FileCase{"binary", random_bytes(4096, 1), kOff},
        FileCase{"binaryAfterValid", kValid + random_bytes(512, 2), kOff}));

// Hostile but loadable: iniparser's own quirks, which the loader follows.
INSTANTIATE_TEST_SUITE_P(
    Quirks, Files,
    ::testing::Values(
        // A line of one character is skipped unread, also before a NUL byte.
        FileCase{"oneCharLines", kValid + std::string("y\0zz\n", 5) + "!", kValidRecord},
        FileCase{"nulAtLineStart", kValid + std::string("\0garbage\n", 9), kValidRecord},
        // The end of the file ends a last line without '\n' (1022 characters).
        FileCase{"lastLineOf1022", kValid + "k=" + std::string(1020, 'x'), kValidRecord},
        FileCase{"onlyNuls", std::string(3000, '\0'), kOff}));

// A FIFO at the path: iniparser's fopen() would wait for a writer forever.
TEST_F(Loader, FifoCountsAsNoFile) {
  const std::string fifo = ini_.missing_path();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  host.set_ini_path(fifo);
  auto done = std::async(std::launch::async, [&] { return load_quietly(); });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the loader blocks on a FIFO";
    // Let the blocked open (or read) go on: a writer that comes and leaves.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  EXPECT_EQ(done.get(), kOff);
  unlink(fifo.c_str());
}

TEST_F(Loader, DirectoryCountsAsNoFile) {
  const std::string dir = ini_.missing_path();
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  host.set_ini_path(dir);
  EXPECT_EQ(load_quietly(), kOff);
  rmdir(dir.c_str());
}

TEST_F(Loader, UnreadableFileGivesTheOffRecord) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write_ini(kValid);
  ASSERT_EQ(chmod(ini_.path().c_str(), 0), 0);
  EXPECT_EQ(load_quietly(), kOff);
}

size_t open_descriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

// Every path closes what it opened: a file taken, one refused, a directory.
TEST_F(Loader, LeavesNoDescriptorOpen) {
  const size_t before = open_descriptors();
  for (const std::string& content : {kValid, kValid + "oops\n"}) {
    write_ini(content);
    for (int i = 0; i < 20; i++) load_quietly();
  }
  const std::string dir = ini_.missing_path();
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  host.set_ini_path(dir);
  for (int i = 0; i < 20; i++) load_quietly();
  rmdir(dir.c_str());
  EXPECT_EQ(open_descriptors(), before);
}

// Bytes the process has read so far (/proc/self/io, rchar): what the
// loader reads of a file, without timing it.
uint64_t bytes_read() {
  FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return 0;
  unsigned long long rchar = 0;
  if (std::fscanf(f, "rchar: %llu", &rchar) != 1) rchar = 0;
  std::fclose(f);
  return rchar;
}

// A configuration file is small; one of more than 64 KiB counts as no file,
// since iniparser's time grows with the square of its entries.  A sparse
// file of 1 GiB is not read at all.
TEST_F(Loader, FileBeyond64KiBCountsAsNoFile) {
  std::string padded = kValid;
  padded += std::string(64 * 1024 - padded.size(), '\n');
  ASSERT_EQ(padded.size(), 64u * 1024u);
  write_ini(padded);
  EXPECT_EQ(load_quietly(), kValidRecord);
  write_ini(padded + "\n");
  EXPECT_EQ(load_quietly(), kOff);

  write_ini(kValid);
  ASSERT_EQ(truncate(ini_.path().c_str(), off_t{1} << 30), 0);
  const uint64_t read_before = bytes_read();
  EXPECT_EQ(load_quietly(), kOff);
  EXPECT_LT(bytes_read() - read_before, uint64_t{1} << 20) << "the loader read the 1 GiB file";
}

// Access and modification time of a file, in seconds since the epoch, for
// any such time: where time_t has 32 bits, through the kernel's 64-bit call.
bool set_file_times(const std::string& path, int64_t seconds) {
#if defined(SYS_utimensat_time64)
  if (sizeof(time_t) < 8) {
    const int64_t times[4] = {seconds, 0, seconds, 0};
    return syscall(SYS_utimensat_time64, AT_FDCWD, path.c_str(), times, 0) == 0;
  }
#endif
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

constexpr int64_t k2040 = 2208988800;  // 2040-01-01T00:00:00Z

// A file whose time stamps lie past 2038 (a clock that was, or is, set
// there) loads like any other: only its type and size are asked for.  Where
// time_t has 32 bits the C library's own fstat() cannot describe it.
TEST_F(Loader, FileStampedPast2038Loads) {
  write_ini(kValid);
  ASSERT_TRUE(set_file_times(ini_.path(), k2040)) << std::strerror(errno);
  struct stat st;
  const int c_library = stat(ini_.path().c_str(), &st);
  if (sizeof(time_t) < 8)
    EXPECT_TRUE(c_library != 0 && errno == EOVERFLOW) << "stat() described a file stamped 2040";
  else
    ASSERT_TRUE(c_library == 0 && st.st_mtime == k2040);
  EXPECT_EQ(load_quietly(), kValidRecord);

  // The checks still refuse what they refuse, whatever the stamps.
  write_ini(kValid + std::string(64 * 1024, '\n'));
  ASSERT_TRUE(set_file_times(ini_.path(), k2040));
  EXPECT_EQ(load_quietly(), kOff);
  const std::string dir = ini_.missing_path();
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_TRUE(set_file_times(dir, k2040));
  host.set_ini_path(dir);
  EXPECT_EQ(load_quietly(), kOff);
  rmdir(dir.c_str());
}

// On a kernel without statx (before Linux 4.11) the C library's fstat()
// decides, and falls back to the kernel's older call itself: where time_t
// has 32 bits that call's stamps wrap rather than overflow, so a file
// stamped past 2038 is described (its stamps wrong) and loads as on any
// kernel.  A directory still counts as no file.
TEST_F(Loader, KernelWithoutStatxFallsBackToFstat) {
  write_ini(kValid);
  ASSERT_TRUE(set_file_times(ini_.path(), k2040)) << std::strerror(errno);  // here, where the kernel can
  const std::string dir = ini_.missing_path();
  KEYPAD_ON_KERNEL(kernel_model::kWithoutStatx, [&] {
    struct stat st;
    ASSERT_EQ(stat(ini_.path().c_str(), &st), 0) << "the C library's own fallback: " << std::strerror(errno);
    EXPECT_EQ(load_quietly(), kValidRecord);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    host.set_ini_path(dir);
    EXPECT_EQ(load_quietly(), kOff);
    rmdir(dir.c_str());
  });
}

}  // namespace
