// The Engine record: everything one song's synthesis needs, from the node table to the
// sequencer's read positions. Two engines can live in one process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/math/primitives.h"
#include "engine/math/stereo_pair.h"
#include "engine/node.h"
#include "engine/schedule.h"
#include "engine/services.h"
#include "engine/song_image.h"
#include "engine/voice.h"
#include "engine/voice_templates.h"

namespace exemusic {

inline constexpr int kControllerSlots = 4097;
inline constexpr int kSampleSlots = 32;
inline constexpr int kWaveSlots = 512;

struct Wave {
  std::uint32_t length;
  StereoPair* frames;
};

// The biquad coefficients computed last and what they were computed from. They are a function of
// the filter's parameter word and its three controls alone, and the voices of one template mostly
// filter with the same controls in a span (a cutoff that an LFO moves for all of them): the next
// voice's filter takes them instead of computing them again.
struct CoefficientMemo {
  bool kept = false;  // the rest is read only once kept
  std::uint32_t word;
  StereoPair controls[3];
  StereoPair coefficients[5];
};

// What the render core keeps while it computes frames: where it stands, how it runs the global
// graph and the voices, and the voices it computes ahead of their frames.
struct RenderState {
  // Computes every frame by the pull from the root, without schedules or voices computed ahead:
  // the reference that the scheduled render is checked against. A program built for size
  // renders by the reference alone and leaves the schedules' code out.
#ifdef EXEMUSIC_REFERENCE_ONLY
  static constexpr bool reference = true;
#else
  bool reference = false;
#endif

  // The frames being computed: the clock value of the period's frame 0 and the span of the
  // period that the render loop computes now.
  std::int32_t periodClock = 1;
  Span span{0, 0};
  // The global graph's schedule, and whether this span runs it a step at a time over the whole
  // span (rather than frame after frame).
  Program program;
  bool spanWise = false;
  std::vector<LevelUpdates> levelUpdates;  // of this span, while spanWise
  std::vector<const ManagerStep*> group;   // managers run frame after frame in this span

  // Globals that a voice template reaches: a voice may compute them before the global graph does.
  std::vector<Node*> voiceGlobals;
  std::vector<std::unique_ptr<TemplateInfo>> templateInfos;  // one per voice manager
  // Owned globals computed ahead in the span being rendered.
  std::vector<OwnedGlobalInFlight> ownedGlobalsInFlight;

  // Never null: until a manager ticks a voice it designates an always-silent slot.
  Voice* currentVoice = nullptr;
  // While a manager computes a voice ahead for a whole span: that voice's values frame by frame
  // (the slot itself holds them as they stand at the span's first frame).
  const VoiceTrack* voiceTrack = nullptr;
  // While such a voice draws out of the frame-by-frame order: the generator's state for each of
  // its frames, advanced by its draws.
  RandomState* drawCursors = nullptr;
  // Voices of one template computed ahead two at a time, in AVX registers, and four at a time,
  // in AVX-512 registers (engine/voice_pairs.h).
  bool pairVoices = false;
  bool quadVoices = false;
  CoefficientMemo biquadMemo;
  std::vector<VoiceAhead> voicesAhead;         // the span's voices computed ahead together
  std::vector<std::int32_t> voicesAheadOrder;  // their order frame by frame, per manager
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
  RenderState render;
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
// Adds `from` and every node below it to `below`. Constants are added and never entered (their
// inputs are value words); so are globals, unless throughGlobals is set.
void collectNodesBelow(Node* from, bool throughGlobals, std::unordered_set<Node*>& below);

// A voice's instance of its template, with the instance's schedule: built when the voice starts,
// released when it ends or is taken over.
void startVoiceInstance(Engine& engine, Voice& voice, std::uint32_t templateRoot);
void endVoiceInstance(Engine& engine, Voice& voice);

// Zero-filled, 16-byte aligned blocks: every engine allocation goes through these.
void* allocate(std::size_t bytes);
void release(void* block);

// Coefficients and control inputs are taken on the first frame of every period only: the
// frames whose clock value v has v & 15 = 1.
inline bool isControlFrame(std::uint32_t clock) {
  return (clock & 15) == 1;
}
inline bool isControlFrame(Span span) {
  return span.first == 0;
}

inline std::int32_t clockOf(const Engine& engine, int t) {
  return engine.render.periodClock + t;
}

inline StereoPair tempoPair(const Engine& engine) {
  return engine.controllerTable[0];
}

// The current voice's numbered pair n (Voice::numberedPair) as frame t sees it.
inline StereoPair voicePair(const Engine& engine, int n, int t) {
  if (engine.render.voiceTrack != nullptr)
    return engine.render.voiceTrack->numberedPair(*engine.render.currentVoice, n, t);
  return engine.render.currentVoice->numberedPair(n);
}

// The current voice's pitched increment as the period's first frame sees it: what a
// key-tracking control reads on control frames.
inline StereoPair noteIncrement(const Engine& engine) {
  constexpr int kPitchedIncrementPair = 3;
  return voicePair(engine, kPitchedIncrementPair, 0);
}

// The generator state that a draw in frame t takes its number from.
inline RandomState& drawState(Engine& engine, int t) {
  return engine.render.drawCursors != nullptr ? engine.render.drawCursors[t] : engine.randomState;
}

// Whether a graph's frames are computed by the pull from its root, frame by frame: always by the
// reference (whose voices have no program), and for a graph with a cycle, which only the pull
// computes in the right order. Otherwise its program's steps run, a step at a time over a span
// or frame after frame.
inline bool pulledFrameByFrame(const Engine& engine, const Program* program) {
  return engine.render.reference || program == nullptr || program->cyclic;
}

// Brings every node's out and alive up to its newest stored frame (a render call ends with it).
void publishNodeOutputs(Engine& engine);

}  // namespace exemusic
