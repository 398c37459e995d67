// Live rendering: a song without an end played from events routed as the sequencer routes its
// own, its clock kept in range for days on end, and its voices' memory set aside.
#include "engine/live.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "engine/node_types.h"
#include "engine/render.h"
#include "engine/sequencer.h"
#include "engine/voice.h"

namespace exemusic {

namespace {

void writeU32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::size_t kTotalFramesField = 4;
constexpr std::size_t kFirstStreamHeader = 16;
// How long a probe waits for a note to start a voice: 4 s at 64 frames a tick.
constexpr int kProbeTicks = 2756;
// The render ends at the song's length; a live one is always this far from it.
constexpr std::int32_t kEndlessFrames = 0x7FFFFFFF;

// A clock value moved back: 0 (nothing stored yet) stays 0; a value that would fall below
// -2^30 stays there, with its place in the control period, so that it stays older than any
// current value however often the clock moves.
std::int32_t moved(std::int32_t value, std::int64_t frames) {
  if (value == 0) return 0;
  std::int64_t v = std::int64_t{value} - frames;
  const std::int64_t floor = -(std::int64_t{1} << 30);
  if (v < floor) v = floor + ((std::int64_t{value} - 1) & 15) + 1;
  if (v == 0) v = -16;
  return static_cast<std::int32_t>(v);
}

void moveNode(Node& node, std::int64_t frames) {
  node.stamp = moved(node.stamp, frames);
  node.lastRun = moved(node.lastRun, frames);
}

// A voice's own nodes, each once: the walk marks what it met (as a release walk does) and a
// second walk clears the marks.
void moveVoiceNodes(Node* node, std::int64_t frames) {
  if (node == nullptr || node->global != 0 || node->releasing != 0) return;
  node->releasing = 1;
  moveNode(*node, frames);
  if (node->type == type::kConstant) return;
  for (int i = 0; i < node->inputCount; ++i) moveVoiceNodes(node->inputs[i], frames);
}

void clearMarks(Node* node) {
  if (node == nullptr || node->global != 0 || node->releasing == 0) return;
  node->releasing = 0;
  if (node->type == type::kConstant) return;
  for (int i = 0; i < node->inputCount; ++i) clearMarks(node->inputs[i]);
}

}  // namespace

void beginLive(Engine& engine) {
  std::uint8_t* block = engine.sequenceBlock;
  writeU32(block + kFirstStreamHeader, kStreamTerminator);
  writeU32(block + kTotalFramesField, static_cast<std::uint32_t>(kEndlessFrames));
  beginRender(engine);
  // A Speech node speaks its text on its first tick and waits for the synthesizer: a live song
  // has its global ones speak now, a period's tick that leaves them marked done and holding the
  // frames their first tick would have made (the same text always gives the same frames).
  for (Node* node : engine.globalNodes) {
    if (node->type == type::kSpeech) tickSpeech(engine, *node, Span{0, kPeriodFrames});
  }
}

void deliverLiveEvents(Engine& engine, LiveEvent* events, std::size_t count) {
  auto rank = [](const LiveEvent& e) {
    int order = e.kind == 0 ? 0 : e.kind == 1 ? 1 : 2 + e.number;
    return e.channel * 256 + order;
  };
  // Insertion sort: stable, in place, and the events of one tick are few.
  for (std::size_t i = 1; i < count; ++i) {
    LiveEvent e = events[i];
    std::size_t j = i;
    for (; j > 0 && rank(events[j - 1]) > rank(e); --j) events[j] = events[j - 1];
    events[j] = e;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const LiveEvent& e = events[i];
    if (e.channel >= kChannels || e.number > 127 || e.value > 127) continue;
    if (e.kind == 3) {
      setController(engine, e.channel, e.number, e.value);
    } else {
      routeNote(engine, e.channel, e.number, e.kind == 1 ? e.value : 0, e.kind == 1);
    }
  }
}

void moveClock(Engine& engine, std::int64_t frames) {
  engine.sampleClock = static_cast<std::uint32_t>(std::int64_t{engine.sampleClock} - frames);
  engine.render.periodClock = moved(engine.render.periodClock, frames);
  for (Node* node : engine.globalNodes) {
    moveNode(*node, frames);
    if (nodeTypeInfo(node->type)->manager == nullptr || node->buffer == nullptr) continue;
    VoiceTable& table = voiceTableOf(*node);
    table.arpAheadThrough = moved(table.arpAheadThrough, frames);
    table.summedThrough = moved(table.summedThrough, frames);
    if (table.templateInfo != nullptr) {
      table.templateInfo->lastVoiceClock = moved(table.templateInfo->lastVoiceClock, frames);
    }
    for (Voice& voice : table.slots) {
      if (voice.root == nullptr) continue;
      voice.readyThrough = moved(voice.readyThrough, frames);
      voice.aliveThrough = moved(voice.aliveThrough, frames);
      moveVoiceNodes(voice.root, frames);
      clearMarks(voice.root);
    }
  }
}

void keepLiveClockInRange(Engine& engine, RenderCursor& cursor) {
  if (cursor.frameInTick != 0) return;
  // The cursor only counts toward an end that never comes.
  cursor.tickStart = 0;
  if (std::int64_t{engine.sampleClock} > kLiveClockLimit) moveClock(engine, kLiveClockMove);
}

BlockPool::Plan planVoiceMemory(const SongImage& song, EngineServices* services) {
  SongImage copy = song;
  Engine engine;
  engine.render.reference = true;
  BlockTally tally;
  BlockPool::Plan plan;
  auto renderTicks = [&](RenderCursor& cursor, int ticks) {
    BlockPoolScope scope(nullptr, &tally);
    RenderModeScope mode;
    float frames[2 * 64];
    for (int t = 0; t < ticks; ++t) {
      std::uint64_t left = engine.tickUnit;
      while (left > 0) {
        std::uint64_t n = renderFrames(engine, cursor, frames, std::min<std::uint64_t>(left, 64));
        left -= n;
      }
    }
  };
  initEngine(engine, copy, services);
  beginLive(engine);
  RenderCursor cursor;
  // What the global graph takes in its first ticks, once.
  renderTicks(cursor, 1);
  for (const auto& [bytes, count] : tally.counts()) plan[bytes] += count;

  for (int channel = 0; channel < kChannels; ++channel) {
    const Node* listNode = engine.nodeTable[channelListIndex(engine.graphWords, channel)];
    if (listNode == nullptr) continue;
    for (int i = 0; i < listNode->inputCount; ++i) {
      const Node& manager = *listNode->inputs[i];
      ManagerParams params{paramValue32(manager)};
      // A key of the manager's range that no later-listed manager takes: its notes reach it.
      int key = -1;
      for (int k = params.lowestKey(); k <= params.highestKey() && key < 0; ++k) {
        bool shadowed = false;
        for (int j = i + 1; j < listNode->inputCount && !shadowed; ++j) {
          ManagerParams later{paramValue32(*listNode->inputs[j])};
          shadowed = k >= later.lowestKey() && k <= later.highestKey();
        }
        if (!shadowed) key = k;
      }
      if (key < 0) continue;
      tally.clear();
      routeNote(engine, channel, key, 127, true);
      // Until a voice sounds (an arpeggiator starts its first one at its first step), then the
      // voice's first ticks, in which some nodes build their tables.
      const VoiceTable& table = voiceTableOf(manager);
      for (int t = 0; t < kProbeTicks && table.activeCount == 0; ++t) renderTicks(cursor, 1);
      renderTicks(cursor, 4);
      routeNote(engine, channel, key, 0, false);
      // Steals free a block before taking one, so the limit's worth of voices is enough.
      const auto voices = static_cast<std::size_t>(params.voiceLimit());
      for (const auto& [bytes, count] : tally.counts()) plan[bytes] += count * voices;
    }
  }
  return plan;
}

}  // namespace exemusic
