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

void tickOnePole(Engine&, Node& node, Span span) {
  OnePoleState& s = stateOf<OnePoleState>(node);
  if (isControlFrame(span)) {
    StereoPair c = clampPair(inputFrames(node, 1)[0], -1.0, 1.0);
    s.a = pair(1.0) - absPair(c);
    s.b = c;
  }
  const StereoPair a = s.a;
  const StereoPair b = s.b;
  const StereoPair* in = inputFrames(node, 0);
  StereoPair y1 = s.y1;
  for (int t = span.first; t < span.end; ++t) {
    y1 = a * in[t] + b * y1;
    node.outs[t] = y1;
  }
  s.y1 = y1;
}

}  // namespace exemusic
