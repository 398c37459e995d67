// GrainTable: on its first tick cuts its source into cycles (between rising zero crossings, or
// in fixed slices), resamples each to one common length into its own table, then plays that
// table like a wavetable whose scan input crossfades from cycle to cycle at equal power.
#include <cmath>

#include "engine/engine.h"
#include "engine/layouts/samples.h"
#include "engine/math/truncate.h"
#include "engine/node_types.h"
#include "nodes/generators/sample_source.h"

namespace exemusic {
namespace {

// The table is capped at 2^24 frames (256 MiB); a larger request keeps fewer cycles.
constexpr std::int64_t kMostTableFrames = std::int64_t{1} << 24;

struct GrainTableState {
  SampleSource source;  // the input source until the build, then the node's own table
  StereoPair cyclePhase;
  StereoPair cycleLength;
  StereoPair cycleCount;
  StereoPair phaseStep;
  StereoPair fadeFrames;
  StereoPair fadeFrom;
};

// floor(max(control x 32 x 32, 2.0)) or the truncation of max(control x 32 x 32, 0), kept
// within the table's cap.
std::int64_t wholeCount(double value, double atLeast, bool floorIt) {
  double v = value > atLeast ? value : atLeast;
  if (floorIt) v = std::floor(v);
  if (!(v < static_cast<double>(kMostTableFrames))) return kMostTableFrames;
  return truncateTo<std::int64_t>(v);
}

// Built in the node's first frame t, from that frame's inputs.
void build(Engine& engine, Node& node, GrainTableState& s, int t) {
  takeSource(engine, node, node.params[0]);
  bool usable = hasFrames(node);
  const StereoPair* from = s.source.sampleFrames;
  std::int64_t sourceLength = usable ? truncateTo<std::int64_t>(s.source.sampleLength[0]) : 0;

  s.phaseStep = exp2Pair(inputFrames(node, 2)[t] * pair(128.0) * pair(k::kOneTwelfth));
  StereoPair lengthControl = inputFrames(node, 3)[t] * pair(32.0) * pair(32.0);
  std::int64_t n = wholeCount(lengthControl[0], 2.0, true);
  std::int64_t distance = wholeCount(lengthControl[1], 2.0, true);
  s.cycleLength = pair(static_cast<double>(n));
  StereoPair countControl = inputFrames(node, 4)[t] * pair(32.0) * pair(32.0);
  std::int64_t cycles = wholeCount(countControl[0], 0.0, false);
  std::int64_t gap = wholeCount(countControl[1], 0.0, false);
  if (cycles > kMostTableFrames / n) cycles = kMostTableFrames / n;

  auto* table = static_cast<StereoPair*>(allocate(sizeof(StereoPair) * n * cycles));
  node.buffer = table;
  std::int64_t built = 0;
  std::int64_t searchFrom = 0;
  for (std::int64_t c = 0; c < cycles && usable; ++c) {
    std::int64_t start;
    std::int64_t end;
    if ((node.params[0] & layout::kFixedSlices) != 0) {
      start = searchFrom;
      end = searchFrom + distance;
      if (end >= sourceLength) break;
    } else {
      start = searchFrom;
      if (!findRisingZeroCrossing(node, start)) break;
      end = start + distance;
      if (!findRisingZeroCrossing(node, end)) break;
    }
    // Both frames of each step come from whole read positions: the second one is the frame at
    // the next read position, not the one after the first.
    double x = static_cast<double>(start);
    double step = static_cast<double>(end - start) / static_cast<double>(n);
    StereoPair* cycle = table + built * n;
    for (std::int64_t k = 0; k < n; ++k) {
      double first = std::floor(x);
      std::int64_t a = truncateTo<std::int64_t>(first);
      std::int64_t b = truncateTo<std::int64_t>(std::floor(x + step));
      if (b >= sourceLength) b = sourceLength - 1;
      cycle[k] = (from[b] - from[a]) * pair(x - first) + from[a];
      x = x + step;
    }
    ++built;
    searchFrom = end + gap;
  }
  s.cycleCount = pair(static_cast<double>(built));
  s.source.sampleLength = pair(static_cast<double>(n * built));
  s.source.sampleFrames = table;
}

}  // namespace

namespace {

// The table played over the span, each read made by `read`; returns the state after it. The state
// is worked on in registers: the stores to the outputs could otherwise alias the record.
template <typename Read>
GrainTableState playFrames(Node& node, GrainTableState s, Span span, Read read) {
  const StereoPair* scan = inputFrames(node, 1);
  const bool declick = (node.params[0] & layout::kDeclick) != 0;
  // The crossfade's gains depend on the scan position alone, which often stands still for a
  // span (a fixed scan): the two sines are computed again only when it moves.
  // q is never NaN (the max with 0 takes 0 for it), so the NaN pattern here matches no frame.
  StereoPair gainsFor = fromBits(~LaneBits{0, 0});
  StereoPair gain1 = pair(0.0);
  StereoPair gain2 = pair(0.0);
  const StereoPair n = s.cycleLength;
  for (int t = span.first; t < span.end; ++t) {
    StereoPair q = maxPair(minPair(s.cycleCount - pair(1.0), scan[t] * s.cycleCount), pair(0.0));
    StereoPair qi = floorPair(q);
    StereoPair f = q - qi;
    StereoPair p1 = qi * n + s.cyclePhase;
    StereoPair p2 = p1 + n;  // the same phase one cycle on; the read wraps past the last cycle
    StereoPair v1 = read(p1);
    StereoPair v2 = read(p2);
    if (!sameBits(q, gainsFor)) {
      // Cosine and sine of f x pi/2: an equal-power crossfade. A scan that is the same in both
      // lanes (the usual mono LFO) needs one lane of each, so one call computes both.
      if (lanesAlike(q)) {
        const double angle = f[0] * k::kHalfPi;
        const StereoPair both = sinePair(StereoPair{angle + k::kHalfPi, angle});
        gain1 = pair(both[0]);
        gain2 = pair(both[1]);
      } else {
        gain1 = sinePair(f * pair(k::kHalfPi) + pair(k::kHalfPi));
        gain2 = sinePair(f * pair(k::kHalfPi));
      }
      gainsFor = q;
    }
    StereoPair out = gain1 * v1 + gain2 * v2;

    // A lane wraps once a cycle: a branch the processor predicts, where a choice in every frame
    // would make each frame's phase and fade wait on the frame before.
    s.cyclePhase = s.cyclePhase + s.phaseStep;
    const LaneMask wrapped = s.cyclePhase >= n;
    const bool wraps = anyLane(wrapped);
    if (wraps) s.cyclePhase = select(wrapped, s.cyclePhase - n, s.cyclePhase);

    if (declick) {
      // The fade counts down from 10 and then rests at 0 for most of a cycle: 0 / 10 is 0.
      const StereoPair fade = anyBits(s.fadeFrames) ? s.fadeFrames / pair(10.0) : pair(0.0);
      out = out + fade * (s.fadeFrom - out);
      s.fadeFrames = maxPair(s.fadeFrames - pair(1.0), pair(0.0));
      if (wraps) {
        s.fadeFrames = select(wrapped, pair(10.0), s.fadeFrames);
        s.fadeFrom = select(wrapped, out, s.fadeFrom);
      }
    }
    node.outs[t] = out;
  }
  return s;
}

// Whether every read of the span falls at one position in both lanes: the scan, the phase and
// the table's sizes are each the same in both lanes (as they are for a mono source played at a
// note's pitch), so every position computed from them is too.
bool readsBothLanesAlike(const Node& node, const GrainTableState& s, Span span) {
  return lanesAlike(s.cyclePhase) && lanesAlike(s.phaseStep) && lanesAlike(s.cycleLength) &&
         lanesAlike(s.cycleCount) && lanesAlike(s.source.sampleLength) &&
         framesAlike(inputFrames(node, 1), span);
}

}  // namespace

void tickGrainTable(Engine& engine, Node& node, Span span) {
  // The alive pair marks the build, once, in the node's first frame.
  if (!anyBits(latestAlive(node))) build(engine, node, stateOf<GrainTableState>(node), span.first);
  for (int t = span.first; t < span.end; ++t) node.alives[t] = pair(1.0);
  if (!hasFrames(node)) {  // no cycle was found: silence
    for (int t = span.first; t < span.end; ++t) node.outs[t] = pair(0.0);
    return;
  }
  GrainTableState& s = stateOf<GrainTableState>(node);
  const SampleSource source = s.source;
  if (!engine.render.reference && readsBothLanesAlike(node, s, span)) {
    s = playFrames(node, s, span, [&](StereoPair p) { return readSampleBothLanes(source, p); });
  } else {
    s = playFrames(node, s, span, [&](StereoPair p) { return readSample(source, p); });
  }
}

}  // namespace exemusic
