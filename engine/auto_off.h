// AutoOff: a channel's product that puts its whole input sub-graph to sleep once it has been
// silent for a while; the sequencer wakes it on every note event of its channel. Its product,
// level, sleep and waking live here; the schedule and the pull skip what an asleep one holds.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/math/primitives.h"
#include "engine/node.h"

namespace exemusic {

struct Engine;

struct AutoOffState {
  StereoPair runMask;
  StereoPair level;
  // Asleep: the frames of a period (bit t for frame t) that already hold the output it keeps.
  std::uint32_t heldFrames;
};

// An AutoOff of a schedule, and the level above which it cannot fall asleep within a period.
struct AutoOffGuard {
  Node* node;
  double awakeAbove;
};

// An AutoOff of the global graph whose level updates wait for the end of a span run a step at a
// time (its level cannot fall to the threshold within the span, and nothing reads it sooner).
struct LevelUpdates {
  Node* autoOff;
  int perFrame;
};

// A note event on its channel: awake, at the level of a fresh note.
inline void wakeAutoOff(Node& autoOff) {
  AutoOffState& s = stateOf<AutoOffState>(autoOff);
  s.runMask = fromBits(LaneBits{~0ULL, ~0ULL});
  s.level = pair(0.125);
  s.heldFrames = 0;
}

inline bool isAsleep(const Node& autoOff) {
  return !anyBits(stateOf<AutoOffState>(autoOff).runMask);
}

// An asleep AutoOff's frames of the span hold its last output and alive pairs. Taken once: the
// frames written hold the same pairs, so the newest ones stay what they were. Nothing else
// writes its frames until it wakes, so once every frame of a period holds them an asleep channel
// costs a test per span.
inline void holdFrames(Node& x, Span span) {
  AutoOffState& s = stateOf<AutoOffState>(x);
  constexpr std::uint32_t kWholePeriod = (1u << kPeriodFrames) - 1;
  if (s.heldFrames == kWholePeriod) return;
  const StereoPair out = latestOut(x);
  const StereoPair alive = latestAlive(x);
  for (int t = span.first; t < span.end; ++t) {
    x.outs[t] = out;
    x.alives[t] = alive;
  }
  s.heldFrames |= (kWholePeriod >> (kPeriodFrames - (span.end - span.first))) << span.first;
}

// A channel's level after one call that passed on a product of this magnitude: it decays per
// call, not per frame.
inline StereoPair decayedLevel(StereoPair level, StereoPair magnitude) {
  return (level - magnitude) * pair(k::kAutoOffDecay) + magnitude;
}

inline StereoPair runMaskFor(StereoPair level) {
  return maskPair(pair(k::kPoint00001) < level);
}

// Updates a channel's level from the product it passes on.
inline void updateLevel(AutoOffState& s, StereoPair product) {
  s.level = decayedLevel(s.level, absPair(product));
  s.runMask = runMaskFor(s.level);
}

// The guard of an AutoOff that updates its level `updatesPerFrame` times a frame.
AutoOffGuard guardOf(Node& autoOff, int updatesPerFrame);
// An awake AutoOff whose level cannot reach its threshold within the period.
bool autoOffStaysAwake(const AutoOffGuard& guard);

// An awake AutoOff over the span: per frame its product and its level updates, each update only
// while it is still awake, exactly as successive calls in one frame behave.
void autoOffFrames(Engine& engine, Node& x, Span span, int updates);
// The level updates that waited for the end of the span, four AutoOffs side by side frame by
// frame (each one's updates in its own order, the recurrences overlapping).
void finishLevelUpdates(Engine& engine, Span span);

}  // namespace exemusic
