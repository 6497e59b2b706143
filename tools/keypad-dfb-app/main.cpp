// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad-dfb-app: a DirectFB application that shows what it receives from the
// keypad through a real DirectFB (Debian's 1.7.7) and the bridge input driver.
//
//   keypad-dfb-app [OPTIONS] [SCRIPT] [--dfb:OPTION ...]
//
// It sets the bridge's settings, initialises DirectFB (dummy system unless
// told otherwise), prints the input devices as DirectFB registered them and
// every event its input event buffer receives, field by field.  A key script
// (keypad-demo's format) feeds the SAR keypad stand-in and steps the module's
// polling loop one cycle at a time through the bridge, so the output is the
// same at every run but for the core's time stamps.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <linux/fb.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <directfb.h>
#include <directfb_version.h>

#include "dfb_config.h"
#include "event_text.h"
#include "ini_explain.h"
#include "keymap.h"
#include "keynames.h"
#include "keypad_runtime.h"
#include "kyvorkeypad.h"
#include "kyvorkeypad_bridge_test.h"
#include "private_module_dir.h"
#include "script.h"
#include "textutil.h"

#ifndef KEYPAD_DFB_EXAMPLES_DIR
#define KEYPAD_DFB_EXAMPLES_DIR "examples"
#endif
#ifndef KEYPAD_DFB_MODULE
#define KEYPAD_DFB_MODULE "libdirectfb_kyvorkeypad.so"
#endif
#ifndef KEYPAD_DFB_DEVHOST
#define KEYPAD_DFB_DEVHOST "libkyvorkeypad_devhost.so"
#endif
#ifndef KEYPAD_DFB_BRIDGE
#define KEYPAD_DFB_BRIDGE "libdirectfb_kyvorkeypad_bridge.so"
#endif
#ifndef KEYPAD_DFB_STOCK_MODULES
#define KEYPAD_DFB_STOCK_MODULES "/usr/lib/directfb-1.7-7"
#endif
#define KEYPAD_VERSION "0.69"

namespace {

using namespace keypad_demo;

enum : int { kExitOk = 0, kExitUsage = 2, kExitRuntime = 3 };

const char kUsage[] =
    "usage: keypad-dfb-app [OPTIONS] [SCRIPT] [--dfb:OPTION ...]\n"
    "\n"
    "A DirectFB application on Debian's DirectFB 1.7: the keypad module runs in\n"
    "the bridge input driver (libdirectfb_kyvorkeypad_bridge.so), and this program\n"
    "prints the input devices as DirectFB registered them and every event its\n"
    "input event buffer (CreateInputEventBuffer(DICAPS_KEYS)) receives, field by\n"
    "field.  SCRIPT (keypad-demo's key script format; default: the default\n"
    "example) feeds the SAR keypad stand-in and steps the polling loop one cycle\n"
    "at a time; '-' reads standard input.\n"
    "\n"
    "options:\n"
    "  -k, --keymap FILE   key-symbol callback (default: examples/default.keymap)\n"
    "  -i, --ini FILE      the module's /config/keypadCode.ini (default: an empty\n"
    "                      file, the multi-function key is off)\n"
    "  -m, --module PATH   the module (default: the built one; $KEYPAD_MODULE)\n"
    "      --bridge PATH   the bridge input driver (default: the built one)\n"
    "      --module-dir DIR  DirectFB's module directory, used as it is (default: a\n"
    "                      private one made for the run on tmpfs, with the stock\n"
    "                      systems/, wm/ and interfaces/, an empty gfxdrivers/ and\n"
    "                      the bridge alone in inputdrivers/; in $KEYPAD_DFB_RUN_DIR\n"
    "                      where set)\n"
    "      --interval T    interval until the script sets one: microseconds, or a\n"
    "                      number with us, ms or s (default 10ms)\n"
    "      --suspend       pause and resume through IDirectFB::Suspend()/Resume()\n"
    "                      instead of the bridge's device control request\n"
    "      --fault WHAT    calloc | thread: the host fails the open's allocation or\n"
    "                      its thread start\n"
    "      --no-time       print 'time -' instead of the core's time stamps\n"
    "      --latency N     no script: N keys of VOLUME_UP in real time (with --ini,\n"
    "                      the multi-function key on); print the median and p99\n"
    "                      from the keypad read to GetEvent, press and release\n"
    "      --desktop-long  the module reads its configuration file as this desktop's\n"
    "                      long makes it (default: as on the device, 32-bit long;\n"
    "                      a '#' line says where the two differ)\n"
    "  -h, --help          this text\n"
    "      --version       the version, and the module, bridge and examples it uses\n"
    "  --dfb:OPTION        DirectFB's own options (default system: dummy; systems\n"
    "                      that cannot run here are refused before DirectFBCreate)\n"
    "\n"
    "SIGINT (Ctrl-C), SIGTERM and SIGHUP stop the run between two cycles: DirectFB\n"
    "is released as at the end of a script, the summary printed.\n"
    "\n"
    "Exit status: 0 done; 2 bad command line, script or keymap (file:line: what),\n"
    "or a standard output that cannot be written;\n"
    "3 DirectFB, the bridge or the module failed, or the DirectFB system cannot\n"
    "run here; 128+N stopped by signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP).\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "keypad-dfb-app: %s\nTry 'keypad-dfb-app --help'.\n", what.c_str());
  return kExitUsage;
}

std::string dir_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// ---- the private module directory ----

using kyvorkeypad_bridge_support::remove_tree;

// The private module directories are named keypad-dfb-PID-XXXXXX and hold a
// file "lock" that their run keeps locked (flock) while it lives.  One whose
// lock can be taken was left by a run that died (killed, crashed): it is
// removed at the next start.  One without its lock yet is a run's that is
// still being made, unless its process is gone.  Only this user's.
void sweep_stale_dirs(const std::string& base) {
  DIR* d = opendir(base.c_str());
  if (!d) return;
  const std::string prefix = "keypad-dfb-";
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const char* p = name.c_str() + prefix.size();
    char* end = nullptr;
    const long pid = std::strtol(p, &end, 10);
    if (end == p || *end != '-' || pid <= 0) continue;
    const std::string path = base + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    const int fd = open((path + "/lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      // Held while the directory goes, so that no second sweep races this one.
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) remove_tree(path);
      close(fd);
    } else if (errno == ENOENT && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      remove_tree(path);
    }
  }
  closedir(d);
}

// The run's module directory: made for it (own), or --module-dir as it is.
struct ModuleDir {
  std::string path;
  bool own = false;
  kyvorkeypad_bridge_support::PrivateModuleDir made;
  bool make(const std::string& stock, const std::string& bridge, std::string* err) {
    // $KEYPAD_DFB_RUN_DIR, else /dev/shm, else $TMPDIR: where the run's
    // directory goes, and where the directories of dead runs are swept.
    const char* chosen = std::getenv("KEYPAD_DFB_RUN_DIR");
    kyvorkeypad_bridge_support::ModuleDirPlace place;
    place.base = chosen && *chosen ? chosen : "";
    place.prefix = "keypad-dfb-" + std::to_string(getpid()) + "-";
    place.link_name = "libdirectfb_kyvorkeypad_bridge.so";
    sweep_stale_dirs(place.base.empty() ? kyvorkeypad_bridge_support::PrivateModuleDir::default_base() : place.base);
    own = made.make(stock, {bridge}, err, place);
    path = made.path();
    return own;
  }
};

// ---- stopping ----

// SIGINT, SIGTERM and SIGHUP only ask the run to stop; it stops between two
// cycles and releases DirectFB as at the end of a script.  DirectFB is told
// not to catch them (its own handler would tear the core down under the
// running application and raise the signal again).
volatile std::sig_atomic_t g_stop = 0;

void on_stop_signal(int signo) { g_stop = signo; }

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void catch_stop_signals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : kStopSignals) sigaction(s, &sa, nullptr);
}

// Blocked while DirectFB starts its threads, so that they inherit the block
// and the signal comes to this thread's handler.
void block_stop_signals(bool block) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

std::string signal_name(int signo) {
  switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signo);
  }
}

// ---- the DirectFB system ----

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// DirectFB 1.7.7 leaves its Fusion dispatch thread running on a freed world
// when DirectFBCreate fails in its system (it segfaults moments later), so a
// system that cannot start here is refused before DirectFBCreate: one whose
// module is not in the module directory, fbdev without its framebuffer
// device, devmem without video-phys and video-length.  "" when it may run.
std::string system_refusal(const std::string& module_dir) {
  const std::string sys = keypad_dfb_system();
  const std::string name = lower(sys);
  const std::string dir = module_dir + "/systems";
  std::vector<std::string> have;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string f = e->d_name;
      const std::string pre = "libdirectfb_", suf = ".so";
      if (f.size() > pre.size() + suf.size() && f.compare(0, pre.size(), pre) == 0 &&
          f.compare(f.size() - suf.size(), suf.size(), suf) == 0)
        have.push_back(f.substr(pre.size(), f.size() - pre.size() - suf.size()));
    }
    closedir(d);
  }
  std::sort(have.begin(), have.end());
  if (std::find(have.begin(), have.end(), name) == have.end()) {
    std::string list;
    for (const auto& h : have) list += (list.empty() ? "" : ", ") + h;
    return "DirectFB system '" + sys + "': no such system module in " + dir + " (there: " +
           (list.empty() ? std::string("none") : list) + "); the default, dummy, runs anywhere";
  }
  if (name == "fbdev") {
    std::string dev = keypad_dfb_fb_device();
    if (dev.empty()) {
      const char* fb = std::getenv("FRAMEBUFFER");
      dev = fb && *fb ? fb : "/dev/fb0";
    }
    // A framebuffer device: a character device that answers for its
    // screen (anything else, /dev/null, passes the open and crashes 1.7.7).
    const int fd = open(dev.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
      return "DirectFB system 'fbdev': " + printable(dev) + ": " + std::strerror(errno) +
             " (--dfb:fbdev=DEVICE names another); the default, dummy, runs anywhere";
    struct stat st;
    struct fb_fix_screeninfo fix;
    const bool fb = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0;
    close(fd);
    if (!fb)
      return "DirectFB system 'fbdev': " + printable(dev) +
             ": not a framebuffer device (--dfb:fbdev=DEVICE names another); the default, dummy, runs anywhere";
  }
  if (name == "devmem" && !keypad_dfb_video_memory_given())
    return "DirectFB system 'devmem' needs --dfb:video-phys=ADDRESS and --dfb:video-length=BYTES; "
           "the default, dummy, runs anywhere";
  return "";
}

// ---- the configuration file's two readings ----

std::string record_words(const MultiFuncKeyInfo& r) {
  if (!r.bEnable) return "the multi-function key off";
  return "trigger " + hex_code(r.u8NorvikKeycode) + ", tap " + hex_code(r.u8OriKeycode) + ", a hold of " +
         format_duration(r.u32TimeBound) + " " + hex_code(r.u8ExtKeycode);
}

// The module reads its numbers with iniparser_getint(), whose result depends
// on the width of long for numbers beyond 32 bits.  By default the devhost
// answers as the device does (32-bit long); one line says so when this
// desktop's long would make another record of the file.
std::string long_reading_note(const std::string& ini, bool desktop_long) {
  std::string text, err;
  if (ini.empty() || !read_file(ini, &text, &err)) return "";
  const IniScan scan = scan_ini(text);
  const int here = static_cast<int>(sizeof(long) * 8);
  const MultiFuncKeyInfo device = explain_ini(scan, kDeviceLongBits).record;
  const MultiFuncKeyInfo desktop = explain_ini(scan, here).record;
  if (format_record(device) == format_record(desktop)) return "";  // every field, whole
  const std::string file = printable(ini), bits = std::to_string(here) + "-bit long";
  if (desktop_long)
    return "# desktop reading (" + bits + ", --desktop-long): " + file + " loads " + record_words(desktop) +
           "; the device (32-bit long) loads " + record_words(device) + " (keypad-ini " + file + " explains)";
  return "# device reading (32-bit long): " + file + " loads " + record_words(device) + "; this desktop's " + bits +
         " would load " + record_words(desktop) + " (--desktop-long runs with that; keypad-ini " + file +
         " explains)";
}

// ---- the run ----

// The exit status of a run that got to its end: standard output that could
// not be written (a full disk, a closed pipe, a closed descriptor) makes a
// run that was otherwise done 2.
int end_of_run(int rc) {
  const int out = finish_output("keypad-dfb-app", stdout);
  return rc ? rc : out;
}

struct Options {
  std::string keymap, ini, module, bridge, module_dir, script, fault;
  uint32_t interval_us = KEYPAD_DEFAULT_INTERVAL_US;
  bool suspend = false;
  bool with_time = true;
  bool desktop_long = false;
  unsigned latency = 0;
};

// DirectFB's side of a script run (ScriptHost): the module in the bridge,
// stepped through its feed, every event its input event buffer receives.
class App : private ScriptHost {
 public:
  explicit App(const Options& o) : opt_(o) {}
  ~App() { release(); }

  bool create(std::string* err);
  void print_devices();
  bool run(const Script& script, size_t first, std::string* err);
  void release();
  bool measure(unsigned keys, int key, std::string* err);

  const KyvorkeypadBridgeFeed* feed() const { return feed_; }
  bool use_keymap = true;
  uint32_t interval_us = KEYPAD_DEFAULT_INTERVAL_US;
  // The host configuration's settings, which every open takes.
  bool config_keymap = true;
  uint32_t config_interval_us = KEYPAD_DEFAULT_INTERVAL_US;
  // The signal that stopped the run (0: none).
  int stopped_by() const { return stopped_by_; }

 private:
  bool read_events(uint64_t n, std::string* err);
  bool wait_event();
  void print(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    flush_output(stdout);
  }
  int ioctl(uint32_t request, int32_t arg);
  // The script's steps (ScriptHost).
  Step open(const Action& a, const std::string& head, std::string* error) override;
  Step close(const Action& a, const std::string& head) override;
  Step set_conf(const Action& a, const std::string& head) override;
  Step ini(const Action& a, const std::string& head) override;
  Step cycles(const Action& a, const std::string& head, std::string* error) override;
  Step ioctl(const Action& a, const std::string& head) override;
  Step clock(const Action& a, const std::string& head) override;
  void echo(const std::string& line) override;
  bool stop_before(const Action& a) override;
  void suspend_resume(const Action& a);
  bool stop_requested(const std::string& where);
  uint64_t total_cycles();
  KyvorkeypadBridgeFullState state() const { return kyvorkeypad_bridge_full_state(bridge_, test_); }

  const Options& opt_;
  IDirectFB* dfb_ = nullptr;
  IDirectFBEventBuffer* events_ = nullptr;
  void* bridge_handle_ = nullptr;
  const KyvorkeypadBridge* bridge_ = nullptr;
  const KyvorkeypadBridgeTest* test_ = nullptr;  // the test build's table: feed, pace, faults
  const KyvorkeypadBridgeFeed* feed_ = nullptr;  // the loaded module's feed and pace
  uint64_t presses_ = 0, releases_ = 0, others_ = 0;
  bool no_thread_said_ = false;
  int stopped_by_ = 0;
  // Cycles of the device's opens that the core has closed (a Suspend
  // closes it, a Resume opens it again with its count from 0).
  uint64_t closed_cycles_ = 0;
  unsigned counted_opens_ = 0;
};

bool App::stop_requested(const std::string& where) {
  if (!g_stop) return false;
  stopped_by_ = g_stop;
  print("stopped by " + signal_name(stopped_by_) + " " + where);
  return true;
}

uint64_t App::total_cycles() {
  KyvorkeypadBridgeFullState st = state();
  const uint64_t current = st.cycles ? st.cycles - 1 : 0;
  if (!st.open && st.opens > counted_opens_) {
    closed_cycles_ += current;
    counted_opens_ = st.opens;
  }
  return closed_cycles_ + (st.open ? current : 0);
}

bool App::create(std::string* err) {
  flush_output(stdout);
  DFBResult r = DirectFBCreate(&dfb_);
  flush_output(stdout);
  if (r != DFB_OK) {
    *err = std::string("DirectFBCreate: ") + DirectFBErrorString(r);
    return false;
  }
  // DirectFB loaded the bridge from its inputdrivers directory; this handle
  // reaches its table and keeps it loaded until the end of the run.
  bridge_handle_ = dlopen("libdirectfb_kyvorkeypad_bridge.so", RTLD_NOW | RTLD_NOLOAD);
  if (bridge_handle_) {
    auto get = reinterpret_cast<const KyvorkeypadBridge* (*)()>(dlsym(bridge_handle_, "kyvorkeypad_bridge"));
    if (get) bridge_ = get();
    auto get_test =
        reinterpret_cast<const KyvorkeypadBridgeTest* (*)()>(dlsym(bridge_handle_, "kyvorkeypad_bridge_test"));
    if (get_test) test_ = get_test();
  }
  if (!bridge_ || bridge_->version != KYVORKEYPAD_BRIDGE_VERSION || !test_ ||
      test_->version != KYVORKEYPAD_BRIDGE_TEST_VERSION) {
    *err = "DirectFB has no keypad device from the bridge input driver (" + opt_.module_dir +
           "/inputdrivers/libdirectfb_kyvorkeypad_bridge.so): DirectFB's messages above say why";
    return false;
  }
  KyvorkeypadBridgeFullState st = state();
  feed_ = test_->feed();
  if (!st.loaded || !feed_) {
    *err = "the bridge could not load the keypad module (DirectFB's message above says why)";
    return false;
  }
  print("open -> " + result_text(st.last_open_result) +
        (st.open ? (st.threads_running ? ": polling thread runs" : ": no polling thread") : ": no device"));
  // Global: no event reached a buffer that is not global under the dummy
  // system (no window to focus).  Its events carry DIEF_GLOBAL.
  r = dfb_->CreateInputEventBuffer(dfb_, DICAPS_KEYS, DFB_TRUE, &events_);
  if (r != DFB_OK) {
    *err = std::string("CreateInputEventBuffer: ") + DirectFBErrorString(r);
    return false;
  }
  return true;
}

struct DeviceList {
  std::vector<std::string> lines;
  std::vector<std::pair<DFBInputDeviceID, DFBInputDeviceDescription>> devices;
};

DFBEnumerationResult device_cb(DFBInputDeviceID id, DFBInputDeviceDescription desc, void* ctx) {
  auto* l = static_cast<DeviceList*>(ctx);
  l->lines.push_back(keypad_dfb::device_text(id, desc));
  l->devices.push_back({id, desc});
  return DFENUM_OK;
}

// Each device, and the keymap the core keeps for it (what it read through
// the driver's GetKeymapEntry at init): the codes that have a symbol.
void App::print_devices() {
  DeviceList l;
  dfb_->EnumInputDevices(dfb_, device_cb, &l);
  if (l.lines.empty()) print("no input device");
  for (size_t i = 0; i < l.lines.size(); i++) {
    print(l.lines[i]);
    IDirectFBInputDevice* dev = nullptr;
    if (dfb_->GetInputDevice(dfb_, l.devices[i].first, &dev) != DFB_OK) continue;
    const DFBInputDeviceDescription& d = l.devices[i].second;
    std::string km;
    int n = 0;
    for (int code = d.min_keycode; code >= 0 && code <= d.max_keycode; code++) {
      DFBInputDeviceKeymapEntry e;
      if (dev->GetKeymapEntry(dev, code, &e) != DFB_OK || e.symbols[DIKSI_BASE] == DIKS_NULL) continue;
      char c[16];
      std::snprintf(c, sizeof c, "0x%02X", static_cast<unsigned>(code));
      km += std::string(n++ ? ", " : " ") + c + " " + keypad_demo::key_symbol_label(e.symbols[DIKSI_BASE]);
    }
    dev->Release(dev);
    KyvorkeypadBridgeFullState st = state();
    print("keymap (the core read " + std::to_string(st.keymap_queries) + " entries, codes " +
          std::to_string(st.keymap_min) + ".." + std::to_string(st.keymap_max) + "): " + std::to_string(n) +
          " keys" + (n ? ":" + km : std::string()));
  }
}

// Waits up to 10 s for the next event.  HasEvent in a loop rather than
// WaitForEventWithTimeout: on armhf (under qemu-user) DirectFB 1.7.7's timed
// wait lets the core's dispatch thread append to the buffer's event list
// unprotected now and then, and the list breaks (a crash in the buffer's
// reaction, about one run in thirty on a loaded machine); the untimed loop
// never did in hundreds of runs.
bool App::wait_event() {
  for (int i = 0; i < 100000; i++) {
    if (events_->HasEvent(events_) == DFB_OK) return true;
    usleep(100);
  }
  return false;
}

bool App::read_events(uint64_t n, std::string* err) {
  KyvorkeypadBridgeFullState st = state();
  for (uint64_t i = 0; i < n; i++) {
    // The bound only turns a lost event into an error instead of a hang.
    if (!wait_event()) {
      *err = "an event the module dispatched did not arrive within 10 s";
      return false;
    }
    DFBEvent e;
    if (events_->GetEvent(events_, &e) != DFB_OK) {
      *err = "GetEvent failed";
      return false;
    }
    if (e.clazz != DFEC_INPUT) {
      print("event of class " + std::to_string(e.clazz));
      continue;
    }
    if (e.input.type == DIET_KEYPRESS) presses_++;
    else if (e.input.type == DIET_KEYRELEASE) releases_++;
    else others_++;
    char cyc[24];
    std::snprintf(cyc, sizeof cyc, "%6" PRIu64 "  ", st.cycles ? st.cycles - 1 : 0);
    print(cyc + keypad_dfb::event_text(e.input, opt_.with_time));
  }
  return true;
}

// --suspend: the pause and the resume are IDirectFB::Suspend() and Resume().
// The core closes the device after the Suspend and opens it again before the
// Resume; that open takes the host configuration's settings, so what the
// script set since (driver_set_keypad_conf) is set again, as an application
// must, and the script's cycle counts stay true.
void App::suspend_resume(const Action& a) {
  const bool resume = a.arg != 0;
  const char* call = resume ? "Resume" : "Suspend";
  const std::string text = a.text.rfind(resume ? "resume" : "pause", 0) == 0
                               ? std::string(resume ? "resume" : "pause") + ": IDirectFB::" + call + "()"
                               : a.text + ": IDirectFB::" + call + "()";
  print("> " + (a.line ? std::to_string(a.line) + ": " : std::string()) + text);
  total_cycles();  // the open the core may close now has its count taken first
  KyvorkeypadBridgeFullState before = state();
  const DFBResult r = resume ? dfb_->Resume(dfb_) : dfb_->Suspend(dfb_);
  flush_output(stdout);
  KyvorkeypadBridgeFullState st = state();
  total_cycles();
  const int module = resume ? st.last_resume : st.last_suspend;
  print(std::string("   IDirectFB::") + call + " -> " + DirectFBErrorString(r) + "; the driver's " + call +
        " called " + std::to_string(resume ? st.resumes : st.suspends) + " time(s), the module answered " +
        (module < 0 ? std::string("nothing") : result_text(module)) + "; then the device is " +
        (st.open ? "open" : "closed") + " (" + std::to_string(st.opens) + " opens, " + std::to_string(st.closes) +
        " closes)");
  no_thread_said_ = false;
  if (st.open && st.opens > before.opens && (use_keymap != config_keymap || interval_us != config_interval_us)) {
    bridge_->set_conf(use_keymap, interval_us);
    print("   the reopen took the host configuration's " + std::string(config_keymap ? "keymap" : "no callback") +
          " and " + std::to_string(config_interval_us) + " us: driver_set_keypad_conf(" +
          (use_keymap ? "keymap" : "none") + ", " + std::to_string(interval_us) + " us) again, as the script set them");
  }
}

int App::ioctl(uint32_t request, int32_t arg) {
  int result = -1;
  if (bridge_->ioctl(request, arg, &result) != 0) return -1;
  return result;
}

bool App::run(const Script& script, size_t first, std::string* err) { return run_script(script, first, *this, err); }

bool App::stop_before(const Action& a) {
  return stop_requested("before line " + std::to_string(a.line) + ": the rest of the script is not run");
}

Step App::open(const Action& a, const std::string&, std::string* error) {
  *error = "line " + std::to_string(a.line) + ": a second open: DirectFB opens its input devices once, at DirectFBCreate";
  return Step::Fail;
}

Step App::close(const Action& a, const std::string& head) {
  if (!a.text.empty()) print(head);
  return Step::End;
}

void App::echo(const std::string& line) { print(line); }

Step App::set_conf(const Action& a, const std::string& head) {
  print(head + " (driver_set_keypad_conf)");
  if (a.op == Op::Interval) interval_us = a.interval_us;
  else use_keymap = a.use_keymap;
  bridge_->set_conf(use_keymap, interval_us);
  return Step::Next;
}

Step App::ini(const Action&, const std::string& head) {
  print(head + " (read at the next open: none through DirectFB)");
  return Step::Next;
}

Step App::clock(const Action& a, const std::string& head) {
  if (!a.text.empty()) print(head);
  feed_->advance_clock(a.delta_us);
  return Step::Next;
}

Step App::ioctl(const Action& a, const std::string& head) {
  if (opt_.suspend && a.request == KEYPAD_IOC_SET_ACTIVE && (a.arg == 0 || a.arg == 1)) {
    suspend_resume(a);
    return Step::Next;
  }
  const int r = ioctl(a.request, a.arg);
  print(head + " -> " + (r < 0 ? std::string("no device") : result_text(r)));
  return Step::Next;
}

Step App::cycles(const Action& a, const std::string& head, std::string* error) {
  if (!a.text.empty()) print(head);
  KyvorkeypadBridgeFullState st = state();
  if (st.threads_running == 0) {
    if (!no_thread_said_) print("no polling thread: the keypad is not read");
    no_thread_said_ = true;
    return Step::Next;
  }
  feed_->set_idle(a.result, a.key, a.repeat);
  for (uint64_t c = 0; c < a.count; c++) {
    st = state();
    if (stop_requested("at line " + std::to_string(a.line) + ", after cycle " +
                       std::to_string(st.cycles ? st.cycles - 1 : 0) + " (" + std::to_string(c) + " of " +
                       std::to_string(a.count) + " here): the rest of the script is not run")) {
      feed_->set_idle(0, -1, -1);
      return Step::End;
    }
    const uint64_t before = st.events;
    const uint64_t cycle = st.cycles;  // the cycle about to run (counted from the open)
    if (feed_->step(1, 10000) != 0) {
      st = state();
      const std::string which = "cycle " + std::to_string(cycle) + " (line " + std::to_string(a.line) + ")";
      *error = !st.open                  ? "DirectFB closed the device during " + which
               : st.threads_running == 0 ? "the polling thread ended during " + which
                                         : "the polling thread did not come back from " + which + " within 10 s";
      return Step::Fail;
    }
    st = state();
    if (!read_events(st.events - before, error)) return Step::Fail;
  }
  feed_->set_idle(0, -1, -1);
  return Step::Next;
}

uint64_t mono_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Real pace: each key is queued for the next keypad read; the time from that
// read (taken in the module's namespace as it returns) to GetEvent returning
// the press, and the release, in this thread.
bool App::measure(unsigned keys, int key, std::string* err) {
  std::vector<double> press, release;
  KyvorkeypadBridgeRead reads[16];
  feed_->take_reads(reads, 16);
  unsigned done = 0;
  for (unsigned i = 0; i < keys; i++) {
    if (stop_requested("after " + std::to_string(i) + " of " + std::to_string(keys) + " keys")) break;
    feed_->push(1, key, 0);
    uint64_t got[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
      if (events_->WaitForEventWithTimeout(events_, 10, 0) != DFB_OK) {
        *err = "key " + std::to_string(i + 1) + ": no event within 10 s";
        return false;
      }
      DFBEvent e;
      events_->GetEvent(events_, &e);
      got[k] = mono_ns();
      if (e.clazz != DFEC_INPUT || e.input.type != (k ? DIET_KEYRELEASE : DIET_KEYPRESS)) {
        *err = "key " + std::to_string(i + 1) + ": an event out of order";
        return false;
      }
      (k ? releases_ : presses_)++;
    }
    const size_t n = feed_->take_reads(reads, 16);
    if (n != 1) {
      *err = "key " + std::to_string(i + 1) + ": " + std::to_string(n) + " key reads for one key";
      return false;
    }
    press.push_back(static_cast<double>(got[0] - reads[0].read_ns) / 1000.0);
    release.push_back(static_cast<double>(got[1] - reads[0].read_ns) / 1000.0);
    done++;
  }
  if (!done) return true;
  auto stat = [](std::vector<double> v, double* median, double* p99) {
    std::sort(v.begin(), v.end());
    *median = v[v.size() / 2];
    *p99 = v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * 0.99))];
  };
  double pm, pp, rm, rp;
  stat(press, &pm, &pp);
  stat(release, &rm, &rp);
  const char* mfk = opt_.ini.empty() ? "multi-function key off" : "multi-function key on";
  std::printf("latency press   median %.2f us p99 %.2f us (%u keys, %s)\n", pm, pp, done, mfk);
  std::printf("latency release median %.2f us p99 %.2f us (%u keys, %s)\n", rm, rp, done, mfk);
  flush_output(stdout);
  return true;
}

void App::release() {
  if (!dfb_) return;
  if (events_) {
    if (events_->HasEvent(events_) == DFB_OK) print("unexpected: events left in the buffer");
    events_->Release(events_);
    events_ = nullptr;
  }
  dfb_->Release(dfb_);
  dfb_ = nullptr;
  flush_output(stdout);
  if (bridge_) {
    KyvorkeypadBridgeFullState st = state();
    print("close: DirectFB closed the device (" + std::to_string(st.closes) + " of " + std::to_string(st.opens) +
          " open(s)), polling threads running: " + std::to_string(st.threads_running));
    char buf[160];
    std::snprintf(buf, sizeof buf, "# %" PRIu64 " cycles, %" PRIu64 " presses, %" PRIu64 " releases",
                  total_cycles(), presses_, releases_);
    print(buf + (others_ ? ", " + std::to_string(others_) + " other events" : std::string()));
  }
  if (bridge_handle_) dlclose(bridge_handle_);
  bridge_handle_ = nullptr;
  bridge_ = nullptr;
  feed_ = nullptr;
}

}  // namespace

KEYPAD_GUARD_STDIO_AT_START();

int main(int argc, char** argv) {
  // A buffer that holds the longest text printed between two flushes, so
  // that a write that fails does so in a flush, which keeps its reason.
  static char out_buffer[1 << 16];
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  // DirectFB's own options (--dfb:...) first; DirectFBInit takes them out.
  // A system chosen there (or in $DFBARGS) is kept; the default is dummy.
  bool system_given = false, quiet_given = false;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--dfb:", 6) == 0) {
      if (std::strstr(argv[i], "system=")) system_given = true;
      if (std::strstr(argv[i], "quiet")) quiet_given = true;
    }
  if (const char* env = std::getenv("DFBARGS"); env && std::strstr(env, "system=")) system_given = true;
  if (const char* env = std::getenv("DFBARGS"); env && std::strstr(env, "quiet")) quiet_given = true;
  DFBResult r = DirectFBInit(&argc, &argv);
  if (r != DFB_OK) {
    std::fprintf(stderr, "keypad-dfb-app: DirectFBInit: %s\n", DirectFBErrorString(r));
    return kExitRuntime;
  }
  bool dir_given = false;

  Options opt;
  bool script_given = false;
  keypad_demo::ArgReader args(argc, argv,
                             {{"help", 'h', false},     {"version", 0, false},    {"desktop-long", 0, false},
                              {"keymap", 'k', true},    {"ini", 'i', true},       {"module", 'm', true},
                              {"bridge", 0, true},      {"module-dir", 0, true},  {"fault", 0, true},
                              {"interval", 0, true},    {"latency", 0, true},     {"suspend", 0, false},
                              {"no-time", 0, false}});
  while (args.next()) {
    const std::string a = args.arg();
    std::string v;
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return finish_output("keypad-dfb-app", stdout);
    } else if (a == "--version") {
      const char* m = std::getenv("KEYPAD_MODULE");
      const char* ex = std::getenv("KEYPAD_DEMO_EXAMPLES");
      std::printf("keypad-dfb-app %s\nmodule %s\nbridge %s\nexamples %s\nDirectFB %d.%d.%d, modules %s\n",
                  KEYPAD_VERSION, m && *m ? m : KEYPAD_DFB_MODULE, KEYPAD_DFB_BRIDGE,
                  ex && *ex ? ex : KEYPAD_DFB_EXAMPLES_DIR, DIRECTFB_MAJOR_VERSION, DIRECTFB_MINOR_VERSION,
                  DIRECTFB_MICRO_VERSION, KEYPAD_DFB_STOCK_MODULES);
      return finish_output("keypad-dfb-app", stdout);
    } else if (a == "--desktop-long") {
      opt.desktop_long = true;
    } else if (a == "--keymap") {
      if (!args.take(&opt.keymap)) return usage_error(a + " needs a file");
    } else if (a == "--ini") {
      if (!args.take(&opt.ini)) return usage_error(a + " needs a file");
    } else if (a == "--module") {
      if (!args.take(&opt.module)) return usage_error(a + " needs a path");
    } else if (a == "--bridge") {
      if (!args.take(&opt.bridge)) return usage_error(a + " needs a path");
    } else if (a == "--module-dir") {
      if (!args.take(&opt.module_dir)) return usage_error(a + " needs a directory");
      dir_given = true;
    } else if (a == "--fault") {
      if (!args.take(&opt.fault)) return usage_error(a + " needs calloc or thread");
      if (opt.fault != "calloc" && opt.fault != "thread")
        return usage_error("--fault: unknown fault '" + opt.fault + "' (calloc or thread)");
    } else if (a == "--interval") {
      if (!args.take(&v)) return usage_error(a + " needs a duration");
      char why[256];
      if (keypad_parse_interval(v.c_str(), &opt.interval_us, why, sizeof why) != 0)
        return usage_error(a + ": " + why);
    } else if (a == "--latency") {
      if (!args.take(&v)) return usage_error(a + " needs a number of keys");
      long long n;
      if (!parse_integer(v, 1, 100000, &n)) return usage_error(a + ": a number of keys, 1..100000");
      opt.latency = static_cast<unsigned>(n);
    } else if (a == "--suspend") {
      opt.suspend = true;
    } else if (a == "--no-time") {
      opt.with_time = false;
    } else if (const std::string error = args.operand(&opt.script, &script_given); !error.empty()) {
      return usage_error(error);
    }
  }
  if (!args.error().empty()) return usage_error(args.error());
  if (opt.latency && script_given) return usage_error("--latency runs its own keys: give no script");

  const char* ex = std::getenv("KEYPAD_DEMO_EXAMPLES");
  const std::string examples = ex && *ex ? ex : KEYPAD_DFB_EXAMPLES_DIR;
  if (opt.keymap.empty()) opt.keymap = examples + "/default.keymap";
  if (!script_given) opt.script = examples + "/default.keys";
  if (opt.module.empty()) {
    const char* m = std::getenv("KEYPAD_MODULE");
    opt.module = m && *m ? m : KEYPAD_DFB_MODULE;
  }
  if (opt.bridge.empty()) opt.bridge = KEYPAD_DFB_BRIDGE;

  std::string err;
  if (opt.keymap == "-" && !opt.latency && opt.script == "-")
    return usage_error("standard input ('-') is read once: the keymap and the script cannot both be it");
  // The libraries about to be loaded: regular files (a FIFO or a terminal
  // would hold DirectFBCreate for ever), and not one for the other.
  for (const auto& [what, path] : {std::pair<const char*, const std::string&>{"the module", opt.module},
                                   std::pair<const char*, const std::string&>{"the bridge", opt.bridge}})
    if (!check_loadable(path, &err)) {
      std::fprintf(stderr, "keypad-dfb-app: cannot load %s: %s: %s\n", what, printable(path).c_str(), err.c_str());
      return kExitRuntime;
    }
  if (file_identity(opt.module).exists && file_identity(opt.module) == file_identity(opt.bridge)) {
    std::fprintf(stderr, "keypad-dfb-app: --bridge %s is the module: the bridge is the DirectFB 1.7 input driver "
                 "that loads it\n", printable(opt.bridge).c_str());
    return kExitUsage;
  }
  Keymap keymap;
  std::string keymap_text;
  if (!read_file(opt.keymap, &keymap_text, &err)) {
    std::fprintf(stderr, "keypad-dfb-app: %s\n", printable(err).c_str());
    return kExitUsage;
  }
  if (!parse_keymap(keymap_text, opt.keymap, &keymap, &err)) {
    std::fprintf(stderr, "%s\n", printable(err).c_str());
    return kExitUsage;
  }
  if (!opt.ini.empty() && !check_readable(opt.ini, &err)) {
    std::fprintf(stderr, "keypad-dfb-app: --ini: %s: cannot read: %s\n", printable(opt.ini).c_str(), err.c_str());
    return kExitUsage;
  }

  Script script;
  const std::string name = opt.script == "-" ? "<stdin>" : opt.script;
  if (!opt.latency) {
    std::string text;
    if (!read_file(opt.script, &text, &err)) {
      std::fprintf(stderr, "keypad-dfb-app: %s\n", printable(err).c_str());
      return kExitUsage;
    }
    ScriptEnv env;
    env.keymap = &keymap;
    env.interval_us = opt.interval_us;
    env.base_dir = opt.script == "-" ? "" : dir_of(opt.script);
    env.check_file = check_readable;
    if (!parse_script(text, name, env, &script, &err)) {
      std::fprintf(stderr, "%s\n", printable(err).c_str());
      return kExitUsage;
    }
  }

  // DirectFB opens its input devices once, at DirectFBCreate.
  {
    int opens = 0;
    for (const Action& a : script.actions)
      if (a.op == Op::Open && ++opens == 2) {
        std::fprintf(stderr, "%s:%d: a second open: DirectFB opens its input devices once, at DirectFBCreate "
                     "(keypad-demo runs this script)\n", name.c_str(), a.line);
        return kExitUsage;
      }
  }

  // What the script sets up before its open becomes the bridge's settings.
  size_t first = 0;
  bool use_keymap = true;
  uint32_t interval = opt.interval_us;
  std::string ini = opt.ini;
  int64_t clock_shift = 0;
  std::vector<std::string> pre;
  for (; first < script.actions.size(); first++) {
    const Action& a = script.actions[first];
    const std::string head = action_head(a);
    if (a.op == Op::Open) {
      if (a.device != 0) {
        std::fprintf(stderr, "%s:%d: DirectFB opens device 0 of the bridge only\n", name.c_str(), a.line);
        return kExitUsage;
      }
      if (!a.implicit) pre.push_back(head);
      first++;
      break;
    }
    if (a.op == Op::Interval) interval = a.interval_us, pre.push_back(head + " (host configuration, read at open)");
    else if (a.op == Op::Callback) use_keymap = a.use_keymap, pre.push_back(head + " (host configuration, read at open)");
    else if (a.op == Op::Ini) ini = a.path, pre.push_back(head);
    else if (a.op == Op::Clock) clock_shift += a.delta_us, pre.push_back(head);
    else if (a.op == Op::Echo) pre.push_back(echo_line(a));
  }

  catch_stop_signals();
  ModuleDir dir;
  if (dir_given) {
    dir.path = opt.module_dir;
  } else if (!dir.make(KEYPAD_DFB_STOCK_MODULES, opt.bridge, &err)) {
    std::fprintf(stderr, "keypad-dfb-app: cannot make a module directory: %s\n", err.c_str());
    return kExitRuntime;
  }
  opt.module_dir = dir.path;
  const std::string reading_note = long_reading_note(ini, opt.desktop_long);
  std::string empty_ini;
  if (ini.empty()) {
    empty_ini = (dir.own ? dir.path : std::string("/tmp")) + "/empty.ini";
    if (FILE* f = std::fopen(empty_ini.c_str(), "w")) std::fclose(f);
    ini = empty_ini;
  }

  setenv("KYVORKEYPAD_MODULE", opt.module.c_str(), 1);
  setenv("KYVORKEYPAD_DEVHOST", KEYPAD_DFB_DEVHOST, 0);
  setenv("KYVORKEYPAD_KEYMAP", use_keymap ? opt.keymap.c_str() : "none", 1);
  setenv("KYVORKEYPAD_INTERVAL", std::to_string(interval).c_str(), 1);
  setenv("KYVORKEYPAD_SAR", "feed", 1);
  setenv("KYVORKEYPAD_PACE", opt.latency ? "real" : "stepped", 1);
  setenv("KYVORKEYPAD_INI", ini.c_str(), 1);
  setenv("KYVORKEYPAD_LONG", opt.desktop_long ? "native" : "32", 1);
  if (!opt.fault.empty()) setenv("KYVORKEYPAD_FAULT", opt.fault.c_str(), 1);
  else unsetenv("KYVORKEYPAD_FAULT");

  if (!system_given) DirectFBSetOption("system", "dummy");
  DirectFBSetOption("module-dir", dir.path.c_str());
  DirectFBSetOption("no-banner", nullptr);
  DirectFBSetOption("dont-catch", "1,2,15");
  // The single-application core's Fusion dispatch thread reports, at every
  // run, that fusion_dispatch() is not implemented in that build: it needs
  // none.  Quiet, unless DirectFB's options say otherwise.
  if (!quiet_given) DirectFBSetOption("quiet", "unimplemented");
  if (const std::string why = system_refusal(dir.path); !why.empty()) {
    std::fprintf(stderr, "keypad-dfb-app: %s\n", why.c_str());
    return kExitRuntime;
  }

  if (!opt.latency) {
    std::printf("# keypad-dfb-app: %s through DirectFB %d.%d.%d (bridge input driver, stepped pace)\n",
                printable(name).c_str(), DIRECTFB_MAJOR_VERSION, DIRECTFB_MINOR_VERSION, DIRECTFB_MICRO_VERSION);
    std::printf("# keymap %s (%d keys)\n", printable(opt.keymap).c_str(), keymap.size());
    if (!reading_note.empty()) std::printf("%s\n", reading_note.c_str());
    for (const auto& l : pre) std::printf("%s\n", l.c_str());
  }

  App app(opt);
  app.use_keymap = app.config_keymap = use_keymap;
  app.interval_us = app.config_interval_us = interval;
  block_stop_signals(true);
  const bool created = app.create(&err);
  block_stop_signals(false);
  if (!created) {
    flush_output(stdout);
    std::fprintf(stderr, "keypad-dfb-app: %s\n", err.c_str());
    app.release();
    return kExitRuntime;
  }
  app.print_devices();
  if (clock_shift) app.feed()->advance_clock(clock_shift);

  if (opt.latency) {
    const int key = keymap.code_of(DIKS_VOLUME_UP) >= 0 ? keymap.code_of(DIKS_VOLUME_UP) : 0x0A;
    const bool ok = app.measure(opt.latency, key, &err);
    app.release();
    if (!ok) {
      std::fprintf(stderr, "keypad-dfb-app: --latency: %s\n", err.c_str());
      return kExitRuntime;
    }
    return end_of_run(app.stopped_by() ? 128 + app.stopped_by() : kExitOk);
  }
  if (!app.run(script, first, &err)) {
    flush_output(stdout);
    std::fprintf(stderr, "keypad-dfb-app: %s\n", err.c_str());
    app.release();
    return kExitRuntime;
  }
  app.release();
  return end_of_run(app.stopped_by() ? 128 + app.stopped_by() : kExitOk);
}
