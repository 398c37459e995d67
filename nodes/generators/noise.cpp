// Noise: white noise from the engine's random generator, optionally blended with pink noise
// from a three-pole filter.
#include "nodes/generators/noise.h"

#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

void tickNoise(Engine& engine, Node& node, Span span) {
  NoiseState& s = noiseStateOf(node);
  const StereoPair* amountIn = inputFrames(node, 0);
  const StereoPair* gain = inputFrames(node, 1);
  for (int t = span.first; t < span.end; ++t) {
    const StereoPair w = randomPair(drawState(engine, t));
    const StereoPair amount = amountIn[t];
    StereoPair value = w;
    // Any bit counts: an amount of -0.0 still runs the filter.
    if (anyBits(amount)) {
      s.b0 = pair(k::kBelowOne) * s.b0 + pair(k::kPinkGain0) * w;
      s.b1 = pair(k::kPinkPole1) * s.b1 + pair(k::kPinkGain1) * w;
      s.b2 = pair(k::kPinkPole2) * s.b2 + pair(k::kPinkGain2) * w;
      // Summed left to right, then scaled.
      StereoPair pink = (s.b0 + s.b1 + s.b2 + pair(k::kPinkDirect) * w) * pair(k::kPoint2);
      pink = clampPair(pink, -1.0, 1.0);
      value = (pink - w) * amount + w;
    }
    node.outs[t] = value * gain[t];
  }
}

}  // namespace exemusic
