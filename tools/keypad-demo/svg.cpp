// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// svg.cpp - the multi-function key's timeline as an SVG picture.
//
// Lanes, top to bottom: the keypad's reads (the trigger, other keys with
// their code, a repeat flag under the cycle that carried it), the timings
// (each from its begin to its decision, and above it its bound, drawn whole
// and labelled where it ends), the decisions, and the dispatched presses.
// Paused stretches are shaded across all lanes.  Labels that would run into
// the one before them in their row are left out, and a note below the axis
// counts them, so that a long run stays legible.
#include "svg.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <map>

#include "textutil.h"

namespace keypad_demo {
namespace {

std::string esc(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '&') o += "&amp;";
    else if (c == '"') o += "&quot;";
    else o += c;
  }
  return o;
}

std::string hex2(int code) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>(code) & 0xFFu);
  return b;
}

// Text width in the picture's font (monospace, 11 px: 0.6 em a character).
double text_width(const std::string& s, double size = 11) { return 0.6 * size * static_cast<double>(s.size()); }

// Keeps the labels of one row apart: a label is placed only where it is
// clear of every one placed before it, in whatever order they come.
class Row {
 public:
  bool fits(double x0, double x1) {
    for (const auto& [a, b] : taken_)
      if (x0 < b + 3 && a < x1 + 3) return false;
    taken_.emplace_back(x0, x1);
    return true;
  }

 private:
  std::vector<std::pair<double, double>> taken_;
};

struct Timing {
  int64_t begin = 0, end = 0;  // begin cycle's time, decision cycle's time (or the run's end)
  int64_t bound_end = 0;       // where its bound ends in the picture's time (the wall clock's steps counted)
  int row = -1;                // row of its bound, -1: not drawn
  bool running = false;        // no decision before the run ended
};

// As many rows of bounds as the timings need to be drawn whole, up to this.
constexpr int kBoundRows = 12;

// Where a bound of `bound` us begun at `begin` ends in the picture's time:
// the module times against the wall clock, which each step moves.
int64_t bound_end(int64_t begin, int64_t bound, const std::vector<std::pair<int64_t, int64_t>>& steps) {
  int64_t at = begin, left = bound;
  for (const auto& [t, step] : steps) {
    if (t <= begin) continue;
    if (t - at >= left) break;
    left -= t - at;
    at = t;
    left -= step;
    if (left <= 0) return at;
  }
  return at + left;
}

}  // namespace

std::string render_svg(const MfkPicture& pic) {
  const int64_t step = pic.interval_us ? pic.interval_us : 1;
  const int64_t bound = static_cast<int64_t>(pic.info.u32TimeBound);

  // The timings, from the cycles: a timing begins in the cycle after which
  // the stage times, and ends in the cycle of its decision.
  std::vector<Timing> timings;
  bool open = false;
  for (const auto& s : pic.samples) {
    if (s.timing && !open) {
      timings.push_back({s.t_us, s.t_us, -1});
      open = true;
    } else if (!s.timing && open) {
      timings.back().end = s.t_us;
      open = false;
    }
  }
  int64_t end = 1;
  for (const auto& s : pic.samples) end = std::max(end, s.t_us);
  for (const auto& p : pic.presses) end = std::max(end, p.first);
  if (open) {
    timings.back().end = end;
    timings.back().running = true;
  }
  // Every bound whole: the axis runs to the last bound's end.
  for (auto& t : timings) t.bound_end = bound_end(t.begin, bound, pic.clock_steps);
  // The axis runs to the last bound's end, unless the bounds reach far
  // beyond the run (a bound of an hour for a run of seconds): then it runs
  // a quarter past the run, and a bound that goes on beyond says where it
  // ends.
  const int64_t run_end = end;
  for (const auto& t : timings) end = std::max(end, t.bound_end);
  const bool cut = end > 4 * run_end + 4 * step;
  if (cut) end = run_end + run_end / 4;
  end += step;

  // Bound rows: a bound takes the first row free at its begin.
  int64_t row_end[kBoundRows];
  std::fill(row_end, row_end + kBoundRows, INT64_MIN);
  int bounds_left_out = 0, rows_used = 1;
  const double label_px = text_width("bound " + format_duration(pic.info.u32TimeBound), 9) + 6;
  const double us_per_px = static_cast<double>(end) / 900.0;
  for (auto& t : timings) {
    for (int r = 0; r < kBoundRows; ++r)
      if (row_end[r] <= t.begin) {
        t.row = r;
        // The row is the bound's and, where its label follows its end (a
        // bound too short for it), the label's: no later bound's line
        // crosses it.
        const int64_t to = std::max(t.bound_end, t.begin);
        const bool after = static_cast<double>(to - t.begin) < label_px * us_per_px;
        row_end[r] = after ? to + static_cast<int64_t>(label_px * us_per_px) + step : to;
        rows_used = std::max(rows_used, r + 1);
        break;
      }
    if (t.row < 0) ++bounds_left_out;
  }

  const double left = 110, width = 900, top = 44;
  const double keypad_h = 40, bound_row_h = 14, timing_box_h = 14;
  const double timing_h = rows_used * bound_row_h + timing_box_h + 10;
  const double decision_h = 42, presses_h = 34;
  const double y_keypad = top, y_timing = y_keypad + keypad_h, y_decision = y_timing + timing_h,
               y_presses = y_decision + decision_h, axis = y_presses + presses_h + 6;
  auto x = [&](int64_t t) { return left + width * static_cast<double>(t) / static_cast<double>(end); };
  const double cw = std::max(0.5, width * static_cast<double>(step) / static_cast<double>(end));

  std::string o;
  auto put = [&](const char* fmt, auto... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string piece(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(piece.data(), piece.size(), fmt, args...);
    piece.pop_back();
    o += piece;
  };
  const double height = axis + 48;
  double right = left + width + 30;  // the picture's width: every label whole
  auto reach = [&right](double x1) { right = std::max(right, x1 + 8); };

  // The labels along the keypad lane's top (pauses, reopens, clock steps,
  // the codes of other keys) share one row.
  Row marks;
  int marks_left_out = 0;
  auto mark = [&](double mx, const std::string& l, const char* colour) {
    if (!marks.fits(mx, mx + text_width(l, 9))) {
      ++marks_left_out;
      return std::string();
    }
    reach(mx + text_width(l, 9));
    char b[160];
    std::snprintf(b, sizeof b, "<text x=\"%.2f\" y=\"%.0f\" font-size=\"9\" fill=\"%s\">", mx, y_keypad + 9, colour);
    return b + esc(l) + "</text>";
  };

  // Paused stretches, under everything else.
  for (std::size_t i = 0; i < pic.samples.size();) {
    if (!pic.samples[i].paused) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j + 1 < pic.samples.size() && pic.samples[j + 1].paused) ++j;
    const int64_t from = pic.samples[i].t_us - step, to = pic.samples[j].t_us;
    put("<g class=\"paused\" data-from-us=\"%" PRId64 "\" data-to-us=\"%" PRId64 "\">"
        "<rect x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"#eee\"/>%s</g>\n",
        from, to, x(from), y_keypad, x(to) - x(from), axis - y_keypad, mark(x(from) + 2, "paused", "#888").c_str());
    i = j + 1;
  }

  const char* lanes[] = {"keypad", "timing", "decision", "presses"};
  const double lane_y[] = {y_keypad, y_timing, y_decision, y_presses};
  const double lane_h[] = {keypad_h, timing_h, decision_h, presses_h};
  for (int i = 0; i < 4; ++i) put("<text x=\"6\" y=\"%.0f\">%s</text>\n", lane_y[i] + lane_h[i] / 2 + 4, lanes[i]);

  // Every open after the first: the device was closed and opened again
  // (the multi-function key's timing outlives a close).
  for (std::size_t i = 1; i < pic.opens.size(); ++i) {
    const double rx = x(pic.opens[i]);
    put("<g class=\"reopen\" data-t-us=\"%" PRId64 "\"><line x1=\"%.2f\" y1=\"%.0f\" x2=\"%.2f\" y2=\"%.0f\" "
        "stroke=\"#707\" stroke-dasharray=\"2,2\"/>%s</g>\n",
        pic.opens[i], rx, y_keypad, rx, axis, mark(rx + 2, "closed, opened", "#707").c_str());
  }
  // Every step of the wall clock: the module's time of day jumps there.
  for (const auto& [t, d] : pic.clock_steps) {
    const double cx = x(t);
    const std::string l = std::string("clock ") + (d < 0 ? "-" : "+") +
                          format_duration(static_cast<uint64_t>(d < 0 ? -d : d));
    put("<g class=\"clock\" data-t-us=\"%" PRId64 "\" data-step-us=\"%" PRId64 "\"><line x1=\"%.2f\" y1=\"%.0f\" "
        "x2=\"%.2f\" y2=\"%.0f\" stroke=\"#a60\" stroke-dasharray=\"1,2\"/>%s</g>\n",
        t, d, cx, y_keypad, cx, axis, mark(cx + 2, l, "#a60").c_str());
  }

  // The reads: one block per cycle that reported a key, its repeat flag
  // under it; the code of another key above the first cycle of its run.
  int last_key = -1;
  for (const auto& s : pic.samples) {
    const double x0 = x(s.t_us) - cw;
    if (s.trigger || s.key >= 0) {
      put("<rect class=\"read\" data-t-us=\"%" PRId64 "\" data-code=\"0x%s\" x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" "
          "height=\"%.0f\" fill=\"%s\"/>\n",
          s.t_us, hex2(s.trigger ? pic.info.u8NorvikKeycode : s.key).c_str(), x0, y_keypad + 12, cw, keypad_h - 22,
          s.trigger ? "#2a7" : "#888");
    }
    if (s.key >= 0 && s.key != last_key) {
      const std::string l = mark(x0, hex2(s.key), "#555");
      if (!l.empty()) o += l + "\n";
    }
    last_key = s.key;
    if (s.repeat)
      put("<rect class=\"repeat\" data-t-us=\"%" PRId64 "\" x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"5\" "
          "fill=\"#e80\"/>\n",
          s.t_us, x0, y_keypad + keypad_h - 9, cw);
  }

  // Timings and their bounds.
  Row bound_labels[kBoundRows];
  int bound_labels_left_out = 0;
  const double box_y = y_timing + 4 + rows_used * bound_row_h;
  for (const auto& t : timings) {
    put("<rect class=\"%s\" data-from-us=\"%" PRId64 "\" data-to-us=\"%" PRId64 "\" x=\"%.2f\" y=\"%.0f\" "
        "width=\"%.2f\" height=\"%.0f\" fill=\"#cde\" stroke=\"#468\"%s/>\n",
        t.running ? "timing running" : "timing", t.begin, t.end, x(t.begin), box_y,
        std::max(1.0, x(t.end) - x(t.begin)), timing_box_h, t.running ? " stroke-dasharray=\"4,2\"" : "");
    if (t.row < 0) continue;
    const double ry = y_timing + 4 + t.row * bound_row_h;
    const bool beyond = t.bound_end > end;  // the axis was cut short of it
    const double x0 = x(t.begin), x1 = beyond ? left + width : x(t.bound_end);
    put("<g class=\"bound%s\" data-from-us=\"%" PRId64 "\" data-to-us=\"%" PRId64 "\">"
        "<path d=\"M%.2f %.0f V%.0f H%.2f%s\" fill=\"none\" stroke=\"#c33\" stroke-dasharray=\"3,2\"/>",
        beyond ? " beyond" : "", t.begin, t.bound_end, x0, box_y, ry + 4, x1,
        beyond ? "" : (" V" + std::to_string(static_cast<int>(box_y))).c_str());
    const std::string l = "bound " + format_duration(pic.info.u32TimeBound) +
                          (beyond ? ", ends at " + format_duration(static_cast<uint64_t>(t.bound_end)) + " ->" : "");
    const double w = text_width(l, 9);
    // Inside the bound, against its end; where the bound is too short for
    // it (a long run), after its end: never over the lane's title.
    if (x1 - x0 >= w + 6 && bound_labels[t.row].fits(x1 - 3 - w, x1 - 3)) {
      put("<text x=\"%.2f\" y=\"%.0f\" font-size=\"9\" fill=\"#c33\" text-anchor=\"end\">%s</text>", x1 - 3, ry + 13,
          esc(l).c_str());
    } else if (x1 - x0 < w + 6 && bound_labels[t.row].fits(x1 + 3, x1 + 3 + w)) {
      put("<text x=\"%.2f\" y=\"%.0f\" font-size=\"9\" fill=\"#c33\">%s</text>", x1 + 3, ry + 13, esc(l).c_str());
      reach(x1 + 3 + w);
    } else {
      ++bound_labels_left_out;
    }
    o += "</g>\n";
  }
  // A timing that the run's end cut short: still running, no decision.
  for (const auto& t : timings) {
    if (!t.running) continue;
    const std::string l = "timing at the end";
    const double lx = x(t.end) + 3;
    put("<text class=\"running\" x=\"%.2f\" y=\"%.0f\" font-size=\"9\" fill=\"#468\">%s</text>\n", lx,
        box_y + timing_box_h - 3, l.c_str());
    reach(lx + text_width(l, 9));
  }

  // Decisions.
  Row decision_labels;
  int decision_labels_left_out = 0;
  for (const auto& s : pic.samples) {
    if (s.emitted < 0) continue;
    const char* colour = s.long_press ? "#c33" : "#36c";
    std::string l = std::string(s.long_press ? "long 0x" : "short 0x") + hex2(s.emitted);
    if (s.by_repeat) l += " (repeat)";
    if (s.replaced >= 0) l += " for 0x" + hex2(s.replaced);
    if (!s.dispatched) l += s.paused ? " (paused, not sent)" : " (not sent)";
    // The dot at the decision, its label on a line of its own below the
    // dots, from the dot on.
    const double cx = x(s.t_us), cy = y_decision + 12;
    put("<g class=\"decision\" data-t-us=\"%" PRId64 "\" data-code=\"0x%s\" data-kind=\"%s\">"
        "<circle cx=\"%.2f\" cy=\"%.0f\" r=\"4\" fill=\"%s\"%s/>",
        s.t_us, hex2(s.emitted).c_str(), s.long_press ? "long" : "short", cx, cy, s.dispatched ? colour : "none",
        s.dispatched ? "" : " stroke=\"#888\"");
    if (decision_labels.fits(cx - 3, cx - 3 + text_width(l))) {
      put("<text x=\"%.2f\" y=\"%.0f\" fill=\"%s\">%s</text>", cx - 3, cy + 18, colour, esc(l).c_str());
      reach(cx - 3 + text_width(l));
    } else
      ++decision_labels_left_out;
    o += "</g>\n";
  }

  // Every dispatched press.
  Row press_labels;
  int press_labels_left_out = 0;
  for (const auto& p : pic.presses) {
    const double px = x(p.first);
    put("<g class=\"press\" data-t-us=\"%" PRId64 "\" data-code=\"0x%s\"><line x1=\"%.2f\" y1=\"%.0f\" x2=\"%.2f\" "
        "y2=\"%.0f\" stroke=\"black\"/>",
        p.first, hex2(p.second).c_str(), px, y_presses + 6, px, y_presses + presses_h - 14);
    const std::string l = hex2(p.second);
    if (press_labels.fits(px + 2, px + 2 + text_width(l))) {
      put("<text x=\"%.2f\" y=\"%.0f\">%s</text>", px + 2, y_presses + presses_h - 4, l.c_str());
      reach(px + 2 + text_width(l));
    } else
      ++press_labels_left_out;
    o += "</g>\n";
  }

  // Time axis: a tick every 1, 2 or 5 times a power of ten, ten ticks at most.
  put("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"black\"/>\n", left, axis, left + width, axis);
  int64_t tick = 1;
  for (int64_t p = 1;; p *= 10) {
    if (end / p <= 10) { tick = p; break; }
    if (end / (2 * p) <= 10) { tick = 2 * p; break; }
    if (end / (5 * p) <= 10) { tick = 5 * p; break; }
  }
  for (int64_t t = 0; t <= end; t += tick)
    put("<line x1=\"%.2f\" y1=\"%.0f\" x2=\"%.2f\" y2=\"%.0f\" stroke=\"black\"/>"
        "<text x=\"%.2f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n",
        x(t), axis, x(t), axis + 4, x(t), axis + 16, esc(format_duration(static_cast<uint64_t>(t))).c_str());

  // What was left out to keep the picture legible.
  std::string note;
  auto add = [&](int n, const char* what) {
    if (n) note += std::string(note.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  };
  add(decision_labels_left_out, "decision labels");
  add(press_labels_left_out, "press labels");
  add(marks_left_out, "key, pause, reopen and clock labels");
  add(bound_labels_left_out, "bound labels");
  if (!note.empty()) note = "left out where they would overlap: " + note;
  if (bounds_left_out)
    note += std::string(note.empty() ? "" : "; ") + std::to_string(bounds_left_out) +
            (bounds_left_out == 1 ? " bound" : " bounds") + " not drawn (each would overlap " +
            std::to_string(kBoundRows) + " drawn ones)";
  if (!note.empty())
    put("<text class=\"note\" x=\"%.0f\" y=\"%.0f\" font-size=\"10\" fill=\"#555\">%s</text>\n", left, axis + 36,
        esc(note).c_str());
  o += "</svg>\n";

  // The header, now that the picture's width and what it shows are known.
  bool any_trigger = false, any_key = false, any_repeat = false, any_paused = false;
  for (const auto& smp : pic.samples) {
    any_trigger |= smp.trigger;
    any_key |= smp.key >= 0;
    any_repeat |= smp.repeat;
    any_paused |= smp.paused;
  }
  bool any_bound = false, any_running = false;
  for (const auto& t : timings) {
    any_bound |= t.row >= 0;
    any_running |= t.running;
  }
  std::string legend;
  auto entry = [&legend](bool shown, const char* group, const char* colour, const char* mark, const char* what) {
    if (!shown) return;
    if (group) legend += std::string(legend.empty() ? "" : "   ") + group;
    legend += std::string("  <tspan fill=\"") + colour + "\">" + mark + " " + what + "</tspan>";
  };
  const bool reads = any_trigger || any_key || any_repeat;
  entry(any_trigger, "reads:", "#2a7", "&#9632;", "trigger");
  entry(any_key, any_trigger ? nullptr : "reads:", "#888", "&#9632;", "another key");
  entry(any_repeat, any_trigger || any_key ? nullptr : "reads:", "#e80", "&#9632;", "repeat flag");
  entry(!timings.empty(), "timing:", "#468", "&#9632;", any_running ? "timed (dashed: still timing at the end)" : "timed");
  entry(any_bound, nullptr, "#c33", "- -", "bound");
  entry(any_paused, "", "#999", "&#9632;", "paused");
  entry(pic.opens.size() > 1, "", "#707", "&#9474;", "closed and opened again");
  (void)reads;
  std::string head;
  auto put_head = [&head](const char* fmt, auto... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string piece(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(piece.data(), piece.size(), fmt, args...);
    piece.pop_back();
    head += piece;
  };
  put_head("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" font-family=\"monospace\" "
           "font-size=\"11\">\n",
           std::ceil(right), height);
  head += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  put_head("<text x=\"%.0f\" y=\"16\">multi-function key: trigger 0x%02X, tap 0x%02X, hold %s 0x%02X</text>\n", left,
           pic.info.u8NorvikKeycode, pic.info.u8OriKeycode, esc(format_duration(pic.info.u32TimeBound)).c_str(),
           pic.info.u8ExtKeycode);
  if (!legend.empty())
    put_head("<text class=\"legend\" x=\"%.0f\" y=\"32\" font-size=\"10\" fill=\"#555\">%s</text>\n", left,
             legend.c_str());
  return head + o;
}

bool write_svg(const std::string& path, const MfkPicture& pic, std::string* error) {
  return write_output(path, render_svg(pic), error);
}

}  // namespace keypad_demo
