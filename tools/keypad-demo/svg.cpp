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

// Keeps the labels of one row apart: a label is placed only when it starts
// after the end of the last one placed.
class Row {
 public:
  bool fits(double x0, double x1) {
    if (x0 < end_ + 3) return false;
    end_ = x1;
    return true;
  }

 private:
  double end_ = -1e9;
};

struct Timing {
  int64_t begin = 0, end = 0;  // begin cycle's time, decision cycle's time (or the run's end)
  int row = -1;                // row of its bound, -1: not drawn
};

constexpr int kBoundRows = 3;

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
  if (open) timings.back().end = end;
  // Every bound whole: the axis runs to the last bound's end.
  for (const auto& t : timings) end = std::max(end, t.begin + bound);
  end += step;

  // Bound rows: a bound takes the first row free at its begin.
  int64_t row_end[kBoundRows];
  std::fill(row_end, row_end + kBoundRows, INT64_MIN);
  int bounds_left_out = 0, rows_used = 1;
  for (auto& t : timings) {
    for (int r = 0; r < kBoundRows; ++r)
      if (row_end[r] <= t.begin) {
        t.row = r;
        row_end[r] = t.begin + bound;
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
  put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" font-family=\"monospace\" "
      "font-size=\"11\">\n",
      left + width + 30, height);
  o += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  put("<text x=\"%.0f\" y=\"16\">multi-function key: trigger 0x%02X, tap 0x%02X, hold %s 0x%02X</text>\n", left,
      pic.info.u8NorvikKeycode, pic.info.u8OriKeycode, esc(format_duration(pic.info.u32TimeBound)).c_str(),
      pic.info.u8ExtKeycode);
  put("<text x=\"%.0f\" y=\"32\" font-size=\"10\" fill=\"#555\">reads: <tspan fill=\"#2a7\">&#9632; trigger</tspan>"
      "  <tspan fill=\"#888\">&#9632; another key</tspan>  <tspan fill=\"#e80\">&#9632; repeat flag</tspan>"
      "   timing: <tspan fill=\"#468\">&#9632; timed</tspan>  <tspan fill=\"#c33\">- - bound</tspan>"
      "   <tspan fill=\"#999\">&#9632; paused</tspan></text>\n",
      left);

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
        "<rect x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"#eee\"/>"
        "<text x=\"%.2f\" y=\"%.0f\" font-size=\"9\" fill=\"#888\">paused</text></g>\n",
        from, to, x(from), y_keypad, x(to) - x(from), axis - y_keypad, x(from) + 2, y_keypad + 8);
    i = j + 1;
  }

  const char* lanes[] = {"keypad", "timing", "decision", "presses"};
  const double lane_y[] = {y_keypad, y_timing, y_decision, y_presses};
  const double lane_h[] = {keypad_h, timing_h, decision_h, presses_h};
  for (int i = 0; i < 4; ++i) put("<text x=\"6\" y=\"%.0f\">%s</text>\n", lane_y[i] + lane_h[i] / 2 + 4, lanes[i]);

  // The reads: one block per cycle that reported a key, its repeat flag
  // under it; the code of another key above the first cycle of its run.
  Row key_labels;
  int key_labels_left_out = 0;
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
      const std::string l = hex2(s.key);
      if (key_labels.fits(x0, x0 + text_width(l, 9)))
        put("<text x=\"%.2f\" y=\"%.0f\" font-size=\"9\" fill=\"#555\">%s</text>\n", x0, y_keypad + 10, l.c_str());
      else
        ++key_labels_left_out;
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
    put("<rect class=\"timing\" data-from-us=\"%" PRId64 "\" data-to-us=\"%" PRId64 "\" x=\"%.2f\" y=\"%.0f\" "
        "width=\"%.2f\" height=\"%.0f\" fill=\"#cde\" stroke=\"#468\"/>\n",
        t.begin, t.end, x(t.begin), box_y, std::max(1.0, x(t.end) - x(t.begin)), timing_box_h);
    if (t.row < 0) continue;
    const double ry = y_timing + 4 + t.row * bound_row_h;
    const double x0 = x(t.begin), x1 = x(t.begin + bound);
    put("<g class=\"bound\" data-from-us=\"%" PRId64 "\" data-to-us=\"%" PRId64 "\">"
        "<path d=\"M%.2f %.0f V%.0f H%.2f V%.0f\" fill=\"none\" stroke=\"#c33\" stroke-dasharray=\"3,2\"/>",
        t.begin, t.begin + bound, x0, box_y, ry + 4, x1, box_y);
    const std::string l = "bound " + format_duration(pic.info.u32TimeBound);
    const double w = text_width(l, 9);
    if (bound_labels[t.row].fits(x1 - 3 - w, x1 - 3))
      put("<text x=\"%.2f\" y=\"%.0f\" font-size=\"9\" fill=\"#c33\" text-anchor=\"end\">%s</text>", x1 - 3, ry + 13,
          esc(l).c_str());
    else
      ++bound_labels_left_out;
    o += "</g>\n";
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
    if (decision_labels.fits(cx - 3, cx - 3 + text_width(l)))
      put("<text x=\"%.2f\" y=\"%.0f\" fill=\"%s\">%s</text>", cx - 3, cy + 18, colour, esc(l).c_str());
    else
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
    if (press_labels.fits(px + 2, px + 2 + text_width(l)))
      put("<text x=\"%.2f\" y=\"%.0f\">%s</text>", px + 2, y_presses + presses_h - 4, l.c_str());
    else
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
  add(key_labels_left_out, "key labels");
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
  return o;
}

bool write_svg(const std::string& path, const MfkPicture& pic, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    *error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  const std::string text = render_svg(pic);
  std::fwrite(text.data(), 1, text.size(), f);
  const bool bad = std::ferror(f) != 0;
  const bool ok = std::fclose(f) == 0 && !bad;
  if (!ok) *error = path + ": cannot write: " + std::strerror(errno ? errno : EIO);
  return ok;
}

}  // namespace keypad_demo
