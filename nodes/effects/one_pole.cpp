// OnePole: a one-pole smoother whose coefficient, when negative, makes it a high-frequency
// emphasis filter instead (unity gain at the Nyquist frequency).
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {
namespace {

struct OnePoleState {
  StereoPair a;   // input gain
  StereoPair b;   // feedback gain
  StereoPair y1;  // previous output
};

}  // namespace

void tickOnePole(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 2);
  OnePoleState& s = stateOf<OnePoleState>(node);
  if (isControlFrame(engine.sampleClock)) {
    StereoPair c = clampPair(inputOut(node, 1), -1.0, 1.0);
    s.a = pair(1.0) - absPair(c);
    s.b = c;
  }
  s.y1 = s.a * inputOut(node, 0) + s.b * s.y1;
  node.out = s.y1;
}

}  // namespace exemusic
