// DlsWave: a sample source that exposes one wave of the engine's wave table, every frame.
#include "engine/engine.h"
#include "engine/node_types.h"

namespace exemusic {

// The table stays the same while a song renders: taken once per span.
void tickDlsWave(Engine& engine, Node& node, Span) {
  // Indices above the table have no meaning; masking keeps them inside it.
  const Wave& wave = engine.waveTable[node.params[0] & (kWaveSlots - 1)];
  SampleSource& source = sampleSourceOf(node);
  source.sampleLength = pair(static_cast<double>(wave.length));
  source.sampleFrames = wave.frames;
}

}  // namespace exemusic
