// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad-demo: the keypad module at work in the desktop host.
//
//   keypad-demo [OPTIONS] [SCRIPT]       run a key script (default: the default example)
//   keypad-demo --live [OPTIONS]         keys from the keyboard, in real time
//   keypad-demo ini [--module PATH] FILE explain a configuration file
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "demo.h"
#include "keypad_host.h"
#include "keypad_runtime.h"
#include "keymap.h"
#include "script.h"
#include "textutil.h"

#ifndef KEYPAD_DEMO_EXAMPLES_DIR
// Runs the command line from the arguments to the exit status. main hands "ini" to its own
// command; otherwise it fills an Options, rejects combinations that do not fit, checks the output
// files, and reads the keymap. Then it either runs the live session or parses the script, loads
// the module into a Session and runs the script there. The order matters: mistakes in options,
// keymap or script end the program with the usage status before the script run loads the module,
// and overwrites_input is asked before either kind of run starts.
#define KEYPAD_DEMO_EXAMPLES_DIR "examples"
#endif
#ifndef KEYPAD_VERSION
// Used when the build defines no version. It must stay a string literal, because it is printed
// with %s.
#define KEYPAD_VERSION "0.69"
#endif

namespace {

using namespace keypad_demo;

// Printed with fputs, so a percent sign needs no doubling. The defaults quoted are plain text that
// nothing ties to the code: the 600ms of --hold, for one, has to follow LiveKeys::hold_us
// (600000).
const char kUsage[] =
    "usage: keypad-demo [OPTIONS] [SCRIPT]\n"
    "       keypad-demo --live [OPTIONS]\n"
    "       keypad-demo ini [--module PATH] FILE\n"
    "\n"
    "Loads the keypad module (libdirectfb_kyvorkeypad.so) in the desktop DirectFB\n"
    "host as the device loads it, feeds the SAR keypad stand-in from a key script\n"
    "or the keyboard, and prints every key event the module dispatches.\n"
    "Without SCRIPT (and without --live) it runs the default example,\n"
    "examples/default.keys with examples/default.keymap.  SCRIPT '-' reads\n"
    "standard input.  Scripts run on the host's virtual clock, one polling cycle\n"
    "at a time: the output is the same at every run.\n"
    "\n"
    "options:\n"
    "  -k, --keymap FILE   key-symbol callback: 'CODE SYMBOL [KEY]' lines\n"
    "                      (default: examples/default.keymap)\n"
    "  -i, --ini FILE      the module's /config/keypadCode.ini (default: none, so\n"
    "                      the multi-function key is off)\n"
    "  -m, --module PATH   the module to load (default: $KEYPAD_MODULE, else the one\n"
    "                      installed with the tools, PREFIX/lib/kyvorkeypad/\n"
    "                      inputdrivers/libdirectfb_kyvorkeypad.so, else the built one)\n"
    "      --desktop-long  the module reads its configuration file as this desktop's\n"
    "                      64-bit long makes it (default: as on the device, 32-bit\n"
    "                      long; a line at the open says where the two differ)\n"
    "      --svg FILE      write the multi-function key's timeline as an SVG picture\n"
    "      --interval T    polling interval until the script sets one: microseconds,\n"
    "                      or a number with us, ms or s (default 10ms)\n"
    "  -q, --quiet         print events and decisions only, not the script's lines\n"
    "      --live          read keys from the terminal, in real time: a key's\n"
    "                      character (the keymap's KEY column, or the symbol's own\n"
    "                      character; arrows, Enter, Tab, Backspace, Escape for\n"
    "                      CURSOR_*, RETURN or OK, TAB, BACKSPACE or BACK, ESCAPE\n"
    "                      or EXIT); 'p' pauses and resumes, 'q' or Ctrl-C quits\n"
    "      --hold D        live: how long a typed key stays down (default 600ms, longer\n"
    "                      than a terminal's auto-repeat delay); while the terminal\n"
    "                      repeats the key, it stays down\n"
    "      --repeat-after D  live: a key held this long reads with the repeat flag\n"
    "                      (default: never)\n"
    "      --record FILE   live: write the session as a key script to replay\n"
    "  -h, --help          this text\n"
    "      --version       the version, and the module and examples it uses\n"
    "  --                  the end of the options (a SCRIPT that begins with '-')\n"
    "\n"
    "Key script lines (one a line, '#' comments; D is 300ms, 1.5s, 250us or 3cycles):\n"
    "  open [N] | close                 open (GetAvailable, GetDriverInfo, OpenDevice N) or close\n"
    "  interval D                       polling interval (host configuration before open,\n"
    "                                   driver_set_keypad_conf after)\n"
    "  callback keymap|none             key-symbol callback, the same way\n"
    "  ini FILE|none                    configuration file from the next open on\n"
    "  press K [D]                      the keypad reports K for D (default 1 cycle)\n"
    "  hold K D [repeat-after R]        reports K for D, with the repeat flag after R\n"
    "  idle [D]                         no key for D\n"
    "  cycle RESULT KEY REPEAT [xN]     one raw read outcome (KEY, REPEAT may be '-')\n"
    "  trace ... end                    a block of raw outcomes, one a line\n"
    "  pause | resume                   KEYPAD_IOC_SET_ACTIVE 0 | 1\n"
    "  ioctl REQUEST ARG                any device control request\n"
    "  clock +D | -D                    move the wall clock\n"
    "  echo TEXT                        print TEXT\n"
    "K is a code (0..255, decimal or 0x hex) or a symbol the keymap maps (VOLUME_UP).\n"
    "\n"
    "Output: 'TIME CYCLE WHAT' lines; TIME in seconds since the start (virtual),\n"
    "CYCLE the polling cycle since the latest open.  WHAT is 'press'/'release'\n"
    "with the code and its symbol, '> LINE: command' for the script's lines,\n"
    "'mfk ...' for the multi-function key's decisions.\n"
    "\n"
    "Scripts and keymaps are regular files (or '-'); an output file (--svg, --record)\n"
    "may not be one of the run's inputs.\n"
    "\n"
    "Exit status: 0 done; 2 bad command line, script or keymap (file:line: what),\n"
    "a file that cannot be read or written (checked before the run), output that\n"
    "cannot be written; 3 the module could not be loaded or run.\n";

// Returns the status instead of exiting, so that main can write "return usage_error(...)". The
// message can contain text from the command line, which is why it goes through printable().
int usage_error(const std::string& what) {
  std::fprintf(stderr, "keypad-demo: %s\nTry 'keypad-demo --help'.\n", printable(what).c_str());
  return kExitUsage;
}

// The examples: $KEYPAD_DEMO_EXAMPLES; else, installed, those installed
// with the executable (PREFIX/share/keypad-demo/examples); else the source
// tree's.
std::string examples_dir() {
#ifdef KEYPAD_DEMO_INSTALLED_EXAMPLES
  return keypad_host::installed_path("KEYPAD_DEMO_EXAMPLES", KEYPAD_DEMO_INSTALLED_EXAMPLES, "default.keys",
                                     KEYPAD_DEMO_EXAMPLES_DIR);
#else
  // This build has no installed directory to offer, hence the two nulls; the variable and the
  // source tree's directory are the same in both branches.
  return keypad_host::installed_path("KEYPAD_DEMO_EXAMPLES", nullptr, nullptr, KEYPAD_DEMO_EXAMPLES_DIR);
#endif
}

std::string dir_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // The root needs its own case: for "/a.keys" the substring would be empty, which is what a bare
  // "a.keys" gives. "demo/a.keys" gives "demo".
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool time_option(const std::string& opt, const std::string& text, uint64_t max, uint64_t* us, std::string* err) {
  char why[256];
  // The parser wants somewhere to put a cycle count; an option has no use for it, so it is
  // dropped.
  int cycles = 0;
  if (keypad_parse_duration(text.data(), text.size(), 0, max, us, &cycles, why, sizeof why) != 0) {
    *err = opt + ": " + why;
    // The message already starts with the option's name, so the caller passes it to usage_error as
    // it is.
    return false;
  }
  return true;
}

// An output (--svg, --record) that names one of the run's inputs (the
// keymap, the script, a configuration file), also through a link or
// another spelling: the error, else "".
std::string overwrites_input(const Options& opt, const std::vector<std::string>& script_inis) {
  // Each input is paired with the role the error message gives it. Unset paths may go in, because
  // the comparison skips empty ones.
  std::vector<std::pair<std::string, std::string>> inputs = {{"the keymap", opt.keymap}, {"--ini", opt.ini}};
  // A live run has no script, and '-' names no file; standard input is dealt with below.
  if (!opt.live && opt.script != "-") inputs.push_back({"the script", opt.script});
  // What the run loads, and standard input when it is a file (/dev/stdin,
  // /dev/fd/0 and /proc/self/fd/0 name it).
  inputs.push_back({"the module", opt.module.empty() ? keypad_host::Host::default_module_path() : opt.module});
  // dladdr finds the loaded object that contains this function, which gives the path of the host
  // library without having to know where it was installed.
  Dl_info host;
  if (dladdr(reinterpret_cast<void*>(&keypad_host::installed_path), &host) && host.dli_fname)
    inputs.push_back({"the host library", host.dli_fname});
  struct stat in;
  // Only a regular file can be overwritten by its name, so a pipe or terminal is left out. With
  // "--svg a.keys - < a.keys" this entry is the one that catches the clash.
  if (fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode)) inputs.push_back({"standard input", "/proc/self/fd/0"});
  for (const std::string& ini : script_inis) inputs.push_back({"the script's 'ini' line", ini});
  const std::pair<const char*, const std::string*> outputs[] = {{"--svg", &opt.svg}, {"--record", &opt.record}};
  for (const auto& [what, path] : outputs) {
    if (path->empty()) continue;
    const FileIdentity out = file_identity(*path);
    // The first match is reported, so the order of the inputs decides which role is named when a
    // file has several. Identities are compared, not path text, so "a.keys" and "./a.keys" count
    // as one file.
    for (const auto& [role, in] : inputs) {
      if (in.empty() || !(file_identity(in) == out)) continue;
      return std::string(what) + ": " + *path + " is " + role + " (" + in +
             "): the run would overwrite it; name another file";
    }
  }
  return "";
}

}  // namespace

KEYPAD_GUARD_STDIO_AT_START();

int main(int argc, char** argv) {
  // A buffer that holds the longest text printed between two flushes, so
  // that a write that fails does so in a flush, which keeps its reason.
  static char out_buffer[1 << 16];
  // setvbuf has to come before anything is written to stdout. The buffer is static because stdout
  // is still flushed at exit, after main has returned. A terminal keeps its usual buffering, so
  // events show up as they happen.
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  // Only the first argument selects this command. The program name and "ini" are cut off, so
  // ini_command sees just its own arguments.
  if (argc >= 2 && std::string(argv[1]) == "ini") return ini_command(argc - 2, argv + 2, "keypad-demo ini");

  Options opt;
  bool script_given = false;
  // Judged after the loop, because --live may come later on the line. If both options are given,
  // the later one is named in the error.
  std::string live_only;  // an option that belongs to --live, given
  // A row holds the long name, the one-letter form or 0, and whether a value follows. The loop
  // tests long names only, so a new option needs a row here and a branch there.
  keypad_demo::ArgReader args(argc, argv,
                             {{"help", 'h', false},      {"version", 0, false},       {"keymap", 'k', true},
                              {"ini", 'i', true},        {"module", 'm', true},       {"svg", 0, true},
                              {"record", 0, true},       {"interval", 0, true},       {"hold", 0, true},
                              {"repeat-after", 0, true}, {"quiet", 'q', false},       {"live", 0, false},
                              {"desktop-long", 0, false}});
  while (args.next()) {
    const std::string a = args.arg();
    std::string v, err;
    // Help and version return at once, so options after them are not looked at and the checks
    // below the loop do not run.
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return finish_output("keypad-demo", stdout);
    } else if (a == "--version") {
      // Shows the default module path, even when --module came earlier on the line.
      std::printf("keypad-demo %s\nmodule %s\nexamples %s\n", KEYPAD_VERSION,
                  keypad_host::Host::default_module_path().c_str(), examples_dir().c_str());
      return finish_output("keypad-demo", stdout);
    } else if (a == "--keymap") {
      if (!args.take(&opt.keymap)) return usage_error(a + " needs a file");
    } else if (a == "--ini") {
      if (!args.take(&opt.ini)) return usage_error(a + " needs a file");
    } else if (a == "--module") {
      if (!args.take(&opt.module)) return usage_error(a + " needs a path");
    } else if (a == "--svg") {
      if (!args.take(&opt.svg)) return usage_error(a + " needs a file");
    } else if (a == "--record") {
      if (!args.take(&opt.record)) return usage_error(a + " needs a file");
    } else if (a == "--interval") {
      if (!args.take(&v)) return usage_error(a + " needs a duration");
      char why[256];
      if (keypad_parse_interval(v.c_str(), &opt.interval_us, why, sizeof why) != 0)
        return usage_error(a + ": " + why);
    } else if (a == "--hold" || a == "--repeat-after") {
      if (!args.take(&v)) return usage_error(a + " needs a duration");
      uint64_t us;
      // The limit is in microseconds: 60 seconds, for both options.
      if (!time_option(a, v, 60000000ull, &us, &err)) return usage_error(err);
      // A press of length 0 would end at the moment it starts, so LiveKeys would report it at no
      // read. For --repeat-after 0 is fine: the flag is then set from the first read.
      if (a == "--hold" && us == 0) return usage_error("--hold: the hold must be longer than 0");
      if (a == "--hold") opt.hold_us = us;
      else opt.repeat_after_us = us;
      live_only = a;
    } else if (a == "--quiet") {
      opt.quiet = true;
    } else if (a == "--live") {
      opt.live = true;
    } else if (a == "--desktop-long") {
      opt.desktop_long = true;
    } else if (const std::string error = args.operand(&opt.script, &script_given); !error.empty()) {
      return usage_error(error);
    }
  }
  // The loop also ends when the reader meets a bad option, so the error is looked at before the
  // options are used.
  if (!args.error().empty()) return usage_error(args.error());
  // From here on combinations are judged, which has to wait for the whole line: --live may stand
  // before or after the options it conflicts with.
  if (opt.live && script_given) return usage_error("--live reads the keyboard: give no script");
  // A typed key is down for the hold: one shorter than a polling cycle may
  // fall between two reads and never be seen.
  if (opt.live && opt.interval_us && opt.hold_us < opt.interval_us)
    return usage_error("--hold: " + format_duration(opt.hold_us) + " is shorter than the polling interval (" +
                       format_duration(opt.interval_us) + "): a typed key could be down between two reads and " +
                       "never read");
  if (!opt.live && !opt.record.empty()) return usage_error("--record belongs to --live");
  if (!opt.live && !live_only.empty())
    return usage_error(live_only + " belongs to --live (a script gives each key its own time)");
  if (opt.live && !opt.svg.empty()) return usage_error("--svg belongs to script runs");
  // The pair type is written out because a loop over nested braces cannot deduce it. The second
  // member is a reference, so path is the string in opt and not a copy.
  for (const auto& [what, path] : {std::pair<const char*, const std::string&>{"--svg", opt.svg},
                                   std::pair<const char*, const std::string&>{"--record", opt.record}})
    if (path == "-")
      return usage_error(std::string(what) + " writes a file: '-' is none (standard output carries the run)");
  // Output files are checked before anything runs.
  for (const auto& [what, path] : {std::pair<const char*, const std::string&>{"--svg", opt.svg},
                                   std::pair<const char*, const std::string&>{"--record", opt.record}}) {
    std::string why;
    // An empty path means the option was not given.
    if (!path.empty() && !check_writable(path, &why)) {
      std::fprintf(stderr, "keypad-demo: %s: %s: cannot write: %s\n", what, printable(path).c_str(), why.c_str());
      return kExitUsage;
    }
  }

  const std::string examples = examples_dir();
  // The defaults are filled in only now, so that an empty value could mean "not given" until here.
  // In a live run opt.script stays empty.
  if (opt.keymap.empty()) opt.keymap = examples + "/default.keymap";
  if (!opt.live && !script_given) opt.script = examples + "/default.keys";

  std::string err;
  if (opt.keymap == "-" && opt.live) return usage_error("--live reads the keyboard: the keymap cannot be standard input");
  // The first reader would use up the stream and leave the other with nothing.
  if (opt.keymap == "-" && opt.script == "-")
    return usage_error("standard input ('-') is read once: the keymap and the script cannot both be it");
  Keymap keymap;
  std::string keymap_text;
  if (!read_file(opt.keymap, &keymap_text, &err)) {
    std::fprintf(stderr, "keypad-demo: %s\n", printable(err).c_str());
    return kExitUsage;
  }
  if (!parse_keymap(keymap_text, opt.keymap, &keymap, &err)) {
    // Unlike the read error above this has no program prefix, because parse errors start with the
    // file and line.
    std::fprintf(stderr, "%s\n", printable(err).c_str());
    return kExitUsage;
  }
  // Only tests that the file can be read, so a wrong path is reported before the run; its content
  // is not looked at here.
  if (!opt.ini.empty() && !check_readable(opt.ini, &err)) {
    std::fprintf(stderr, "keypad-demo: --ini: %s: cannot read: %s\n", opt.ini.c_str(), err.c_str());
    return kExitUsage;
  }

  if (opt.live) {
    // The list is empty because a live run has no script and so no 'ini' lines.
    if (const std::string clash = overwrites_input(opt, {}); !clash.empty()) {
      std::fprintf(stderr, "keypad-demo: %s\n", printable(clash).c_str());
      return kExitUsage;
    }
    const int rc = run_live(opt, keymap);
    const int out = finish_output("keypad-demo", stdout);
    // The output is finished even after a failed session, but the session's own status wins; an
    // output error counts only if the session went well.
    return rc ? rc : out;
  }

  std::string text;
  // Stands for the script in error messages and in the header line.
  const std::string name = opt.script == "-" ? "<stdin>" : opt.script;
  if (!read_file(opt.script, &text, &err)) {
    std::fprintf(stderr, "keypad-demo: %s\n", printable(err).c_str());
    return kExitUsage;
  }
  ScriptEnv env;
  // The script may name keys by symbol, so the keymap has to be parsed before the script. Only a
  // pointer is stored; keymap lives to the end of main.
  env.keymap = &keymap;
  env.interval_us = opt.interval_us;
  // "demo/a.keys" gives "demo"; a script from standard input has no directory, so the base is
  // empty.
  env.base_dir = opt.script == "-" ? "" : dir_of(opt.script);
  env.check_file = check_readable;
  Script script;
  if (!parse_script(text, name, env, &script, &err)) {
    std::fprintf(stderr, "%s\n", printable(err).c_str());
    return kExitUsage;
  }

  {
    // The files named by 'ini' lines are known only after parsing, which is why a script run makes
    // this check later than a live one. Actions with an empty path name no file and are left out.
    std::vector<std::string> script_inis;
    for (const Action& a : script.actions)
      if (a.op == Op::Ini && !a.path.empty()) script_inis.push_back(a.path);
    if (const std::string clash = overwrites_input(opt, script_inis); !clash.empty()) {
      std::fprintf(stderr, "keypad-demo: %s\n", printable(clash).c_str());
      return kExitUsage;
    }
  }

  Session session(opt, keymap, stdout);
  // Stepped is the pace of the virtual clock, which makes the output of a script the same at every
  // run. From here failures to load use the runtime status, not the usage one.
  if (!session.load(keypad_host::Pace::Stepped, &err)) {
    std::fprintf(stderr, "keypad-demo: cannot load the module: %s\n", err.c_str());
    return kExitRuntime;
  }
  if (!opt.svg.empty()) {
    // The picture is of the multi-function key: a run that never turns it
    // on is refused before it runs.
    std::vector<std::string> inis{opt.ini};
    for (const Action& a : script.actions)
      if (a.op == Op::Ini) inis.push_back(a.path);
    // Asked once the module is loaded. The list starts with --ini, possibly empty, and then has
    // the path of each 'ini' line in script order.
    if (!session.mfk_on_with(inis)) {
      std::fprintf(stderr,
                   "keypad-demo: --svg: the multi-function key is off in this run: neither --ini nor an 'ini' line of "
                   "the script names a configuration file that turns it on\n");
      return kExitUsage;
    }
  }
  // The header lines start with '#', which sets them apart from the event lines, and --quiet
  // leaves them out.
  if (!opt.quiet) {
    std::printf("# keypad-demo %s: %s\n", KEYPAD_VERSION, name.c_str());
    std::printf("# keymap %s (%d keys), configuration file %s\n", opt.keymap.c_str(), keymap.size(),
                opt.ini.empty() ? "none (unless the script names one)" : opt.ini.c_str());
    // The '#' and eleven places head the time, six more the cycle, in the order of the 'TIME CYCLE
    // WHAT' lines.
    std::printf("#%11s %6s  %s\n", "time", "cycle", "what");
  }
  // Has no value until run() fails and sets it; it is read only in that case.
  int code;
  if (!session.run(script, &err, &code)) {
    // Events still in the buffer go out before the message on stderr, so that the error follows
    // the output that led to it when both go to the same place.
    flush_output(stdout);
    std::fprintf(stderr, "keypad-demo: %s\n", err.c_str());
    return code;
  }
  session.summary();
  // The last flush decides the status: a run that went well still ends with an error if its output
  // could not be written.
  return finish_output("keypad-demo", stdout);
}
