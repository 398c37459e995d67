// Compressor (a feed-forward gain computer in decibels, compressing above its threshold or
// expanding below it) and EnvelopeFollower (a peak follower with attack and release).
#include "nodes/effects/dynamics.h"

#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {
namespace {

struct CompressorState {
  StereoPair attack;
  StereoPair release;
  StereoPair ratio;      // R
  StereoPair threshold;  // thr, dB
  StereoPair env;        // the smoothed detector level, dB; starts at 0 dB
};

struct FollowerState {
  StereoPair attack;
  StereoPair release;
};

}  // namespace

void tickCompressor(Engine&, Node& node, Span span) {
  CompressorState& s = stateOf<CompressorState>(node);
  if (isControlFrame(span)) {
    // 0.75 is 0 dB and each 1/128 of the control one decibel.
    s.threshold = (inputFrames(node, 2)[0] - pair(0.75)) * pair(128.0);
    s.ratio = exp2Pair(inputFrames(node, 3)[0] * pair(6.0));
    s.attack = timeToCoefficient(inputFrames(node, 4)[0], k::kPoint00001, 1.0);
    s.release = timeToCoefficient(inputFrames(node, 5)[0], k::kPoint00001, 10.0);
  }
  const StereoPair* signal = inputFrames(node, 0);
  const StereoPair* detector = inputFrames(node, 1);
  StereoPair env = s.env;
  for (int t = span.first; t < span.end; ++t) {
    StereoPair lvl = levelToDb(detector[t]);
    StereoPair k = select(env < lvl, s.attack, s.release);
    env = (env - lvl) * k + lvl;
    StereoPair over = env - s.threshold;
    // Compression above the threshold when R <= 1, expansion at or below it when R > 1.
    LaneMask applied = (over > pair(0.0)) == (s.ratio <= pair(1.0));
    if (!anyLane(applied)) {
      node.outs[t] = signal[t];
      continue;
    }
    StereoPair g = exp2Pair(((s.ratio - pair(1.0)) * over) / pair(6.0));
    node.outs[t] = signal[t] * select(applied, g, pair(1.0));
  }
  s.env = env;
}

void tickEnvelopeFollower(Engine&, Node& node, Span span) {
  FollowerState& s = stateOf<FollowerState>(node);
  if (isControlFrame(span)) {
    s.attack = timeToCoefficient(inputFrames(node, 1)[0], k::kPoint001, 1.0);
    s.release = timeToCoefficient(inputFrames(node, 2)[0], k::kPoint001, 10.0);
  }
  // The output is the envelope itself.
  const StereoPair* in = inputFrames(node, 0);
  StereoPair envelope = latestOut(node);
  for (int t = span.first; t < span.end; ++t) {
    StereoPair a = absPair(in[t]);
    StereoPair k = select(envelope < a, s.attack, s.release);
    envelope = (envelope - a) * k + a;
    node.outs[t] = envelope;
  }
}

}  // namespace exemusic
