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
  StereoPair eta;       // allpass coefficient
  StereoPair lastRead;
  StereoPair lastOut;
  StereoPair damp;  // the echo's loop low-pass and gains
  StereoPair loopState;
  StereoPair feedback;
  StereoPair mix;
  // Zero until the first control frame, so a fresh node's positions advance without wrapping.
  StereoPair bufferLength;
  // The line keeps only the frames its reads can reach: a ring of ringFrames frames, a divisor
  // of the 4 s line, so that slot = position mod ringFrames stays true across the line's wrap.
  // A frame is read at most ringFrames frames after it was written, so its slot still holds it.
  std::int32_t ringFrames;
  std::int32_t writeSlot;
  std::int32_t readSlot[2];  // per lane: the two lanes may read at different places
};

// The delay in frames for time control t (input 1), before it is kept within the line.
StereoPair delayFrames(Engine& engine, const Node& node, StereoPair t) {
  switch (node.params[0] & 15) {
    case 0:
      return tempoSyncedLength(t, tempoPair(engine));
    case 2:
      return t * pair(k::kFramesPer128Ms);
    case 3:
      return t * pair(2.0) * pair(44100.0);
    default:
      return t;
  }
}

// Recomputes the read position and the allpass coefficient from the time control (input 1).
void computeDelayTap(Engine& engine, Node& node, DelayState& s) {
  StereoPair time = delayFrames(engine, node, maxPair(inputFrames(node, 1)[0], pair(0.0)));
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
  const StereoPair readPos = select(read >= pair(kLineFrames), read - pair(kLineFrames), read);
  s.eta = (pair(1.0) - g) / (pair(1.0) + g);
  for (int lane = 0; lane < 2; ++lane) {
    s.readSlot[lane] = truncateTo<std::int32_t>(readPos[lane]) % s.ringFrames;
  }
}

// The ring's length: the whole line unless the time control is a constant, whose delay (the
// tempo is fixed for a render) lags the read behind the write by less than the delay. Frames
// that only a longer delay would reach are never read, so they need no memory.
std::int32_t ringFramesFor(Engine& engine, const Node& node) {
  constexpr auto kLine = static_cast<std::int32_t>(kLineFrames);
  if (node.inputs[1]->type != type::kConstant) return kLine;
  const StereoPair t = maxPair(inputFrames(node, 1)[0], pair(0.0));
  const StereoPair d = clampPair(delayFrames(engine, node, t), 4.0, kLineFrames - 1);
  // Beyond the delay: room for the frames a fresh node writes before its first control frame.
  std::int32_t needed = truncateTo<std::int32_t>(maxPair(d, swapLanes(d))[0]) + kPeriodFrames;
  while (needed < kLine && kLine % needed != 0) ++needed;
  return needed < kLine ? needed : kLine;
}

// Allocates the ring in the node's first tick, once the time control is wired up.
void buildRing(Engine& engine, Node& node, DelayState& s) {
  s.ringFrames = ringFramesFor(engine, node);
  node.buffer = allocate(static_cast<std::size_t>(s.ringFrames) * sizeof(StereoPair));
}

// Reads before the frame's write, so the read lags the write by at least two frames.
StereoPair readDelayTap(const Node& node, const DelayState& s) {
  const double* line = static_cast<const double*>(node.buffer);
  return StereoPair{line[2 * s.readSlot[0]], line[2 * s.readSlot[1] + 1]};
}

StereoPair wrapped(StereoPair position, StereoPair length) {
  return select(length <= position, position - length, position);
}

std::int32_t nextSlot(std::int32_t slot, std::int32_t ringFrames) {
  return slot + 1 == ringFrames ? 0 : slot + 1;
}

void writeDelayFrame(Node& node, DelayState& s, StereoPair value) {
  static_cast<StereoPair*>(node.buffer)[s.writeSlot] = value;
  s.writePos = wrapped(s.writePos + pair(1.0), s.bufferLength);
  s.writeSlot = nextSlot(s.writeSlot, s.ringFrames);
  s.readSlot[0] = nextSlot(s.readSlot[0], s.ringFrames);
  s.readSlot[1] = nextSlot(s.readSlot[1], s.ringFrames);
}

// The allpass supplies the fraction g of the delay: y = (r - y') eta + r'.
StereoPair interpolate(DelayState& s, StereoPair r) {
  StereoPair y = (r - s.lastOut) * s.eta + s.lastRead;
  s.lastRead = r;
  s.lastOut = y;
  return y;
}

}  // namespace

void tickDelay(Engine& engine, Node& node, Span span) {
  DelayState& s = stateOf<DelayState>(node);
  if (node.buffer == nullptr) buildRing(engine, node, s);
  if (isControlFrame(span)) computeDelayTap(engine, node, s);
  const StereoPair* in = inputFrames(node, 0);
  for (int t = span.first; t < span.end; ++t) {
    StereoPair r = readDelayTap(node, s);
    writeDelayFrame(node, s, in[t]);
    node.outs[t] = interpolate(s, r);
  }
}

void tickEchoDelay(Engine& engine, Node& node, Span span) {
  DelayState& record = stateOf<DelayState>(node);
  if (node.buffer == nullptr) buildRing(engine, node, record);
  if (isControlFrame(span)) {
    computeDelayTap(engine, node, record);
    record.damp = clampPair(inputFrames(node, 3)[0], 0.0, 1.0);
    record.feedback = clampPair(inputFrames(node, 2)[0], 0.0, k::kBelowOne);
    record.mix = clampPair(inputFrames(node, 4)[0], 0.0, 1.0);
  }
  // Worked on in registers: the stores to the outputs could otherwise alias the record.
  DelayState s = record;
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
  record = s;
}

}  // namespace exemusic
