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

}  // namespace

void tickSamplePlayer(Engine& engine, Node& node) {
  if (alreadyTicked(engine, node)) return;
  tickInputs(engine, node, 7);
  SamplePlayerState& s = stateOf<SamplePlayerState>(node);

  if (isControlFrame(engine.sampleClock)) {
    takeSource(engine, node, node.params[0]);
    StereoPair length = s.source.sampleLength;
    s.startOffset = maxPair(minPair(length - pair(1.0), inputOut(node, 1) * length), pair(0.0));
    // (input 2 x 128) x 1/12: semitones in 1/128 steps to octaves.
    s.pitchRatio = exp2Pair(inputOut(node, 2) * pair(128.0) * pair(k::kOneTwelfth));
  }

  StereoPair length = s.source.sampleLength;
  StereoPair step = select(inputOut(node, 3) >= pair(0.5), negatePair(s.pitchRatio), s.pitchRatio);
  StereoPair p = s.position + s.startOffset;
  // An empty source is never read; its position still moves, so it plays from where it stands
  // once frames arrive.
  StereoPair v = hasFrames(node) ? readSample(node, p) : pair(0.0);
  p = p + step;
  p = maxPair(minPair(p, length), pair(-1.0));
  LaneMask outside = (p >= length) | (p < pair(0.0));
  node.out = select(outside, pair(0.0), v);
  s.position = p - s.startOffset;
}

}  // namespace exemusic
