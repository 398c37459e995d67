// Reading the sample source fields that every sample-carrying node keeps at the start of its
// state: interpolated reads, the rising zero-crossing search and taking a source.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/math/truncate.h"

namespace exemusic {

// True when the node's source has frames to read (a length of at least one frame).
inline bool hasFrames(Node& node) {
  const SampleSource& source = sampleSourceOf(node);
  return source.sampleFrames != nullptr && source.sampleLength[0] >= 1.0;
}

namespace detail {

// One lane's frames to interpolate between, from the floor f of the position, the position
// plus one (next) and the length l.
struct FramePair {
  std::int64_t i0;
  std::int64_t i1;
};

inline FramePair framePair(double f, double next, double l) {
  std::int64_t count = truncateTo<std::int64_t>(l);
  // Positions outside [-L, 2L) (and NaN) have no meaning; they read frame 0 instead of reading
  // outside the frames.
  std::int64_t i0 = f >= 0.0 && f < l ? truncateTo<std::int64_t>(f) : 0;
  std::int64_t i1 = next >= l || i0 + 1 >= count ? 0 : i0 + 1;
  return {i0, i1};
}

// Where a read falls: the position wrapped once each way (below 0 first, then at or past the
// end), its floor and fraction, and the position one frame on.
struct ReadPlace {
  StereoPair floors;
  StereoPair fraction;
  StereoPair next;
};

inline ReadPlace readPlace(StereoPair length, StereoPair position) {
  StereoPair x = position;
  x = select(x < pair(0.0), x + length, x);
  x = select(x >= length, x - length, x);
  const StereoPair floors = floorPair(x);
  return {floors, x - floors, x + pair(1.0)};
}

}  // namespace detail

// The source's value at a fractional position, lane by lane, interpolating linearly toward the
// next frame (from the last frame toward frame 0). Positions in [-L, 2L) wrap once; anything
// else reads frame 0. Needs hasFrames(node).
inline StereoPair readSample(const SampleSource& source, StereoPair position) {
  const StereoPair length = source.sampleLength;
  const detail::ReadPlace place = detail::readPlace(length, position);
  detail::FramePair left = detail::framePair(place.floors[0], place.next[0], length[0]);
  detail::FramePair right = detail::framePair(place.floors[1], place.next[1], length[1]);
  const StereoPair* frames = source.sampleFrames;
  // Each lane reads its own frames; the interpolation then runs on both lanes at once.
  StereoPair a{frames[left.i0][0], frames[right.i0][1]};
  StereoPair b{frames[left.i1][0], frames[right.i1][1]};
  return (b - a) * place.fraction + a;
}

// The same read when the position and the length are the same in both lanes: one lane's frame
// pair serves both, and each frame is loaded whole.
inline StereoPair readSampleBothLanes(const SampleSource& source, StereoPair position) {
  const StereoPair length = source.sampleLength;
  const detail::ReadPlace place = detail::readPlace(length, position);
  const detail::FramePair both = detail::framePair(place.floors[0], place.next[0], length[0]);
  const StereoPair a = source.sampleFrames[both.i0];
  const StereoPair b = source.sampleFrames[both.i1];
  return (b - a) * place.fraction + a;
}
// Whether every frame of the span holds the same bits in both lanes: an input that moves the
// read position, checked before reading both lanes alike.
inline bool framesAlike(const StereoPair* frames, Span span) {
  for (int t = span.first; t < span.end; ++t) {
    if (!lanesAlike(frames[t])) return false;
  }
  return true;
}

inline StereoPair readSample(Node& node, StereoPair position) {
  return readSample(sampleSourceOf(node), position);
}

// From whole frame `position` on, the first i with frame i below 0 and frame i + 1 above 0 in
// either lane; stores it in position. False when there is none.
bool findRisingZeroCrossing(Node& node, std::int64_t& position);

// Copies a source into the node's own fields: input 0's fields when bits 0..2 of flags are set,
// otherwise the sample bank slot in bits 4..11 (an empty slot gives length 0 and no frames).
void takeSource(Engine& engine, Node& node, std::uint32_t flags);

}  // namespace exemusic
