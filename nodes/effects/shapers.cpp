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

void tickShaper(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 2);
  ShaperState& s = stateOf<ShaperState>(node);
  if (isControlFrame(engine.sampleClock)) {
    s.k = shapingAmount(clampPair(inputOut(node, 1), -k::kBelowOne, k::kBelowOne));
  }
  // |x| limited to 1 in the denominator: beyond +-1 the curve continues as a straight line.
  StereoPair x = inputOut(node, 0);
  node.out = ((s.k + pair(1.0)) * x) / (minPair(absPair(x), pair(1.0)) * s.k + pair(1.0));
}

void tickDrive(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 2);
  // Other parameter words select nothing: the output keeps its previous value.
  if (node.params[0] != 0) return;
  ShaperState& s = stateOf<ShaperState>(node);
  if (isControlFrame(engine.sampleClock)) {
    StereoPair c = minPair(maxPair(inputOut(node, 1), pair(0.0)), pair(k::kBelowOne));
    s.k = shapingAmount(sqrtPair(c));
  }
  StereoPair x = inputOut(node, 0);
  node.out = ((s.k + pair(1.0)) * x) / (absPair(x) * s.k + pair(1.0));
}

void tickPan(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 2);
  PanState& s = stateOf<PanState>(node);
  if (isControlFrame(engine.sampleClock)) {
    StereoPair p = clampPair(inputOut(node, 1), 0.0, 1.0);
    // Crossed over: the left gain follows the control's right lane and the right gain its
    // left lane; a mono control gives the ordinary law.
    s.gains = sqrtPair(StereoPair{1.0 - p[1], p[0]});
  }
  node.out = s.gains * inputOut(node, 0);
}

}  // namespace exemusic
