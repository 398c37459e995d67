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

struct Tap {
  double* left;
  double* right;
  StereoPair read() const { return StereoPair{*left, *right}; }
  void write(StereoPair v) const {
    *left = v[0];
    *right = v[1];
  }
};

// Each lane of a filter reads and writes its own double of the segment's entries.
Tap tapOf(double* buffer, const ReverbState& s, int f) {
  double* segment = buffer + 2 * kSegmentFrames * f;
  return Tap{segment + 2 * s.position[f][0], segment + 2 * s.position[f][1] + 1};
}

void advance(ReverbState& s, int f) {
  for (int lane = 0; lane < 2; ++lane) {
    std::int32_t next = s.position[f][lane] + 1;
    s.position[f][lane] = next < kLaneLengths.of[f][lane] ? next : 0;
  }
}

}  // namespace

void tickReverb(Engine&, Node& node, Span span) {
  ReverbState& s = stateOf<ReverbState>(node);
  double* buffer = static_cast<double*>(node.buffer);
  const StereoPair* inFrames = inputFrames(node, 0);
  const StereoPair* levelIn = inputFrames(node, 1);
  const StereoPair* roomIn = inputFrames(node, 2);
  const StereoPair* dampIn = inputFrames(node, 3);
  const StereoPair* mixIn = inputFrames(node, 4);
  const StereoPair* widthIn = inputFrames(node, 5);

  for (int t = span.first; t < span.end; ++t) {
    // Every mapping is taken on every frame: this node has no control frames.
    const StereoPair in = inFrames[t];
    StereoPair level = levelIn[t];
    StereoPair gain = maxPair(level * level * level, pair(0.0));
    StereoPair feedback = maxPair(roomIn[t], pair(0.0)) * pair(0.28125) + pair(0.703125);
    StereoPair damp = clampPair(dampIn[t], 0.0, 1.0);
    StereoPair m = clampPair(mixIn[t], 0.0, 1.0);
    StereoPair w = clampPair(widthIn[t], 0.0, 1.0);

    StereoPair x = gain * pair(in[0] + in[1]);
    // The comb outputs are summed in segment order, each partial sum rounded on its own.
    StereoPair acc = pair(0.0);
    for (int c = 0; c < kCombs; ++c) {
      Tap tap = tapOf(buffer, s, c);
      StereoPair a = tap.read();
      acc = acc + a;
      StereoPair v = a * feedback + x;
      // The low-pass filters input plus feedback before it enters the line.
      s.combState[c] = (s.combState[c] - v) * damp + v;
      tap.write(s.combState[c]);
      advance(s, c);
    }
    for (int f = kCombs; f < kFilters; ++f) {
      Tap tap = tapOf(buffer, s, f);
      StereoPair a = tap.read();
      StereoPair v = a * pair(k::kReverbAllpassGain) + acc;
      tap.write(v);
      acc = a - v * pair(k::kReverbAllpassGain);
      advance(s, f);
    }

    StereoPair y = (acc - s.dcIn) + s.dcOut * pair(k::kDcBlockerPole);
    s.dcIn = acc;
    s.dcOut = y;
    node.alives[t] = y;

    StereoPair wet = y * (pair(1.0) + w) * pair(0.5) + swapLanes(y) * (pair(1.0) - w) * pair(0.5);
    node.outs[t] = (wet - in) * m + in;
  }
}

}  // namespace exemusic
