// Speech: a sample source that renders its text once, on its first tick, through the engine's
// speech service, and keeps the frames in its buffer. Its own output stays 0.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

namespace {

// Renders the text once; the alive pair marks it done, even when nothing could be spoken.
void render(Engine& engine, Node& node) {
  SampleSource& source = sampleSourceOf(node);
  source.sampleLength = pair(0.0);
  source.sampleFrames = nullptr;
  if (engine.services == nullptr || node.extra == nullptr) return;
  // Synchronous: the render thread waits for the whole text.
  std::vector<std::int16_t> samples =
      engine.services->speak(reinterpret_cast<const char*>(node.extra));
  if (samples.empty()) return;
  auto* frames = static_cast<StereoPair*>(allocate(sizeof(StereoPair) * samples.size()));
  for (std::size_t i = 0; i < samples.size(); ++i) frames[i] = pair(samples[i] / 32768.0);
  node.buffer = frames;
  source.sampleLength = pair(static_cast<double>(samples.size()));
  source.sampleFrames = frames;
}

}  // namespace

void tickSpeech(Engine& engine, Node& node, Span span) {
  if (!anyBits(latestAlive(node))) render(engine, node);
  for (int t = span.first; t < span.end; ++t) node.alives[t] = pair(1.0);
}

}  // namespace exemusic
