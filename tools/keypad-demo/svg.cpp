// svg.cpp - the multi-function key's timeline as an SVG picture: when the
// trigger was reported, each timing against its bound, and the codes given.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "demo.h"
#include "textutil.h"

namespace keypad_demo {
namespace {

std::string esc(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '&') o += "&amp;";
    else o += c;
  }
  return o;
}

}  // namespace

bool write_svg(const std::string& path, const MfkPicture& pic, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    *error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  int64_t end = 1;
  for (const auto& s : pic.samples) end = std::max(end, s.t_us);
  for (const auto& p : pic.presses) end = std::max(end, p.first);
  const uint64_t step = pic.interval_us ? pic.interval_us : 1;
  end += static_cast<int64_t>(step);

  const double left = 110, width = 900, top = 30;
  const double lane = 36;
  auto x = [&](int64_t t) { return left + width * static_cast<double>(t) / static_cast<double>(end); };
  const double h = top + lane * 4 + 40;

  std::fprintf(f,
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
               "font-family=\"monospace\" font-size=\"11\">\n",
               left + width + 20, h);
  std::fprintf(f, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
  std::fprintf(f,
               "<text x=\"%.0f\" y=\"16\">multi-function key: trigger 0x%02X, tap 0x%02X, hold %s 0x%02X</text>\n",
               left, pic.info.u8NorvikKeycode, pic.info.u8OriKeycode,
               esc(format_duration(pic.info.u32TimeBound)).c_str(), pic.info.u8ExtKeycode);
  const char* lanes[] = {"trigger", "timing", "decision", "presses"};
  for (int i = 0; i < 4; ++i)
    std::fprintf(f, "<text x=\"6\" y=\"%.0f\">%s</text>\n", top + lane * i + lane / 2 + 4, lanes[i]);

  // Trigger reported: one block per cycle.
  const double cw = width * static_cast<double>(step) / static_cast<double>(end);
  for (const auto& s : pic.samples)
    if (s.trigger)
      std::fprintf(f, "<rect x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"#4a7\"/>\n",
                   x(s.t_us) - cw, top + 6, cw, lane - 12);

  // Timings: from the begin to the decision (filled), against the bound
  // (dashed: how long the trigger must be held for a long press).
  std::vector<std::pair<int64_t, int64_t>> timings;
  int64_t begin = -1;
  for (const auto& s : pic.samples) {
    if (s.timing && begin < 0) begin = s.t_us;
    if (!s.timing && begin >= 0) {
      timings.emplace_back(begin, s.t_us);
      begin = -1;
    }
  }
  if (begin >= 0) timings.emplace_back(begin, end);
  bool labelled = false;
  for (std::size_t i = 0; i < timings.size(); ++i) {
    const auto [b, e] = timings[i];
    int64_t bound_end = std::min<int64_t>(end, b + static_cast<int64_t>(pic.info.u32TimeBound));
    if (i + 1 < timings.size()) bound_end = std::min(bound_end, timings[i + 1].first);
    std::fprintf(f,
                 "<rect x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"none\" stroke=\"#c33\" "
                 "stroke-dasharray=\"3,2\"/>\n",
                 x(b), top + lane + 6, x(bound_end) - x(b), lane - 12);
    std::fprintf(f, "<rect x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"#cde\" stroke=\"#468\"/>\n",
                 x(b), top + lane + 9, x(e) - x(b), lane - 18);
    if (!labelled && bound_end > b) {
      std::fprintf(f, "<text x=\"%.2f\" y=\"%.0f\" fill=\"#c33\" text-anchor=\"end\">bound %s</text>\n",
                   x(bound_end) - 2, top + lane + 4, esc(format_duration(pic.info.u32TimeBound)).c_str());
      labelled = true;
    }
  }

  // Decisions.
  for (const auto& s : pic.samples) {
    if (s.emitted < 0) continue;
    const char* colour = s.long_press ? "#c33" : "#36c";
    std::fprintf(f,
                 "<circle cx=\"%.2f\" cy=\"%.0f\" r=\"4\" fill=\"%s\"%s/>"
                 "<text x=\"%.2f\" y=\"%.0f\" fill=\"%s\">%s 0x%02X%s</text>\n",
                 x(s.t_us), top + lane * 2 + lane / 2, s.dispatched ? colour : "none",
                 s.dispatched ? "" : " stroke=\"#888\"", x(s.t_us) + 6, top + lane * 2 + lane / 2 + 4, colour,
                 s.long_press ? "long" : "short", s.emitted, s.dispatched ? "" : " (not sent)");
  }
  // Every dispatched press.
  for (const auto& p : pic.presses)
    std::fprintf(f,
                 "<line x1=\"%.2f\" y1=\"%.0f\" x2=\"%.2f\" y2=\"%.0f\" stroke=\"black\"/>"
                 "<text x=\"%.2f\" y=\"%.0f\">%02X</text>\n",
                 x(p.first), top + lane * 3 + 6, x(p.first), top + lane * 4 - 14, x(p.first) + 2,
                 top + lane * 4 - 4, p.second & 0xFF);

  // Time axis: a tick every 1, 2 or 5 times a power of ten, ten ticks at most.
  const double axis = top + lane * 4 + 6;
  std::fprintf(f, "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"black\"/>\n", left, axis,
               left + width, axis);
  int64_t tick = 1;
  for (int64_t p = 1;; p *= 10) {
    if (end / p <= 10) { tick = p; break; }
    if (end / (2 * p) <= 10) { tick = 2 * p; break; }
    if (end / (5 * p) <= 10) { tick = 5 * p; break; }
  }
  for (int64_t t = 0; t <= end; t += tick)
    std::fprintf(f,
                 "<line x1=\"%.2f\" y1=\"%.0f\" x2=\"%.2f\" y2=\"%.0f\" stroke=\"black\"/>"
                 "<text x=\"%.2f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n",
                 x(t), axis, x(t), axis + 4, x(t), axis + 16, esc(format_duration(static_cast<uint64_t>(t))).c_str());
  std::fprintf(f, "</svg>\n");
  const bool bad = std::ferror(f) != 0;
  const bool ok = std::fclose(f) == 0 && !bad;
  if (!ok) *error = path + ": cannot write: " + std::strerror(errno ? errno : EIO);
  return ok;
}

}  // namespace keypad_demo
