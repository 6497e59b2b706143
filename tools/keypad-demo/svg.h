// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// svg.h - the multi-function key's timeline as an SVG picture: what the
// keypad reported (the trigger, other keys, repeat flags), each timing
// against its whole bound, the decisions, the pauses and every dispatched
// press.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kyvorkeypad.h"

namespace keypad_demo {

// One polling cycle as the picture draws it.
struct MfkSample {
  int64_t t_us = 0;        // time of the cycle, relative to the start
  bool trigger = false;    // the read reported the trigger
  int key = -1;            // another code the read reported, -1: none
  bool repeat = false;     // the cycle's repeat byte was 1 (the keypad's, or the repeat counter's)
  bool paused = false;     // no read: the device was paused
  bool timing = false;     // a press is being timed after the cycle
  int emitted = -1;        // code the stage gave (short or long), -1: none
  bool long_press = false;
  bool by_repeat = false;  // long: ended by a repeat report
  int replaced = -1;       // short: the other key read in its place, -1: none
  bool dispatched = false;
};
struct MfkPicture {
  MultiFuncKeyInfo info{};
  uint32_t interval_us = 0;
  std::vector<MfkSample> samples;
  std::vector<std::pair<int64_t, int>> presses;  // every dispatched press: time, code
  std::vector<int64_t> opens;                    // every open of the device: time
  // Every step of the wall clock (a script's 'clock'): time, step.  The
  // module times against the wall clock, so a bound ends that much sooner
  // (a step forward) or later in the picture's time.
  std::vector<std::pair<int64_t, int64_t>> clock_steps;
};

// The picture as SVG text.  Every element that stands for something of the
// run carries a class (read, repeat, paused, timing, bound, decision,
// press, reopen, clock) and its times in data-* attributes; a timing still running
// when the run ends is class "timing running".  The legend names only what
// the picture shows.
std::string render_svg(const MfkPicture& pic);
bool write_svg(const std::string& path, const MfkPicture& pic, std::string* error);

}  // namespace keypad_demo
