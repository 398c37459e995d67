// Shaper and Drive, two forms of the rational waveshaper (1 + k) x / (1 + k |x|), and Pan, a
// square-root panner; each takes its control on control frames only.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {
namespace {

struct ShaperState {
  StereoPair k;  // zero until the first control frame: a straight line
};

struct PanState {
  StereoPair gains;  // zero until the first control frame: silence
};

StereoPair shapingAmount(StereoPair a) {
  return (a + a) / (pair(1.0) - a);
}

}  // namespace

void tickShaper(Engine&, Node& node, Span span) {
  ShaperState& s = stateOf<ShaperState>(node);
  if (isControlFrame(span)) {
    s.k = shapingAmount(clampPair(inputFrames(node, 1)[0], -k::kBelowOne, k::kBelowOne));
  }
  const StereoPair k = s.k;
  const StereoPair* in = inputFrames(node, 0);
  for (int t = span.first; t < span.end; ++t) {
    // |x| limited to 1 in the denominator: beyond +-1 the curve continues as a straight line.
    StereoPair x = in[t];
    node.outs[t] = ((k + pair(1.0)) * x) / (minPair(absPair(x), pair(1.0)) * k + pair(1.0));
  }
}

void tickDrive(Engine&, Node& node, Span span) {
  // Other parameter words select nothing: the output keeps its previous value.
  if (node.params[0] != 0) {
    for (int t = span.first; t < span.end; ++t) node.outs[t] = latestOut(node);
    return;
  }
  ShaperState& s = stateOf<ShaperState>(node);
  if (isControlFrame(span)) {
    StereoPair c = minPair(maxPair(inputFrames(node, 1)[0], pair(0.0)), pair(k::kBelowOne));
    s.k = shapingAmount(sqrtPair(c));
  }
  const StereoPair k = s.k;
  const StereoPair* in = inputFrames(node, 0);
  for (int t = span.first; t < span.end; ++t) {
    StereoPair x = in[t];
    node.outs[t] = ((k + pair(1.0)) * x) / (absPair(x) * k + pair(1.0));
  }
}

void tickPan(Engine&, Node& node, Span span) {
  PanState& s = stateOf<PanState>(node);
  if (isControlFrame(span)) {
    StereoPair p = clampPair(inputFrames(node, 1)[0], 0.0, 1.0);
    // Crossed over: the left gain follows the control's right lane and the right gain its
    // left lane; a mono control gives the ordinary law.
    s.gains = sqrtPair(StereoPair{1.0 - p[1], p[0]});
  }
  const StereoPair gains = s.gains;
  const StereoPair* in = inputFrames(node, 0);
  for (int t = span.first; t < span.end; ++t) node.outs[t] = gains * in[t];
}

}  // namespace exemusic
