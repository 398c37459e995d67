// Reverb: eight damped feedback combs in parallel, then four allpasses in series, over the
// mono sum; every filter is 23 frames longer on alternating lanes, and a DC blocker follows.
#include <cstdint>

#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {
namespace {

constexpr int kFilters = 12;
constexpr int kCombs = 8;
constexpr int kSegmentFrames = 1640;  // the longest lane, 1617 + 23, fills a segment exactly
constexpr std::int32_t kLengths[kFilters] = {1617, 1557, 1491, 1422, 1356, 1277,
                                             1188, 1116, 556,  441,  341,  225};
constexpr std::int32_t kSpread = 23;

struct LaneLengths {
  std::int32_t of[kFilters][2];
};
// Even filters are longer on the right lane, odd ones on the left.
constexpr LaneLengths makeLaneLengths() {
  LaneLengths t{};
  for (int f = 0; f < kFilters; ++f) {
    t.of[f][0] = kLengths[f] + (f % 2 == 1 ? kSpread : 0);
    t.of[f][1] = kLengths[f] + (f % 2 == 0 ? kSpread : 0);
  }
  return t;
}
constexpr LaneLengths kLaneLengths = makeLaneLengths();

struct ReverbState {
  std::int32_t position[kFilters][2];  // per filter and lane, the index within its segment
  StereoPair combState[kCombs];        // the last value each comb wrote (its low-pass output)
  StereoPair dcIn;
  StereoPair dcOut;  // also the node's alive pair: nonzero while the reverb rings
};

// One filter's line as its two lanes see it: each lane reads and writes its own double of the
// segment's entries, at its own position, wrapping at its own length.
struct Line {
  double* segment;
  std::int32_t position[2];
  const std::int32_t* length;

  Line(double* buffer, const ReverbState& s, int f)
      : segment(buffer + 2 * kSegmentFrames * f),
        position{s.position[f][0], s.position[f][1]},
        length(kLaneLengths.of[f]) {}
  StereoPair read() const {
    return StereoPair{segment[2 * position[0]], segment[2 * position[1] + 1]};
  }
  void write(StereoPair v) const {
    segment[2 * position[0]] = v[0];
    segment[2 * position[1] + 1] = v[1];
  }
  void advance() {
    for (int lane = 0; lane < 2; ++lane) {
      std::int32_t next = position[lane] + 1;
      position[lane] = next < length[lane] ? next : 0;
    }
  }
  // Whether neither lane wraps within the next n frames: then its positions simply step on.
  bool runsFor(int n) const { return position[0] + n < length[0] && position[1] + n < length[1]; }
  // The read and write addresses of the lanes k frames on, when they run on without a wrap.
  double* lane0(int k) const { return segment + 2 * (position[0] + k); }
  double* lane1(int k) const { return segment + 2 * (position[1] + k) + 1; }
  void skip(int n) {
    position[0] += n;
    position[1] += n;
  }
  void store(ReverbState& s, int f) const {
    s.position[f][0] = position[0];
    s.position[f][1] = position[1];
  }
};

// N combs side by side over a span in which none of their lines wraps. Each comb's feedback runs
// through its damping low-pass frame after frame, a chain that waits on itself; four chains at
// once keep the processor busy (two left it waiting, eight are no faster). Every comb and frame
// gets the same arithmetic, and the comb outputs join each frame's sum in comb order.
template <int N>
void runCombs(double* buffer, ReverbState& s, int c, const StereoPair* x,
              const StereoPair* feedback, const StereoPair* damp, StereoPair* acc, Span span) {
  double* left[N];
  double* right[N];
  StereoPair state[N];
#pragma GCC unroll 4
  for (int k = 0; k < N; ++k) {
    Line line(buffer, s, c + k);
    left[k] = line.lane0(0);
    right[k] = line.lane1(0);
    state[k] = s.combState[c + k];
  }
  for (int t = span.first, j = 0; t < span.end; ++t, j += 2) {
    const StereoPair f = feedback[t], in = x[t], d = damp[t];
    StereoPair sum = acc[t];
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
      const StereoPair a{left[k][j], right[k][j]};
      sum = sum + a;
      const StereoPair v = a * f + in;
      state[k] = (state[k] - v) * d + v;
      left[k][j] = state[k][0];
      right[k][j] = state[k][1];
    }
    acc[t] = sum;
  }
  const int frames = span.end - span.first;
#pragma GCC unroll 4
  for (int k = 0; k < N; ++k) {
    Line line(buffer, s, c + k);
    line.skip(frames);
    line.store(s, c + k);
    s.combState[c + k] = state[k];
  }
}

// Whether none of the lines of filters first to first + n - 1 wraps within the next frames.
bool linesRun(double* buffer, const ReverbState& s, int first, int n, int frames) {
  for (int f = first; f < first + n; ++f) {
    if (!Line(buffer, s, f).runsFor(frames)) return false;
  }
  return true;
}

}  // namespace

void initReverb(Engine&, Node& node) {
  node.buffer = allocate(sizeof(double) * 2 * kSegmentFrames * kFilters);
}

// Filter by filter over the span: every line is longer than a period, so no filter reads in one
// frame what it wrote in another frame of the same span, and each frame's arithmetic and order of
// sums stay as they would be frame by frame.
void tickReverb(Engine& engine, Node& node, Span span) {
  ReverbState& s = stateOf<ReverbState>(node);
  double* buffer = static_cast<double*>(node.buffer);
  const StereoPair* inFrames = inputFrames(node, 0);
  const StereoPair* levelIn = inputFrames(node, 1);
  const StereoPair* roomIn = inputFrames(node, 2);
  const StereoPair* dampIn = inputFrames(node, 3);
  const StereoPair* mixIn = inputFrames(node, 4);
  const StereoPair* widthIn = inputFrames(node, 5);

  // Every mapping is taken on every frame: this node has no control frames. Controls that are
  // constants (the usual case) map to the same values in every frame, so those are taken once
  // (but by the reference, which maps them every frame).
  bool constantControls = !engine.render.reference;
  for (int i = 1; i <= 5; ++i) {
    constantControls = constantControls && node.inputs[i]->type == type::kConstant;
  }
  auto gainOf = [](StereoPair level) { return maxPair(level * level * level, pair(0.0)); };
  auto feedbackOf = [](StereoPair room) {
    return maxPair(room, pair(0.0)) * pair(0.28125) + pair(0.703125);
  };
  StereoPair x[kPeriodFrames], feedback[kPeriodFrames], damp[kPeriodFrames], acc[kPeriodFrames];
  if (constantControls) {
    const int first = span.first;
    const StereoPair gain = gainOf(levelIn[first]);
    const StereoPair roomFeedback = feedbackOf(roomIn[first]);
    const StereoPair damping = clampPair(dampIn[first], 0.0, 1.0);
    for (int t = span.first; t < span.end; ++t) {
      const StereoPair in = inFrames[t];
      feedback[t] = roomFeedback;
      damp[t] = damping;
      x[t] = gain * pair(in[0] + in[1]);
      acc[t] = pair(0.0);
    }
  } else {
    for (int t = span.first; t < span.end; ++t) {
      const StereoPair in = inFrames[t];
      feedback[t] = feedbackOf(roomIn[t]);
      damp[t] = clampPair(dampIn[t], 0.0, 1.0);
      x[t] = gainOf(levelIn[t]) * pair(in[0] + in[1]);
      acc[t] = pair(0.0);
    }
  }
  // The comb outputs are summed in segment order, each partial sum rounded on its own.
  const int frames = span.end - span.first;
  // The reference computes a frame at a time, where combs side by side gain nothing (and a
  // program built for size, which renders by the reference alone, leaves their code out).
  const bool sideBySide = !engine.render.reference;
  for (int c = 0; c < kCombs;) {
    if (sideBySide && c + 4 <= kCombs && linesRun(buffer, s, c, 4, frames)) {
      runCombs<4>(buffer, s, c, x, feedback, damp, acc, span);
      c += 4;
      continue;
    }
    if (sideBySide && c + 2 <= kCombs && linesRun(buffer, s, c, 2, frames)) {
      runCombs<2>(buffer, s, c, x, feedback, damp, acc, span);
      c += 2;
      continue;
    }
    Line line(buffer, s, c);
    StereoPair state = s.combState[c];
    for (int t = span.first; t < span.end; ++t) {
      StereoPair a = line.read();
      acc[t] = acc[t] + a;
      StereoPair v = a * feedback[t] + x[t];
      // The low-pass filters input plus feedback before it enters the line.
      state = (state - v) * damp[t] + v;
      line.write(state);
      line.advance();
    }
    s.combState[c] = state;
    line.store(s, c);
    ++c;
  }
  for (int f = kCombs; f < kFilters; ++f) {
    Line line(buffer, s, f);
    if (line.runsFor(frames)) {
      double* left = line.lane0(0);
      double* right = line.lane1(0);
      for (int t = span.first, j = 0; t < span.end; ++t, j += 2) {
        StereoPair a{left[j], right[j]};
        StereoPair v = a * pair(k::kReverbAllpassGain) + acc[t];
        left[j] = v[0];
        right[j] = v[1];
        acc[t] = a - v * pair(k::kReverbAllpassGain);
      }
      line.skip(frames);
      line.store(s, f);
      continue;
    }
    for (int t = span.first; t < span.end; ++t) {
      StereoPair a = line.read();
      StereoPair v = a * pair(k::kReverbAllpassGain) + acc[t];
      line.write(v);
      acc[t] = a - v * pair(k::kReverbAllpassGain);
      line.advance();
    }
    line.store(s, f);
  }

  // The DC blocker, then the width and the mix, from controls already clamped. The blocker's
  // state is worked on in registers: the stores to the outputs could otherwise alias the record.
  StereoPair dcIn = s.dcIn;
  StereoPair dcOut = s.dcOut;
  auto finishFrame = [&](int t, StereoPair m, StereoPair w) {
    StereoPair y = (acc[t] - dcIn) + dcOut * pair(k::kDcBlockerPole);
    dcIn = acc[t];
    dcOut = y;
    node.alives[t] = y;
    const StereoPair in = inFrames[t];
    StereoPair wet = y * (pair(1.0) + w) * pair(0.5) + swapLanes(y) * (pair(1.0) - w) * pair(0.5);
    node.outs[t] = (wet - in) * m + in;
  };
  if (constantControls) {
    const StereoPair m = clampPair(mixIn[span.first], 0.0, 1.0);
    const StereoPair w = clampPair(widthIn[span.first], 0.0, 1.0);
    for (int t = span.first; t < span.end; ++t) finishFrame(t, m, w);
  } else {
    for (int t = span.first; t < span.end; ++t) {
      finishFrame(t, clampPair(mixIn[t], 0.0, 1.0), clampPair(widthIn[t], 0.0, 1.0));
    }
  }
  s.dcIn = dcIn;
  s.dcOut = dcOut;
}

}  // namespace exemusic
