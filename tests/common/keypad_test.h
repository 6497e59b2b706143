// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// keypad_test.h - shared test helpers: the module loaded through the desktop
// host, standard-output capture, temporary files and a key-symbol callback
// whose answers a test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "drvSAR.h"
#include "keypad_host_probe.h"
#include "output_capture.h"

namespace keypad_test {

// The bytes written to standard output while fn runs (capture_output,
// standard output alone).
std::string capture_stdout(const std::function<void()>& fn);

// A file in a fresh temporary directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content = "", const std::string& name = "keypadCode.ini");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  void write(const std::string& content) const;
  // A path in the same directory that does not exist.
  std::string missing_path() const { return dir_ + "/missing.ini"; }

 private:
  std::string dir_, path_;
};

// A key-symbol callback answering from a table of 256 codes (all 0 after
// reset()), and counting its calls.  Codes outside 0..255 answer the
// out-of-range symbol.  Lock-free: safe from the polling thread.
namespace keymap {
void reset();
void set(int code, DFBInputDeviceKeySymbol symbol);
void set_out_of_range(DFBInputDeviceKeySymbol symbol);
DFBInputDeviceKeySymbol table(int code);  // the callback
unsigned calls(int code);                 // calls with code (0..255)
unsigned calls_total();
}  // namespace keymap

// A symbol for code c that no other code shares: 0x1000 + c.
inline DFBInputDeviceKeySymbol symbol_of(int code) {
  return static_cast<DFBInputDeviceKeySymbol>(0x1000 + code);
}

// Fixture: a fresh host with the module loaded in stepped mode, the SAR feed
// and the keymap table reset, "/config/keypadCode.ini" redirected to a file
// that does not exist (so the multi-function key is off).  TearDown closes
// the device and unloads, checking that the module unregistered.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The module's driver_set_keypad_conf.
  void set_keypad_conf(KeypadKeymapFunc callback, uint32_t interval);

  // set_config(keymap::table, interval), open(), and check the open went
  // well (result, a polling thread waiting in its first sleep).
  void open_polling(uint32_t interval = KEYPAD_DEFAULT_INTERVAL_US);

  keypad_host::TestHost host;
  TempFile ini_dir_;
};

}  // namespace keypad_test
