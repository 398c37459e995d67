// The Engine record: everything one song's synthesis needs, from the node table to the
// sequencer's read positions. Two engines can live in one process.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/math/primitives.h"
#include "engine/node.h"
#include "engine/services.h"
#include "engine/song_image.h"
#include "engine/stereo_pair.h"
#include "engine/voice.h"

namespace exemusic {

inline constexpr int kControllerSlots = 4097;
inline constexpr int kSampleSlots = 32;
inline constexpr int kWaveSlots = 512;

struct Wave {
  std::uint32_t length;
  StereoPair* frames;
};

struct Engine {
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // The song, read in place.
  SongImage* song = nullptr;
  std::uint8_t* sequenceBlock = nullptr;
  const std::uint16_t* graphWords = nullptr;
  std::uint32_t firstConstant = 0;
  std::uint32_t firstStereoConstant = 0;
  std::uint32_t totalWords = 0;

  Node** nodeTable = nullptr;
  std::uint32_t* instanceStamps = nullptr;
  std::uint32_t sampleClock = 0;
  std::uint32_t voiceCounter = 0;
  // Never null: until a manager ticks a voice it designates an always-silent slot.
  Voice* currentVoice = nullptr;
  RandomState randomState;
  StereoPair* controllerTable = nullptr;  // kControllerSlots pairs; slot 0 is the tempo

  // Sequencer.
  std::uint32_t streamCursor = 0;  // byte offset in the sequence block
  std::uint32_t tickUnit = 0;
  std::uint32_t* streamReadPos = nullptr;
  std::uint32_t* streamNextTime = nullptr;
  std::uint32_t streamCount = 0;
  std::uint32_t noteOnSerial = 0;

  StereoPair* sampleBank[kSampleSlots] = {};  // entry 0 of a table is its length pair
  Wave waveTable[kWaveSlots] = {};

  EngineServices* services = nullptr;

  // Shared with the player's thread: frames stored so far, and the end of rendering.
  std::atomic<std::uint32_t> renderedFrames{0};
  std::atomic<bool> renderDone{false};

  // Bookkeeping for teardown and release.
  std::vector<Node*> globalNodes;
  std::vector<Node*> releaseScratch;
  Voice* silentVoice = nullptr;
};

// Builds the engine for a validated song; the song's stream area is decoded in place and the
// song must outlive the engine. services may be null (no samples, waves or speech).
void initEngine(Engine& engine, SongImage& song, EngineServices* services);

Node* createNode(Engine& engine, int type, int count, std::uint32_t index, bool global);
Node* getNode(Engine& engine, std::uint32_t index, bool global);
void releaseNode(Engine& engine, Node* node);

// Zero-filled, 16-byte aligned blocks: every engine allocation goes through these.
void* allocate(std::size_t bytes);
void release(void* block);

inline bool isControlFrame(std::uint32_t stamp) {
  return (stamp & 15) == 1;
}

// The tick protocol's first step: true when the node has already run in this frame (the
// caller returns at once); otherwise the node takes this frame's stamp and runs.
inline bool alreadyTicked(const Engine& engine, Node& node) {
  const auto now = static_cast<std::int32_t>(engine.sampleClock);
  if (node.stamp == now) return true;
  node.stamp = now;
  return false;
}

// Ticks a node's input i.
inline void tickInput(Engine& engine, Node& node, int i) {
  tickNode(engine, node.inputs[i]);
}
// Ticks inputs 0 to count - 1, in index order: the order most node types read them in.
inline void tickInputs(Engine& engine, Node& node, int count) {
  for (int i = 0; i < count; ++i) tickNode(engine, node.inputs[i]);
}
inline const StereoPair& inputOut(const Node& node, int i) {
  return node.inputs[i]->out;
}

inline StereoPair tempoPair(const Engine& engine) {
  return engine.controllerTable[0];
}

}  // namespace exemusic
