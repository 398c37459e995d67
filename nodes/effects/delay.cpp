// Delay and EchoDelay: a four-second stereo line whose fractional delay comes from a
// first-order allpass; the echo adds a feedback loop with a low-pass, a lane swap and a mix.
#include <cstdint>

#include "engine/engine.h"
#include "engine/math/truncate.h"
#include "engine/node_types.h"

namespace exemusic {
namespace {

constexpr double kLineFrames = 176400.0;  // 4 s at 44100 Hz
constexpr std::uint16_t kPingPong = 0x80;

struct DelayState {
  StereoPair writePos;  // both lanes equal
  StereoPair readPos;   // per lane: the two lanes may read at different places
  StereoPair eta;       // allpass coefficient
  StereoPair lastRead;
  StereoPair lastOut;
  StereoPair damp;  // the echo's loop low-pass and gains
  StereoPair loopState;
  StereoPair feedback;
  StereoPair mix;
  // Zero until the first control frame, so a fresh node's positions advance without wrapping.
  StereoPair bufferLength;
};

// Recomputes the read position and the allpass coefficient from the time control (input 1).
void computeDelayTap(Engine& engine, Node& node, DelayState& s) {
  StereoPair t = maxPair(inputFrames(node, 1)[0], pair(0.0));
  StereoPair time;
  switch (node.params[0] & 15) {
    case 0:
      time = tempoSyncedLength(t, tempoPair(engine));
      break;
    case 2:
      time = t * pair(k::kFramesPer128Ms);
      break;
    case 3:
      time = t * pair(2.0) * pair(44100.0);
      break;
    default:
      time = t;
      break;
  }
  s.bufferLength = pair(kLineFrames);
  StereoPair d = clampPair(time, 4.0, kLineFrames - 1);
  // Summed in this order: only the subtraction of d can round, and that rounding is what
  // the split into whole frames and fraction below sees.
  StereoPair p = (pair(kLineFrames + 1) + s.writePos - d) + pair(1.0);
  StereoPair i = floorPair(p);
  StereoPair e = i + pair(1.0) - p;
  // Keep the allpass's fractional delay g in [0.5, 1.5), where it behaves best.
  LaneMask shortFraction = e < pair(0.5);
  StereoPair read = select(shortFraction, i + pair(1.0), i);
  StereoPair g = select(shortFraction, e + pair(1.0), e);
  s.readPos = select(read >= pair(kLineFrames), read - pair(kLineFrames), read);
  s.eta = (pair(1.0) - g) / (pair(1.0) + g);
}

// Reads before the frame's write, so the read lags the write by at least two frames.
StereoPair readDelayTap(const Node& node, const DelayState& s) {
  const double* line = static_cast<const double*>(node.buffer);
  return StereoPair{line[2 * truncateTo<std::int32_t>(s.readPos[0])],
                    line[2 * truncateTo<std::int32_t>(s.readPos[1]) + 1]};
}

StereoPair wrapped(StereoPair position, StereoPair length) {
  return select(length <= position, position - length, position);
}

void writeDelayFrame(Node& node, DelayState& s, StereoPair value) {
  static_cast<StereoPair*>(node.buffer)[truncateTo<std::int32_t>(s.writePos[0])] = value;
  s.writePos = wrapped(s.writePos + pair(1.0), s.bufferLength);
  s.readPos = wrapped(s.readPos + pair(1.0), s.bufferLength);
}

// The allpass supplies the fraction g of the delay: y = (r - y') eta + r'.
StereoPair interpolate(DelayState& s, StereoPair r) {
  StereoPair y = (r - s.lastOut) * s.eta + s.lastRead;
  s.lastRead = r;
  s.lastOut = y;
  return y;
}

}  // namespace

void initDelay(Engine&, Node& node) {
  node.buffer = allocate(static_cast<std::size_t>(kLineFrames) * sizeof(StereoPair));
}

void tickDelay(Engine& engine, Node& node, Span span) {
  DelayState& s = stateOf<DelayState>(node);
  if (isControlFrame(span)) computeDelayTap(engine, node, s);
  const StereoPair* in = inputFrames(node, 0);
  for (int t = span.first; t < span.end; ++t) {
    StereoPair r = readDelayTap(node, s);
    writeDelayFrame(node, s, in[t]);
    node.outs[t] = interpolate(s, r);
  }
}

void tickEchoDelay(Engine& engine, Node& node, Span span) {
  DelayState& s = stateOf<DelayState>(node);
  if (isControlFrame(span)) {
    computeDelayTap(engine, node, s);
    s.damp = clampPair(inputFrames(node, 3)[0], 0.0, 1.0);
    s.feedback = clampPair(inputFrames(node, 2)[0], 0.0, k::kBelowOne);
    s.mix = clampPair(inputFrames(node, 4)[0], 0.0, 1.0);
  }
  const bool pingPong = (node.params[0] & kPingPong) != 0;
  const StereoPair* in = inputFrames(node, 0);
  for (int t = span.first; t < span.end; ++t) {
    StereoPair y = interpolate(s, readDelayTap(node, s));
    StereoPair x = in[t];
    StereoPair v = s.feedback * y + x;
    s.loopState = (s.loopState - v) * s.damp + v;
    // Ping-pong: what left the left lane comes back on the right, and the other way round.
    writeDelayFrame(node, s, pingPong ? swapLanes(s.loopState) : s.loopState);
    node.outs[t] = (y - x) * s.mix + x;
  }
}

}  // namespace exemusic
