// private_module_dir.h - a DirectFB 1.7 module directory for one run of an
// application on this machine's DirectFB: real directories holding links to
// the stock systems/, wm/ and interfaces/ files, an empty gfxdrivers/ (the
// stock graphics drivers are not probed: some crash under the dummy system
// on armhf) and inputdrivers/ with the given drivers alone (the bridge; no
// stock keyboard or evdev driver).  On tmpfs (/dev/shm, else $TMPDIR, else
// /tmp): a directory that DirectFB lists must be on a file system whose
// offsets a 32-bit readdir can hold (armhf under qemu-user), and tmpfs is.
//
// Header-only C++, for the project's own test and benchmark programs
// (build them with _FILE_OFFSET_BITS=64).  DirectFBSetOption("module-dir",
// dir.path().c_str()) before DirectFBCreate.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kyvorkeypad_bridge_support {

// Real directories with a link to each file below from (a directory that
// DirectFB lists must itself be on a file system whose offsets a 32-bit
// readdir can hold).  A from that does not exist mirrors as an empty
// directory.  False with *err set.
inline bool mirror_tree(const std::string& from, const std::string& to, std::string* err) {
  if (mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) {
    *err = to + ": " + std::strerror(errno);
    return false;
  }
  DIR* d = opendir(from.c_str());
  if (!d) return true;  // nothing of this kind installed
  bool ok = true;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string src = from + "/" + name, dst = to + "/" + name;
    struct stat st;
    if (stat(src.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ok = mirror_tree(src, dst, err);
    } else if (symlink(src.c_str(), dst.c_str()) != 0) {
      *err = dst + ": " + std::strerror(errno);
      ok = false;
    }
    if (!ok) break;
  }
  closedir(d);
  return ok;
}

// Removes path and everything below it (links, not what they name).
inline void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

class PrivateModuleDir {
 public:
  PrivateModuleDir() = default;
  ~PrivateModuleDir() {
    if (!path_.empty()) remove_tree(path_);
  }
  PrivateModuleDir(const PrivateModuleDir&) = delete;
  PrivateModuleDir& operator=(const PrivateModuleDir&) = delete;

  // stock: DirectFB's module directory (pkg-config directfb-internal
  // moduledir); drivers: input driver files.  False with *err set.
  bool make(const std::string& stock, const std::vector<std::string>& drivers, std::string* err) {
    struct stat st;
    std::string base = "/dev/shm";
    if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(base.c_str(), W_OK) != 0) {
      const char* t = std::getenv("TMPDIR");
      base = t && *t ? t : "/tmp";
    }
    std::string tmpl = base + "/keypad-bridge-run-XXXXXX";
    if (!mkdtemp(tmpl.data())) return fail(tmpl, err);
    path_ = tmpl;
    for (const char* sub : {"systems", "wm", "interfaces"})
      if (!mirror_tree(stock + "/" + sub, path_ + "/" + sub, err)) return false;
    for (const char* sub : {"/gfxdrivers", "/inputdrivers"})
      if (mkdir((path_ + sub).c_str(), 0700) != 0) return fail(path_ + sub, err);
    for (const std::string& d : drivers) {
      char abs[4096];
      const std::string target = realpath(d.c_str(), abs) ? std::string(abs) : d;
      const std::string link = path_ + "/inputdrivers/" + d.substr(d.rfind('/') + 1);
      if (symlink(target.c_str(), link.c_str()) != 0) return fail(link, err);
    }
    return true;
  }

  const std::string& path() const { return path_; }

 private:
  static bool fail(const std::string& what, std::string* err) {
    *err = what + ": " + std::strerror(errno);
    return false;
  }

  std::string path_;
};

}  // namespace kyvorkeypad_bridge_support
