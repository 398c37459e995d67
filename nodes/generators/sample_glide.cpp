// SampleGlide: samples its input at a free, squared or key-tracked rate and glides from one
// sample to the next along a raised cosine; in gate mode a sample-and-hold.
#include "nodes/generators/sample_glide.h"

#include "engine/engine.h"
#include "engine/math/control_to_coefficient.h"
#include "engine/node_types.h"
#include "nodes/generators/waveform.h"

namespace exemusic {
namespace {

constexpr std::uint32_t kGateMode = 0x10;

}  // namespace

void tickSampleGlide(Engine& engine, Node& node, Span span) {
  // Worked on in registers: the stores to the outputs could otherwise alias the record.
  SampleGlideState s = sampleGlideStateOf(node);
  const std::uint32_t flags = node.params[0];
  const StereoPair* control = inputFrames(node, 1);

  if (isControlFrame(span)) {
    s.rate = controlToCoefficient(control[0], flags, noteIncrement(engine));
    if (flags & layout::kKeyTracking) {
      // Twice the voice's increment, halved again and transposed by (control - 0.25) x 128
      // semitones.
      StereoPair semitones = (pair(0.75) - pair(1.0) + control[0]) * pair(128.0);
      s.rate = exp2Pair(semitones * pair(k::kOneTwelfth)) * (s.rate * pair(0.5));
    }
  }

  const StereoPair* in = inputFrames(node, 0);
  const StereoPair* amount = inputFrames(node, 2);
  for (int t = span.first; t < span.end; ++t) {
    LaneMask trigger;
    if (flags & kGateMode) {
      s.countdown = pair(0.0);
      trigger = control[t] < pair(0.5);
    } else {
      s.countdown = s.countdown - s.rate;
      trigger = s.countdown < pair(0.0);
      s.countdown = s.countdown - floorPair(s.countdown);
    }
    s.previousSample = select(trigger, s.sampleValue, s.previousSample);
    s.sampleValue = select(trigger, in[t], s.sampleValue);

    // The cosine of pi x countdown: the glide is 1 just after a trigger and 0 at the next.
    StereoPair c = sinePair(s.countdown * pair(k::kPi) + pair(k::kHalfPi));
    StereoPair glide = (pair(1.0) - c) * pair(0.5);
    const StereoPair& v = s.sampleValue;
    node.outs[t] = (glide * (s.previousSample - v) + v - v) * amount[t] + v;
  }
  sampleGlideStateOf(node) = s;
}

}  // namespace exemusic
