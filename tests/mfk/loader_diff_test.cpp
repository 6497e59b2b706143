// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
//
// The loader against iniparser itself: for every file, the record the
// module gives is the one iniparser's dictionary of the whole file gives
// (the off record where iniparser reports on the file), and the module
// prints nothing.  The files: the fuzzer's corpus and the tree's own
// configuration files, a table of what iniparser's line rules make of
// quotes, sections, case and joined lines, and files drawn at random from
// the same pieces.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ini_reference.h"
#include "mfk_test.h"

namespace {

using mfk_test::MfkTest;

int g_reports = 0;
int count_report(const char*, ...) {
  g_reports++;
  return 0;
}

// What iniparser makes of the whole file at path: its record, or the off
// record when it reports.  iniparser's error callback is the process's: it
// is restored to iniparser's own before the module loads.
MultiFuncKeyInfo iniparser_record(const std::string& path) {
  g_reports = 0;
  iniparser_set_error_callback(count_report);
  dictionary* d = iniparser_load(path.c_str());
  iniparser_set_error_callback(nullptr);
  const MultiFuncKeyInfo off = KEYPAD_MFK_OFF_RECORD;
  const MultiFuncKeyInfo r = g_reports == 0 ? ini_reference::record(d) : off;
  if (d) iniparser_freedict(d);
  return r;
}

class LoaderAgainstIniparser : public MfkTest {
 protected:
  void check(const std::string& what, const std::string& content) {
    SCOPED_TRACE(what);
    write_ini(content);
    const MultiFuncKeyInfo want = iniparser_record(ini_.path());
    EXPECT_EQ(load_quietly(), want);
  }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ini_files_in(const std::string& dir) {
  std::vector<std::string> files;
  // readdir64: a 32-bit build reads a file system of 64-bit inode numbers.
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent64* e = readdir64(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ini") == 0) files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return files;
}

TEST_F(LoaderAgainstIniparser, TheCorpusAndTheTreesFiles) {
  size_t n = 0;
  for (const char* dir : {"fuzz/corpus/ini", "examples", "tests/transcripts", "tests/transcripts/ini", "tests/directfb"})
    for (const std::string& file : ini_files_in(std::string(KEYPAD_SOURCE_DIR) + "/" + dir)) {
      check(file, slurp(file));
      n++;
    }
  EXPECT_GE(n, 12u) << "the corpus was not found under " << KEYPAD_SOURCE_DIR;
}

const std::string kHead = "[MultiFuncKeypad]\nMultiFuncKeypadSelect = 1\n";

// What iniparser's line rules make of the lines the module reads.
TEST_F(LoaderAgainstIniparser, LineRules) {
  const std::string v1000(1000, '7');
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"double quotes keep ; # and spaces", kHead + "u8OriKeycode_1 = \"  0x21 ;x\"\nMultiFuncTimebound=\" 5 \"\n"},
      {"single quotes", kHead + "u8OriKeycode_1 = ' 0x22'\n"},
      {"unclosed quotes", kHead + "u8OriKeycode_1 = \"0x23\nu8ExtKeycode_1 = '0x24\n"},
      {"empty quotes are empty", kHead + "u8OriKeycode_1 = \"\"\nu8ExtKeycode_1 = '' ; c\n"},
      {"a quote after another", kHead + "u8OriKeycode_1 = \"'0x25'\"\nu8ExtKeycode_1 = '\"0x26\"'\n"},
      {"both quotes, unquoted", kHead + "u8OriKeycode_1 = 0x27\"'\nu8ExtKeycode_1 = \"\"0x28'\n"},
      {"a lone quote", kHead + "u8OriKeycode_1 = \"\nu8ExtKeycode_1 = '\n"},
      {"comments end values", kHead + "u8OriKeycode_1 = 0x29 # c\nu8ExtKeycode_1 = ;c\nMultiFuncTimebound = #\n"},
      {"no value", kHead + "u8OriKeycode_1 =\nu8ExtKeycode_1=   \n"},
      {"an '=' in the value", kHead + "u8OriKeycode_1 = 0x2a=1\n"},
      {"a value ending in a backslash", kHead + "u8OriKeycode_1 = \"0x2b\\\"\nu8ExtKeycode_1 = 0x2c\\ ;x\n"},
      {"joined lines", kHead + "u8Ori\\\nKeycode_1 = 0x\\\n2d\n\\\nu8ExtKeycode_1 = 0x2e\n"},
      {"later lines replace earlier ones", kHead + "u8OriKeycode_1 = 1\nU8ORIKEYCODE_1 = 2\nMultiFuncKeypadSelect = 2\n"
                                                   "u8OriKeycode_2 = 3\n[Other]\nu8OriKeycode_2 = 4\n"},
      {"the section reopened", kHead + "[Other]\n[MULTIFUNCKEYPAD]\nu8ExtKeycode_1 = 0x31\n"},
      {"sections named like keys", kHead + "u8OriKeycode_1 = 5\n[MultiFuncKeypad:u8OriKeycode_1]\n"
                                           "[ multifunckeypad:MultiFuncTimebound ]\n[MultiFuncKeypad]\nu8ExtKeycode_1 = 6\n"},
      {"a section line after the value", "[MultiFuncKeypad:MultiFuncKeypadSelect]\n" + kHead},
      {"the value after the section line", "[MultiFuncKeypad:MultiFuncKeypadSelect]\n[x]\n" + kHead},
      {"keys with colons", "[MultiFuncKeypad:u8OriKeycode]\n_1 = 7\n[MultiFuncKeypad]\nMultiFuncKeypadSelect = 1\n"
                           "[MultiFuncKeypad:u8OriKeycode_1]\nx = 8\n"},
      {"empty section names", kHead + "[]\nu8OriKeycode_1 = 9\n[MultiFuncKeypad]\n[]\nu8ExtKeycode_1 = 10\n"},
      {"a bracket name cut at the first ]", "[MultiFuncKeypad]x]\nMultiFuncKeypadSelect = 1\nu8ExtKeycode_1 = 11\n"},
      {"[] keeps one byte of the section", "[MultiFuncKeypad]\n[]]\n[]\nMultiFuncKeypadSelect = 1\n"},
      {"white space everywhere", "  [ MultiFuncKeypad ]  \r\n\t MultiFuncKeypadSelect\t=\t1\t\r\n u8OriKeycode_1 \f= \v12 \r\n"},
      {"keys before any section", "MultiFuncKeypadSelect = 1\n:MultiFuncKeypadSelect = 1\n"},
      {"a key of the other set", kHead + "u8OriKeycode_2 = 13\nMultiFuncKeypadSelect = 0x2\n"},
      {"a long value", kHead + "u8OriKeycode_1 = \"" + v1000 + "\n" + "u8ExtKeycode_1=" + std::string(1006, '8') + "\n"},
      {"a long value ending in a space", kHead + "MultiFuncTimebound=\"" + std::string(1000, '3') + " \"\n"},
      {"NUL bytes", kHead + std::string("u8OriKeycode_1 = 1\0 x\n", 22) + "u8ExtKeycode_1 = 2\n"},
      {"a last line without its end", kHead + "u8OriKeycode_1 = 0x14"},
      {"a last line of one byte", kHead + "u8OriKeycode_1 = 0x14\nx"},
      {"high bytes", kHead + "u8OriKeycode_1 = \xa0\xff 1\n\xc0u8ExtKeycode_1 = 2\n"},
  };
  for (const auto& [what, content] : cases) check(what, content);
}

// Files drawn from the pieces the rules above turn on, each set of pieces
// joined at random: a fixed seed, so that every run checks the same files.
TEST_F(LoaderAgainstIniparser, FilesDrawnFromThePieces) {
  const std::vector<std::string> pieces = {
      "[MultiFuncKeypad]", "[multifunckeypad]", "[Other]", "[]", "[ ]", "[MultiFuncKeypad:MultiFuncKeypadSelect]",
      "[MultiFuncKeypad:u8OriKeycode_1]", "[MultiFuncKeypad:MultiFuncTimebound]", "MultiFuncKeypadSelect", "MultiFuncTimebound",
      "u8NorvikKeycode_1", "u8OriKeycode_1", "u8ExtKeycode_1", "u8OriKeycode_2", "u8ExtKeycode_4", "MULTIFUNCKEYPADSELECT",
      "=", " = ", "=", "1", "2", "0x15", "-1", "077", "\"", "'", "\"\"", "''", ";", "#", " ", "\t", "\\", "\r", "x", ":",
      "\n", "\n", "\n", "\n", "\n", "\n"};
  std::mt19937 random(20260101);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 80);
  for (int file = 0; file < 3000; file++) {
    std::string content;
    for (int i = length(random); i > 0; i--) content += pieces[pick(random)];
    check("drawn file " + std::to_string(file) + ":\n" + content, content);
    if (HasFailure()) break;
  }
}

// iniparser reads the keys the module asks for and no more: its copy of the
// largest accepted file of keys is a few lines.
TEST_F(LoaderAgainstIniparser, IniparserReadsTheKeysTheModuleReadsAlone) {
  static std::vector<off_t> sizes;
  sizes.clear();
  ASSERT_GT(keypad_host::patch_import(host.module_handle(), "iniparser_load",
                                      reinterpret_cast<void*>(+[](const char* path) -> dictionary* {
                                        // Its size by a seek: a stat of a file stamped past
                                        // 2038 fails with a 32-bit time_t (the rollover run).
                                        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
                                        sizes.push_back(fd < 0 ? -1 : ::lseek(fd, 0, SEEK_END));
                                        if (fd >= 0) ::close(fd);
                                        return iniparser_load(path);
                                      })),
            0);
  check("the largest file of keys", mfk_test::largest_file_of_keys());
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_GT(sizes[0], 0);
  EXPECT_LT(sizes[0], 200) << "iniparser read more than the module's keys";
}

}  // namespace
