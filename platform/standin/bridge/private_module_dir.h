// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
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
#include <fcntl.h>
#include <sys/file.h>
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

// Where and how a module directory is made.
struct ModuleDirPlace {
  std::string base;    // the directory it goes in; "": /dev/shm, else $TMPDIR, else /tmp
  std::string prefix = "keypad-bridge-run-";  // its name, before six random characters
  std::string link_name;  // the first driver's link name in inputdrivers/; "": its own file name
};

class PrivateModuleDir {
 public:
  PrivateModuleDir() = default;
  ~PrivateModuleDir() {
    if (!path_.empty()) remove_tree(path_);
    if (lock_fd_ >= 0) close(lock_fd_);
  }
  PrivateModuleDir(const PrivateModuleDir&) = delete;
  PrivateModuleDir& operator=(const PrivateModuleDir&) = delete;

  // stock: DirectFB's module directory (pkg-config directfb-internal
  // moduledir); drivers: input driver files.  The directory holds a file
  // "lock", locked (flock) for as long as this object lives and before it
  // has its name, so that a sweep of directories left by dead runs (whose
  // lock can be taken) never takes a live one.  False with *err set.
  bool make(const std::string& stock, const std::vector<std::string>& drivers, std::string* err,
            const ModuleDirPlace& place = {}) {
    std::string tmpl = (place.base.empty() ? default_base() : place.base) + "/" + place.prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data())) return fail(tmpl, err);
    path_ = tmpl;
    const std::string fresh = path_ + "/lock.new";
    lock_fd_ = open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX) != 0 || rename(fresh.c_str(), (path_ + "/lock").c_str()) != 0)
      return fail(fresh, err);
    for (const char* sub : {"systems", "wm", "interfaces"})
      if (!mirror_tree(stock + "/" + sub, path_ + "/" + sub, err)) return false;
    for (const char* sub : {"/gfxdrivers", "/inputdrivers"})
      if (mkdir((path_ + sub).c_str(), 0700) != 0) return fail(path_ + sub, err);
    for (std::size_t i = 0; i < drivers.size(); ++i) {
      const std::string& d = drivers[i];
      char abs[4096];
      const std::string target = realpath(d.c_str(), abs) ? std::string(abs) : d;
      const std::string name = i == 0 && !place.link_name.empty() ? place.link_name : d.substr(d.rfind('/') + 1);
      const std::string link = path_ + "/inputdrivers/" + name;
      if (symlink(target.c_str(), link.c_str()) != 0) return fail(link, err);
    }
    return true;
  }

  const std::string& path() const { return path_; }

  // /dev/shm where it can be written, else $TMPDIR, else /tmp.
  static std::string default_base() {
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
  }

 private:
  static bool fail(const std::string& what, std::string* err) {
    *err = what + ": " + std::strerror(errno);
    return false;
  }

  std::string path_;
  int lock_fd_ = -1;
};

}  // namespace kyvorkeypad_bridge_support
