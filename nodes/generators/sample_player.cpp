// SamplePlayer: plays a sample source once, forward or backward, from a start point, at a
// pitch ratio; silent past either end. It passes its source on to readers of its own fields.
#include "engine/engine.h"
#include "engine/node_types.h"
#include "nodes/generators/sample_source.h"

namespace exemusic {
namespace {

struct SamplePlayerState {
  SampleSource source;
  StereoPair position;  // relative to the start point, in frames
  StereoPair startOffset;
  StereoPair pitchRatio;
};

// The source played over the span, each read made by `read`; returns the position after it.
// Worked on in registers: the stores to the outputs could otherwise alias the record.
template <typename Read>
StereoPair playFrames(Node& node, const SamplePlayerState& s, Span span, Read read) {
  const StereoPair length = s.source.sampleLength;
  const bool readable = hasFrames(node);
  const StereoPair* direction = inputFrames(node, 3);
  const StereoPair pitchRatio = s.pitchRatio;
  const StereoPair startOffset = s.startOffset;
  StereoPair position = s.position;
  for (int t = span.first; t < span.end; ++t) {
    StereoPair step = select(direction[t] >= pair(0.5), negatePair(pitchRatio), pitchRatio);
    StereoPair p = position + startOffset;
    // An empty source is never read; its position still moves, so it plays from where it
    // stands once frames arrive.
    StereoPair v = readable ? read(p) : pair(0.0);
    p = p + step;
    p = maxPair(minPair(p, length), pair(-1.0));
    LaneMask outside = (p >= length) | (p < pair(0.0));
    node.outs[t] = select(outside, pair(0.0), v);
    position = p - startOffset;
  }
  return position;
}

// Whether both lanes read at one position through the span: the position, the start, the pitch,
// the length and every frame's direction are each the same in both lanes.
bool readsBothLanesAlike(const Node& node, const SamplePlayerState& s, Span span) {
  return lanesAlike(s.position) && lanesAlike(s.startOffset) && lanesAlike(s.pitchRatio) &&
         lanesAlike(s.source.sampleLength) && framesAlike(inputFrames(node, 3), span);
}

}  // namespace

void tickSamplePlayer(Engine& engine, Node& node, Span span) {
  SamplePlayerState& s = stateOf<SamplePlayerState>(node);

  if (isControlFrame(span)) {
    takeSource(engine, node, node.params[0]);
    StereoPair length = s.source.sampleLength;
    s.startOffset =
        maxPair(minPair(length - pair(1.0), inputFrames(node, 1)[0] * length), pair(0.0));
    // (input 2 x 128) x 1/12: semitones in 1/128 steps to octaves.
    s.pitchRatio = exp2Pair(inputFrames(node, 2)[0] * pair(128.0) * pair(k::kOneTwelfth));
  }

  const SampleSource source = s.source;
  if (!engine.render.reference && readsBothLanesAlike(node, s, span)) {
    s.position =
        playFrames(node, s, span, [&](StereoPair p) { return readSampleBothLanes(source, p); });
  } else {
    s.position = playFrames(node, s, span, [&](StereoPair p) { return readSample(source, p); });
  }
}

}  // namespace exemusic
