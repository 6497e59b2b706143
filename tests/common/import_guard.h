// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// import_guard.h - the check that a host leaves none of the module's imports
// to chance: each is bound by the host at its load, or listed in the host
// core's table as left alone, with its reason (khc_imports()).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "host_core.h"

namespace keypad_test {

// The imports of the module that the host neither bound nor lists as left
// alone (the table's rows with no replacement).
inline std::vector<std::string> unguarded_imports(const std::vector<std::string>& imports,
                                                  const std::vector<std::string>& bound) {
  std::vector<std::string> unguarded;
  for (const std::string& name : imports) {
    if (std::find(bound.begin(), bound.end(), name) != bound.end()) continue;
    const KhcImport* row = khc_import(name.c_str());
    if (row && !row->stepped && !row->real) continue;
    unguarded.push_back(name);
  }
  return unguarded;
}

}  // namespace keypad_test
