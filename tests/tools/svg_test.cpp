// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
// The multi-function key's timeline picture: bounds drawn whole and labelled
// where they end, what explains a decision drawn (repeat flags, another
// key, pauses), and labels that never run into each other however long the
// run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "svg.h"

namespace keypad_demo {
namespace {

constexpr int64_t kMs = 1000;

MfkPicture picture() {
  MfkPicture p;
  p.info = MultiFuncKeyInfo{1, 1000000, 0x15, 0x16, 0x17};
  p.interval_us = 100 * kMs;
  return p;
}

MfkSample cycle(int64_t ms) {
  MfkSample s;
  s.t_us = ms * kMs;
  return s;
}

// Cycles that read the trigger and time a press after them.
void timed(MfkPicture& p, std::initializer_list<int64_t> ms) {
  for (const int64_t m : ms) {
    MfkSample s = cycle(m);
    s.trigger = s.timing = true;
    p.samples.push_back(s);
  }
}

// The value of attribute `name` in the element that starts at `at`.
std::string attr(const std::string& svg, std::size_t at, const std::string& name) {
  const std::size_t close = svg.find('>', at);
  const std::size_t a = svg.find(" " + name + "=\"", at);
  if (a == std::string::npos || a > close) return "";
  const std::size_t v = a + name.size() + 3;
  return svg.substr(v, svg.find('"', v) - v);
}

struct Text {
  double x0, x1, y;
  std::string s;
};

// Every <text>, with the span it covers in the picture's font.
std::vector<Text> texts(const std::string& svg) {
  std::vector<Text> out;
  for (std::size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
    const double x = std::atof(attr(svg, at, "x").c_str());
    const double y = std::atof(attr(svg, at, "y").c_str());
    const std::string size = attr(svg, at, "font-size");
    const std::size_t from = svg.find('>', at) + 1;
    std::string s = svg.substr(from, svg.find("</text>", from) - from);
    if (s.find("<tspan") != std::string::npos) continue;  // the legend
    const double w = 0.6 * (size.empty() ? 11 : std::atof(size.c_str())) * static_cast<double>(s.size());
    const std::string anchor = attr(svg, at, "text-anchor");
    const double x0 = anchor == "end" ? x - w : anchor == "middle" ? x - w / 2 : x;
    out.push_back({x0, x0 + w, y, s});
  }
  return out;
}

TEST(SvgTimeline, EachBoundIsWholeAndLabelledWhereItEnds) {
  // Two timings whose bounds overlap (100 ms and 700 ms, 1 s each), as in
  // examples/mfk-tap.keys: the first is not cut where the second begins.
  MfkPicture p = picture();
  timed(p, {100, 200, 300});
  MfkSample d = cycle(400);
  d.emitted = 0x16, d.dispatched = true;
  p.samples.push_back(d);
  timed(p, {700, 800});
  MfkSample e = cycle(900);
  e.emitted = 0x16, e.dispatched = true, e.key = 0x0A, e.replaced = 0x0A;
  p.samples.push_back(e);
  const std::string svg = render_svg(p);
  for (const auto& [from, to] : {std::pair<int64_t, int64_t>{100000, 1100000}, {700000, 1700000}}) {
    SCOPED_TRACE(from);
    const std::size_t g = svg.find("<g class=\"bound\" data-from-us=\"" + std::to_string(from) + "\" data-to-us=\"" +
                                   std::to_string(to) + "\"");
    ASSERT_NE(g, std::string::npos) << svg;
    // The path runs from the begin to the bound's end; the label ends there.
    const std::string d_attr = attr(svg, svg.find("<path", g), "d");
    const double end_x = std::atof(d_attr.substr(d_attr.find('H') + 1).c_str());
    const std::size_t label = svg.find("<text", g);
    ASSERT_LT(label, svg.find("</g>", g));
    EXPECT_EQ(attr(svg, label, "text-anchor"), "end");
    EXPECT_NEAR(std::atof(attr(svg, label, "x").c_str()), end_x - 3, 0.01);
    EXPECT_NE(svg.find(">bound 1 s</text>", label), std::string::npos);
  }
  // The picture runs to the end of the last bound.
  EXPECT_NE(svg.find(">1.8 s</text>"), std::string::npos) << svg;
  // The other key read in the trigger's place is drawn and named.
  EXPECT_NE(svg.find("class=\"read\" data-t-us=\"900000\" data-code=\"0x0A\""), std::string::npos);
  EXPECT_NE(svg.find(">short 0x16 for 0x0A</text>"), std::string::npos);
}

TEST(SvgTimeline, RepeatFlagsAndPausesAreDrawn) {
  MfkPicture p = picture();
  MfkSample a = cycle(100);
  a.trigger = a.timing = true;
  MfkSample b = cycle(200);
  b.trigger = b.repeat = true, b.emitted = 0x17, b.long_press = b.by_repeat = b.dispatched = true;
  MfkSample c = cycle(300), d = cycle(400);
  c.paused = d.paused = true;
  p.samples = {a, b, c, d, cycle(500)};
  p.presses = {{200 * kMs, 0x17}};
  const std::string svg = render_svg(p);
  EXPECT_NE(svg.find("<rect class=\"repeat\" data-t-us=\"200000\""), std::string::npos) << svg;
  EXPECT_NE(svg.find(">long 0x17 (repeat)</text>"), std::string::npos);
  EXPECT_NE(svg.find("<g class=\"paused\" data-from-us=\"200000\" data-to-us=\"400000\">"), std::string::npos);
  EXPECT_NE(svg.find("<g class=\"press\" data-t-us=\"200000\" data-code=\"0x17\">"), std::string::npos);
}

TEST(SvgTimeline, LabelsNeverOverlapHoweverLongTheRun) {
  // A held key with repeat reports for 20 s at 10 ms: a decision and a
  // press every second cycle, as examples/recorded.keys has for a second.
  MfkPicture p = picture();
  p.interval_us = 10 * kMs;
  for (int64_t ms = 10; ms <= 20000; ms += 10) {
    MfkSample s = cycle(ms);
    s.trigger = true;
    s.repeat = ms > 500;
    const bool decides = ms > 500 && ms % 20 == 0;
    s.timing = !decides;
    if (decides) {
      s.emitted = 0x17, s.long_press = s.by_repeat = s.dispatched = true;
      p.presses.push_back({s.t_us, 0x17});
    }
    if (ms % 700 == 0) s.key = 0x0A, s.trigger = false;
    p.samples.push_back(s);
  }
  const std::string svg = render_svg(p);
  std::map<double, std::vector<Text>> rows;
  for (const Text& t : texts(svg)) rows[t.y].push_back(t);
  for (auto& [y, row] : rows) {
    std::sort(row.begin(), row.end(), [](const Text& a, const Text& b) { return a.x0 < b.x0; });
    for (std::size_t i = 1; i < row.size(); ++i)
      EXPECT_LE(row[i - 1].x1, row[i].x0) << "'" << row[i - 1].s << "' runs into '" << row[i].s << "' at y " << y;
  }
  // What was left out is said.
  EXPECT_NE(svg.find("<text class=\"note\""), std::string::npos);
  EXPECT_NE(svg.find("decision labels"), std::string::npos);
}

// A long run: a timing at its very start, a decision at its very end.  No
// label reaches into the lane titles (left of the time axis) or past the
// picture's right edge.
TEST(SvgTimeline, EveryLabelIsWithinThePictureAndClearOfTheLaneTitles) {
  MfkPicture p = picture();
  for (int64_t ms = 100; ms <= 60000; ms += 100) {
    MfkSample s = cycle(ms);
    const bool first = ms <= 1000, last = ms >= 59000;
    s.trigger = first || last;
    s.timing = (first || last) && ms != 1100 && ms != 60000;
    if (ms == 1100 || ms == 60000) {
      s.trigger = true;
      s.emitted = 0x17, s.long_press = s.dispatched = true;
      p.presses.push_back({s.t_us, 0x17});
    }
    p.samples.push_back(s);
  }
  const std::string svg = render_svg(p);
  const double width = std::atof(attr(svg, svg.find("<svg"), "width").c_str());
  double titles_end = 0;
  for (const Text& t : texts(svg))
    if (t.x0 < 10) titles_end = std::max(titles_end, t.x1);  // the lane titles, at the left edge
  ASSERT_GT(titles_end, 0);
  int labels = 0;
  for (const Text& t : texts(svg)) {
    if (t.x0 < 10) continue;
    ++labels;
    EXPECT_GE(t.x0, titles_end) << "'" << t.s << "' reaches into the lane titles";
    EXPECT_LE(t.x1, width) << "'" << t.s << "' is cut at the right edge (width " << width << ")";
  }
  EXPECT_GT(labels, 5);
  EXPECT_NE(svg.find(">long 0x17</text>", svg.find("data-t-us=\"60000000\"")), std::string::npos) << svg;
}

// A timing the run's end cut short, a close and a reopen, and a legend of
// only what the picture has.
TEST(SvgTimeline, ARunningTimingAndAReopenAreDrawnAndTheLegendHasOnlyWhatIsShown) {
  MfkPicture p = picture();
  timed(p, {100, 200, 300, 400});
  p.opens = {0, 200 * kMs};
  std::string svg = render_svg(p);
  EXPECT_NE(svg.find("<rect class=\"timing running\" data-from-us=\"100000\" data-to-us=\"400000\""),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find(">timing at the end</text>"), std::string::npos);
  EXPECT_NE(svg.find("<g class=\"reopen\" data-t-us=\"200000\">"), std::string::npos);
  const std::size_t legend = svg.find("<text class=\"legend\"");
  ASSERT_NE(legend, std::string::npos);
  const std::string l = svg.substr(legend, svg.find("</text>", legend) - legend);
  for (const char* shown : {"trigger", "timed", "bound", "closed and opened again"})
    EXPECT_NE(l.find(shown), std::string::npos) << shown << " in " << l;
  for (const char* absent : {"another key", "repeat flag", "paused"})
    EXPECT_EQ(l.find(absent), std::string::npos) << absent << " in " << l;
  // Without a reopen there is no mark for one.
  p.opens = {0};
  svg = render_svg(p);
  EXPECT_EQ(svg.find("class=\"reopen\""), std::string::npos);
  EXPECT_EQ(svg.find("closed and opened"), std::string::npos);
}

// No two labels share any of the picture, also when they stand on nearby
// lines (a key's code and a reopen's "closed, opened" at the lane's top).
void expect_apart(const std::string& svg) {
  const std::vector<Text> all = texts(svg);
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      const Text &a = all[i], &b = all[j];
      if (std::abs(a.y - b.y) < 9 && a.x0 < b.x1 && b.x0 < a.x1)
        ADD_FAILURE() << "'" << a.s << "' (y " << a.y << ") overlaps '" << b.s << "' (y " << b.y << ")";
    }
}

TEST(SvgTimeline, TheMarksAtTheKeypadLanesTopStayApart) {
  // As examples/callback.keys with mfk.ini: another key read in the cycle
  // of a reopen, a pause right after.
  MfkPicture p = picture();
  for (int64_t ms : {100, 200, 300}) p.samples.push_back(cycle(ms));
  MfkSample k = cycle(400);
  k.key = 0x01;
  p.samples.push_back(k);
  MfkSample paused = cycle(500);
  paused.paused = true;
  p.samples.push_back(paused);
  p.opens = {0, 300 * kMs};
  p.clock_steps = {{350 * kMs, 1000 * kMs}};
  const std::string svg = render_svg(p);
  expect_apart(svg);
  EXPECT_NE(svg.find("<g class=\"clock\" data-t-us=\"350000\" data-step-us=\"1000000\">"), std::string::npos) << svg;
}

// A step of the wall clock moves where a bound ends: the module times
// against the wall clock.  A step of 800 ms 100 ms into a 1 s bound begun
// at 100 ms ends it at 300 ms.
TEST(SvgTimeline, AWallClockStepMovesTheBoundsEnd) {
  MfkPicture p = picture();
  timed(p, {100, 200, 300});
  MfkSample d = cycle(400);
  d.trigger = true, d.emitted = 0x17, d.long_press = d.dispatched = true;
  p.samples.push_back(d);
  p.clock_steps = {{200 * kMs, 800 * kMs}};
  const std::string svg = render_svg(p);
  EXPECT_NE(svg.find("<g class=\"bound\" data-from-us=\"100000\" data-to-us=\"300000\">"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">clock +800 ms</text>"), std::string::npos) << svg;
  // A step back makes it longer.
  p.clock_steps = {{200 * kMs, -500 * kMs}};
  EXPECT_NE(render_svg(p).find("data-from-us=\"100000\" data-to-us=\"1600000\""), std::string::npos);
}

// A bound far beyond the run (4293 s for a run of seconds) does not squeeze
// the run: the axis runs a little past the run, and the bound says where it
// ends.
TEST(SvgTimeline, ABoundFarBeyondTheRunLeavesTheRunItsWidth) {
  MfkPicture p = picture();
  p.info.u32TimeBound = 4293000000u;
  for (int64_t ms = 100; ms <= 2000; ms += 100) {
    MfkSample s = cycle(ms);
    s.trigger = s.timing = true;
    p.samples.push_back(s);
  }
  const std::string svg = render_svg(p);
  const std::size_t g = svg.find("<g class=\"bound beyond\" data-from-us=\"100000\" data-to-us=\"4293100000\">");
  ASSERT_NE(g, std::string::npos) << svg;
  EXPECT_NE(svg.find(">bound 4293 s, ends at 4293.1 s -&gt;</text>", g), std::string::npos) << svg;
  // The last read is in the right half of the picture, not in its first pixel.
  const std::size_t last = svg.find("<rect class=\"read\" data-t-us=\"2000000\"");
  ASSERT_NE(last, std::string::npos);
  EXPECT_GT(std::atof(attr(svg, last, "x").c_str()), 110 + 450);
  expect_apart(svg);
}

// In a long run of short bounds whose labels follow their ends, no later
// bound's dashed line crosses a label.
TEST(SvgTimeline, NoBoundLineCrossesABoundLabel) {
  MfkPicture p = picture();
  p.interval_us = 10 * kMs;
  p.info.u32TimeBound = 30000;
  for (int64_t ms = 10; ms <= 20000; ms += 10) {
    MfkSample s = cycle(ms);
    s.trigger = true;
    s.timing = ms % 50 != 0;
    if (!s.timing) s.emitted = 0x17, s.long_press = s.dispatched = true;
    p.samples.push_back(s);
  }
  const std::string svg = render_svg(p);
  struct Line {
    double x, top;
  };
  std::vector<Line> lines;  // each bound's rising line: its x, the row it rises to
  for (std::size_t at = svg.find("<g class=\"bound"); at != std::string::npos; at = svg.find("<g class=\"bound", at + 1)) {
    const std::string d = attr(svg, svg.find("<path", at), "d");
    double x0 = 0, y0 = 0, top = 0;
    ASSERT_EQ(std::sscanf(d.c_str(), "M%lf %lf V%lf", &x0, &y0, &top), 3) << d;
    lines.push_back({x0, top});
  }
  ASSERT_GT(lines.size(), 10u);
  for (const Text& t : texts(svg)) {
    if (t.s.rfind("bound ", 0) != 0) continue;
    for (const Line& l : lines) {
      if (std::abs(l.top + 9 - t.y) < 0.5) {
        EXPECT_FALSE(l.x > t.x0 && l.x < t.x1) << "'" << t.s << "' at " << t.x0;
      }
    }
  }
  expect_apart(svg);
}

}  // namespace
}  // namespace keypad_demo
