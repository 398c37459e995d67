// AutoOff: its product, the level updates of a span, and the bound above which it stays awake.
#include "engine/auto_off.h"

#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

// The product alone: the level is updated by whoever runs it (the pull, the schedule).
void tickAutoOff(Engine& engine, Node& node, Span span) {
  tickOutput(engine, node, span);
}

// The level falls by at most the factor 0.9999475479125977 per update, less three roundings
// toward zero, while the product is finite; above this bound it cannot reach the threshold
// within a period of `updatesPerFrame` updates per frame.
AutoOffGuard guardOf(Node& autoOff, int updatesPerFrame) {
  double bound = k::kPoint00001;
  for (int u = 0; u < kPeriodFrames * updatesPerFrame; ++u) {
    bound = bound / (k::kAutoOffDecay * (1.0 - 1e-15));
  }
  return AutoOffGuard{&autoOff, bound * 1.0001};
}

bool autoOffStaysAwake(const AutoOffGuard& guard) {
  const StereoPair& level = stateOf<AutoOffState>(*guard.node).level;
  return level[0] > guard.awakeAbove || level[1] > guard.awakeAbove;
}

// An awake AutoOff over the span: per frame its product and its level updates, each update only
// while it is still awake, exactly as successive calls in one frame behave. The product has no
// state, so it is taken for the whole span at once; the frames after the AutoOff falls asleep
// hold its last one instead.
void autoOffFrames(Engine& engine, Node& x, Span span, int updates) {
  AutoOffState& s = stateOf<AutoOffState>(x);
  if (!anyBits(s.runMask)) {
    holdFrames(x, span);
    return;
  }
  tickAutoOff(engine, x, span);
  // The level's recurrence is the span's critical path: held in registers, not in the record.
  AutoOffState level = s;
  int t = span.first;
  while (t < span.end) {
    for (int u = 0; u < updates && anyBits(level.runMask); ++u) updateLevel(level, x.outs[t]);
    ++t;
    if (!anyBits(level.runMask)) break;
  }
  s = level;
  x.stamp = x.lastRun = clockOf(engine, t - 1);
  holdFrames(x, Span{t, span.end});
}

// The AutoOffs waiting here stay awake through the span (a lane's level cannot fall to the
// threshold within a period), so every update runs: the run mask, which only stops updates, is
// taken from the last level alone. Each level is a recurrence of its own: four of them step
// side by side, frame by frame, their levels in registers.
void finishLevelUpdates(Engine& engine, Span span) {
  static constexpr StereoPair kNoProducts[kPeriodFrames] = {};
  const std::vector<LevelUpdates>& pending = engine.render.levelUpdates;
  for (std::size_t from = 0; from < pending.size(); from += 4) {
    struct Lane {
      StereoPair level;
      const StereoPair* products;
      int perFrame;
    };
    Lane lanes[4];
    for (std::size_t k = 0; k < 4; ++k) {
      if (from + k < pending.size()) {
        const LevelUpdates& updates = pending[from + k];
        lanes[k] = {stateOf<AutoOffState>(*updates.autoOff).level, updates.autoOff->outs,
                    updates.perFrame};
      } else {
        lanes[k] = {pair(0.0), kNoProducts, 0};  // no AutoOff: no updates
      }
    }
    auto update = [&](Lane& lane, int t) {
      const StereoPair magnitude = absPair(lane.products[t]);
      for (int u = 0; u < lane.perFrame; ++u) lane.level = decayedLevel(lane.level, magnitude);
    };
    for (int t = span.first; t < span.end; ++t) {
      update(lanes[0], t);
      update(lanes[1], t);
      update(lanes[2], t);
      update(lanes[3], t);
    }
    for (std::size_t k = 0; k < 4 && from + k < pending.size(); ++k) {
      AutoOffState& s = stateOf<AutoOffState>(*pending[from + k].autoOff);
      s.level = lanes[k].level;
      s.runMask = runMaskFor(lanes[k].level);
    }
  }
  engine.render.levelUpdates.clear();
}

}  // namespace exemusic
