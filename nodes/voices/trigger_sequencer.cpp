// TriggerSequencer: a step pattern of up to 128 steps per lane, stepped by a clock input or by
// its own tempo-synced clock, with optional random jumps between pattern bytes.
#include <cmath>

#include "engine/engine.h"
#include "engine/math/truncate.h"
#include "engine/node_types.h"

namespace exemusic {

namespace {

struct TriggerSequencerState {
  StereoPair bit;       // the current step's bit within its byte: 1, 2, 4 ... 128; 0 before set-up
  StereoPair position;  // the current byte; fractional in random mode, truncated when used
  StereoPair phase;     // the internal clock, 0 <= phase < 1
};

constexpr double kHigh = 0.5;

// Pattern byte p of one lane: lane 0 in parameter words 1..8, lane 1 in words 9..16, low byte
// first.
inline unsigned patternByte(const Node& node, int lane, unsigned p) {
  const std::uint16_t word = node.params[1 + 8 * lane + (p >> 1)];
  return (p & 1) != 0 ? word >> 8 : word & 0xFF;
}

}  // namespace

void tickTriggerSequencer(Engine& engine, Node& node, Span span) {
  TriggerSequencerState s = stateOf<TriggerSequencerState>(node);
  const unsigned bytes = node.params[0] & 0xFF;
  const unsigned clockIndex = node.params[0] >> 8;
  const StereoPair n = pair(static_cast<double>(bytes));
  const StereoPair* step = inputFrames(node, 0);
  const StereoPair* restartIn = inputFrames(node, 1);
  const StereoPair* resetIn = inputFrames(node, 2);
  const StereoPair* randomIn = inputFrames(node, 3);

  // One step per note length on average: the fraction carries over from step to step. The
  // tempo holds through the call, so each frame's advance is the same quotient.
  StereoPair advance = pair(0.0);
  if (clockIndex != 0) {
    const double frames = static_cast<double>(kNoteLengthTable[clockIndex]) * 60.0 * 44100.0;
    advance = tempoPair(engine) / pair(frames);
  }
  for (int t = span.first; t < span.end; ++t) {
    if (t == 0 && allLanes(s.bit == pair(0.0))) s.bit = pair(1.0);  // its first control frame
    const LaneMask restart = restartIn[t] >= pair(kHigh);

    LaneMask clocked{0, 0};
    if (clockIndex != 0) {
      s.phase = s.phase + advance;
      clocked = s.phase >= pair(1.0);
      s.phase = s.phase - floorPair(s.phase);
      s.phase = select(restart, pair(0.0), s.phase);
    }
    const LaneMask stepped = (step[t] >= pair(kHigh)) | clocked;
    s.bit = select(stepped, s.bit * pair(2.0), s.bit);
    s.bit = select(restart, pair(1.0), s.bit);
    const LaneMask wrapped = s.bit >= pair(256.0);
    s.bit = select(wrapped, pair(1.0), s.bit);
    if (anyLane(wrapped)) {
      // One draw per wrapping frame, random mode or not: other random nodes see its effect.
      const StereoPair r = pair(std::fabs(randomPair(drawState(engine, t))[0]) * bytes);
      const LaneMask jump = randomIn[t] >= pair(kHigh);
      s.position = s.position + select(jump, r, pair(1.0));
      s.position = select(s.position >= n, pair(0.0), s.position);
    }
    s.position = select(resetIn[t] >= pair(kHigh), pair(0.0), s.position);
    node.alives[t] = maskPair(wrapped);

    StereoPair out = pair(0.0);
    for (int lane = 0; lane < 2; ++lane) {
      // Positions stay below 16 for any valid pattern length; the mask only guards the read.
      const unsigned p = static_cast<unsigned>(truncateTo<std::int32_t>(s.position[lane])) & 15;
      const unsigned b = static_cast<unsigned>(truncateTo<std::int32_t>(s.bit[lane]));
      if ((b & patternByte(node, lane, p)) != 0) out[lane] = 1.0;
    }
    node.outs[t] = out;
  }
  stateOf<TriggerSequencerState>(node) = s;
}

// With a constant random input below the threshold, the draws of the frames in which the pattern
// wraps only move the generator on, whatever numbers they take.
bool sequencerNeverJumps(const Node& node) {
  const Node* random = node.inputs[3];
  return isConstant(random) && !anyLane(random->out >= pair(kHigh));
}

}  // namespace exemusic
