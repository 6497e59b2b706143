// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
//
// ini_reference.h - the multi-function key's record as iniparser itself
// gives it for a whole file: the reference that the loader's record is held
// against (the differential tests and the ini fuzzer).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kyvorkeypad.h"

extern "C" {
#include <iniparser.h>
}

namespace ini_reference {

// The entry of a (lower case) key: present with its value, which may be null
// (a section header named like the key).
inline bool entry(const dictionary* d, const char* key, const char** value) {
  for (ssize_t i = 0; i < d->size; i++) {
    if (d->key[i] && std::strcmp(d->key[i], key) == 0) {
      *value = d->val[i];
      return true;
    }
  }
  return false;
}

// iniparser_getint's answer, a key without a value counting as absent.
inline int integer(const dictionary* d, const char* key, int def) {
  const char* v;
  if (!entry(d, key, &v) || !v) return def;
  return static_cast<int>(std::strtol(v, nullptr, 0));
}

inline uint8_t code(const dictionary* d, const char* key) {
  const char* v;
  if (!entry(d, key, &v) || !v || !*v) return 0xFF;
  long n = std::strtol(v, nullptr, 0);
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < INT32_MIN) n = INT32_MIN;
  return static_cast<uint8_t>(n & 0xff);
}

// The record of iniparser's dictionary of a file (null: no dictionary).
inline MultiFuncKeyInfo record(const dictionary* d) {
  const MultiFuncKeyInfo off = KEYPAD_MFK_OFF_RECORD;
  if (!d) return off;
  const int select = integer(d, "multifunckeypad:multifunckeypadselect", -1);
  if (select < 1 || select > 4) return off;
  const int bound = integer(d, "multifunckeypad:multifunctimebound", -1);
  char key[64];
  MultiFuncKeyInfo r;
  r.bEnable = 1;
  r.u32TimeBound = static_cast<uint32_t>(bound) * 1000000u;
  std::snprintf(key, sizeof key, "multifunckeypad:u8norvikkeycode_%d", select);
  r.u8NorvikKeycode = code(d, key);
  std::snprintf(key, sizeof key, "multifunckeypad:u8orikeycode_%d", select);
  r.u8OriKeycode = code(d, key);
  std::snprintf(key, sizeof key, "multifunckeypad:u8extkeycode_%d", select);
  r.u8ExtKeycode = code(d, key);
  return r;
}

}  // namespace ini_reference
