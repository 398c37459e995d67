// Engine initialisation, node creation, per-voice instancing and release.
#include "engine/engine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#ifndef EXEMUSIC_SMALL_PLAYER
#include "engine/block_pool.h"
#endif
#include "engine/node_types.h"
#include "engine/sample_loading.h"
#include "engine/sequencer.h"
#include "engine/voice_pairs.h"
#include "engine/voice_schedule.h"
#include "engine/voice_templates.h"

namespace exemusic {

void* allocate(std::size_t bytes) {
  static_assert(alignof(std::max_align_t) >= 16, "the heap must give 16-byte alignment");
#ifndef EXEMUSIC_SMALL_PLAYER
  // A live song's voices take their blocks from memory set aside when it was loaded.
  if (BlockTally* tally = activeBlockTally()) tally->add(bytes);
  if (BlockPool* pool = activeBlockPool()) {
    if (void* pooled = pool->take(bytes)) return pooled;
  }
#endif
  void* block = std::calloc(1, bytes == 0 ? 16 : bytes);
  if (block == nullptr) std::abort();
  return block;
}

void release(void* block) {
#ifndef EXEMUSIC_SMALL_PLAYER
  BlockPool* pool = activeBlockPool();
  if (pool != nullptr && pool->give(block)) return;
#endif
  std::free(block);
}

namespace {

float singleAt(const std::uint16_t* words, std::uint32_t index) {
  std::uint32_t bits = std::uint32_t{words[index]} | std::uint32_t{words[index + 1]} << 16;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Releasing marks each record first and frees records only after the whole walk, so a node
// reached again later in the walk is still readable when its mark is tested. Globals are never
// released.
void releaseWalk(Engine& engine, Node* node) {
  if (node == nullptr || node->global != 0 || node->releasing != 0) return;
  node->releasing = 1;
  if (node->buffer != nullptr) {
    release(node->buffer);
    node->buffer = nullptr;
  }
  for (int i = 0; i < node->inputCount && node->type != type::kConstant; ++i) {
    releaseWalk(engine, node->inputs[i]);
  }
  engine.releaseScratch.push_back(node);
}

void attachExtraData(Engine& engine) {
  const std::uint16_t* words = engine.graphWords;
  std::uint32_t at = engine.totalWords;
  std::uint32_t patterns = words[at];
  at += 1 + 33 * patterns;
  std::uint32_t entries = words[at++];
  for (std::uint32_t e = 0; e < entries; ++e) {
    std::uint32_t index = words[at];
    std::uint32_t length = words[at + 1];
    Node* node = getNode(engine, index, true);
    node->extra = reinterpret_cast<const std::uint8_t*>(words + at + 2);
    at += 2 + (length + 1) / 2;
  }
  loadSampleList(engine, at);
}

}  // namespace

Node* createNode(Engine& engine, int typeId, int count, std::uint32_t index, bool global) {
  Node* node = static_cast<Node*>(allocate(sizeof(Node)));
  if (typeId == type::kConstant) {
    float left = singleAt(engine.graphWords, index);
    float right = count == 2 ? singleAt(engine.graphWords, index + 2) : left;
    node->out = StereoPair{static_cast<double>(left), static_cast<double>(right)};
    for (StereoPair& frame : node->outs) frame = node->out;  // every frame reads the value
  }
  engine.nodeTable[index] = node;
  const NodeTypeInfo& info = kNodeTypes[typeId];
  node->global = global ? 1 : 0;
  node->index = static_cast<std::int32_t>(index);
  node->inputCount = count;
  node->type = typeId;
  node->tick = info.tick;
  node->init = info.init;
  if (global) engine.globalNodes.push_back(node);
  if (node->init != nullptr) node->init(engine, *node);
  return node;
}

Node* getNode(Engine& engine, std::uint32_t index, bool global) {
  if (!global) {
    if (index >= engine.firstConstant || engine.instanceStamps[index] == engine.voiceCounter) {
      global = true;  // constants, and nodes already instantiated for the current voice
    } else {
      engine.instanceStamps[index] = engine.voiceCounter;
    }
  }
  if (global && engine.nodeTable[index] != nullptr) return engine.nodeTable[index];
  std::uint16_t word = engine.graphWords[index];
  bool describedGlobal = (word >> 15) != 0;
  if (describedGlobal != global) {
    if (global) return nullptr;  // a per-voice description has no global instance
    // A global node reached from a voice template: one instance for the whole song.
    if (engine.nodeTable[index] != nullptr) return engine.nodeTable[index];
    global = true;
  }
  int count = (word >> 8) & 0x7F;
  Node* node = createNode(engine, word & 0x7F, count, index, global);
  for (int i = 0; i < count; ++i) {
    node->inputs[i] = getNode(engine, engine.graphWords[index + 1 + i], global);
  }
  node->params = engine.graphWords + index + 1 + count;
  return node;
}

void collectNodesBelow(Node* from, bool throughGlobals, std::unordered_set<Node*>& below) {
  if (from == nullptr || !below.insert(from).second) return;
  if (from->type == type::kConstant || (!throughGlobals && from->global != 0)) return;
  for (int i = 0; i < from->inputCount; ++i)
    collectNodesBelow(from->inputs[i], throughGlobals, below);
}

void releaseNode(Engine& engine, Node* node) {
  engine.releaseScratch.clear();
  releaseWalk(engine, node);
  for (Node* released : engine.releaseScratch) release(released);
  engine.releaseScratch.clear();
}

void startVoiceInstance(Engine& engine, Voice& voice, std::uint32_t templateRoot) {
  voice.root = getNode(engine, templateRoot, false);
  voice.readyThrough = 0;
  voice.aliveThrough = 0;
  // Pulled from its root frame by frame, as the reference computes it, a voice needs no program
  // (its nodes' outputs are not published after a render, which nothing in such a program
  // reads), and starting it allocates nothing but its nodes' blocks, as a live song needs.
  if (engine.render.reference) return;
  auto* program = new VoiceProgram;
  compileVoiceProgram(voice.root, program->program);
  std::unordered_set<Node*> below;
  collectNodesBelow(voice.root, false, below);
  for (Node* node : below) {
    if (node->global == 0) program->nodes.push_back(node);
  }
  voice.program = program;
}

void endVoiceInstance(Engine& engine, Voice& voice) {
  releaseNode(engine, voice.root);
  voice.root = nullptr;
  delete voice.program;
  voice.program = nullptr;
}

namespace {

void publish(Node* node) {
  if (node->lastRun == 0) return;
  node->out = latestOut(*node);
  node->alive = latestAlive(*node);
}

}  // namespace

void publishNodeOutputs(Engine& engine) {
  for (Node* node : engine.globalNodes) {
    publish(node);
    if (nodeTypeInfo(node->type)->manager == nullptr || node->buffer == nullptr) continue;
    VoiceTable& table = voiceTableOf(*node);
    for (int i = 0; i < table.activeCount; ++i) {
      const Voice& voice = table.slots[table.activeList[i]];
      if (voice.program == nullptr) continue;
      for (Node* own : voice.program->nodes) publish(own);
    }
  }
}

void initEngine(Engine& engine, SongImage& song, EngineServices* services) {
  engine.randomState = RandomState{};
  engine.song = &song;
  engine.services = services;
  engine.nodeTable = static_cast<Node**>(allocate(sizeof(Node*) * song.totalWords));
  engine.instanceStamps = static_cast<std::uint32_t*>(allocate(4 * song.totalWords));
  engine.sampleClock += 1;
  engine.graphWords = song.graphWords.data();
  engine.sequenceBlock = song.sequenceBlock.data();
  engine.firstConstant = song.firstConstant;
  engine.firstStereoConstant = song.firstStereoConstant;
  engine.totalWords = song.totalWords;
  engine.controllerTable =
      static_cast<StereoPair*>(allocate(sizeof(StereoPair) * kControllerSlots));
  engine.silentVoice = static_cast<Voice*>(allocate(sizeof(Voice)));
  engine.render.currentVoice = engine.silentVoice;
  engine.releaseScratch.reserve(1024);

  decodeStreamArea(engine.sequenceBlock);
  engine.streamCount = countStreams(engine.sequenceBlock);
  engine.streamReadPos = static_cast<std::uint32_t*>(allocate(4 * (engine.streamCount + 1)));
  engine.streamNextTime = static_cast<std::uint32_t*>(allocate(4 * (engine.streamCount + 1)));

  for (std::uint32_t k = song.firstConstant; k < song.firstStereoConstant; k += 2) {
    createNode(engine, type::kConstant, 1, k, true);
  }
  for (std::uint32_t k = song.firstStereoConstant; k < song.totalWords; k += 4) {
    createNode(engine, type::kConstant, 2, k, true);
  }
  getNode(engine, 0, true);
  attachExtraData(engine);
  loadWaves(engine);
  if (engine.render.reference) return;  // known at build time only where it is always set
  surveyTemplates(engine);
  useVoicePath(engine, voicePathAvailable());
  compileProgram(engine.nodeTable[0], false, engine.render.voiceGlobals, engine.render.program);
  // An AutoOff's bound holds while its products are finite; a NaN or infinite product puts it to
  // sleep at once, in the frame it arrives, while a span run a step at a time has run its region
  // through the span already. A song with a constant that is not finite makes such products
  // likely: its AutoOffs keep to the frame-exact path.
  for (std::uint32_t k = song.firstConstant; k < song.totalWords; ++k) {
    const Node* constant = engine.nodeTable[k];
    if (constant == nullptr || (std::isfinite(constant->out[0]) && std::isfinite(constant->out[1])))
      continue;
    for (AutoOffGuard& guard : engine.render.program.autoOffs) guard.awakeAbove = INFINITY;
    break;
  }
}

Engine::~Engine() {
  // Voices still sounding own per-voice nodes; everything else is global.
  for (Node* node : globalNodes) {
    if (nodeTypeInfo(node->type)->manager == nullptr || node->buffer == nullptr) continue;
    VoiceTable& table = voiceTableOf(*node);
    for (Voice& slot : table.slots) {
      if (slot.root != nullptr) endVoiceInstance(*this, slot);
    }
  }
  for (Node* node : globalNodes) {
    if (node->buffer != nullptr) release(node->buffer);
    release(node);
  }
  for (StereoPair* table : sampleBank) {
    if (table != nullptr) release(table);
  }
  for (Wave& wave : waveTable) {
    if (wave.frames != nullptr) release(wave.frames);
  }
  release(nodeTable);
  release(instanceStamps);
  release(controllerTable);
  release(silentVoice);
  release(streamReadPos);
  release(streamNextTime);
}

}  // namespace exemusic
