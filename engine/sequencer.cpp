// The event sequencer.
#include "engine/sequencer.h"

#include "engine/auto_off.h"
#include "engine/engine.h"
#include "engine/node_types.h"
#include "engine/song_image.h"

namespace exemusic {

// Each byte is the sum, modulo 256, of its stored value and the decoded byte before it: stored 5,
// 3, 255 become 5, 8, 7. The loop must run upwards, and a second pass over the same block would
// garble it.
void decodeStreamArea(std::uint8_t* block) {
  std::uint32_t coded = readU32(block + 12);
  std::uint8_t* area = block + 16;
  for (std::uint32_t i = 1; i < coded; ++i)
    area[i] = static_cast<std::uint8_t>(area[i - 1] + area[i]);
}

std::uint32_t countStreams(const std::uint8_t* block) {
  std::uint32_t count = 0;
  std::uint32_t at = 16;
  for (std::uint32_t header = readU32(block + at); header != kStreamTerminator;
       header = readU32(block + at)) {
    // The header's low 16 bits hold the event count and bits 24 to 27 the kind, which sets the
    // bytes per event. A stream of 10 events at 4 bytes each moves the offset on by 44.
    std::uint32_t events = header & 0xFFFF;
    std::uint32_t kind = (header >> 24) & 0xF;
    at += 4 + events * eventBytes(kind);
    ++count;
  }
  return count;
}

void routeNote(Engine& engine, int channel, int key, int velocity, bool noteOn) {
  // A channel whose graph the root never reaches has no instance to wake or route to: a live
  // player may still send it notes.
  Node* autoOff = engine.nodeTable[3 * (channel + 1)];
  if (autoOff == nullptr) return;
  wakeAutoOff(*autoOff);

  Node* listNode = engine.nodeTable[channelListIndex(engine.graphWords, channel)];
  if (listNode == nullptr) return;
  // Searches from the last input back and returns at the first key range that matches, so
  // overlapping ranges give the note to one manager only.
  for (int i = listNode->inputCount - 1; i >= 0; --i) {
    Node& manager = *listNode->inputs[i];
    ManagerParams params{paramValue32(manager)};
    if (key < params.lowestKey() || key > params.highestKey()) continue;

    VoiceTable& table = voiceTableOf(manager);
    VoiceManagerState& state = managerStateOf(manager);
    table.keysChanged = 1;
    bool queued = params.arpMode() == 0;
    if (noteOn) {
      // The rising serial records the order in which keys went down, while 0 marks a released key.
      table.keyState[key] = ++engine.noteOnSerial;
      if (!queued && params.arpRestart()) table.arpKey = -1;
      // A full queue drops further words rather than write past its end.
      if (queued && state.noteOnCount < kQueueWords) {
        // The key sits in the low byte and the velocity above it: key 60 at velocity 100 is stored
        // as 25660.
        state.noteOnQueue[state.noteOnCount++] =
            static_cast<std::uint32_t>(key) | static_cast<std::uint32_t>(velocity) << 8;
      }
    } else {
      table.keyState[key] = 0;
      if (queued && state.noteOffCount < kQueueWords) {
        state.noteOffQueue[state.noteOffCount++] = static_cast<std::uint32_t>(key);
      }
    }
    return;
  }
}

void setController(Engine& engine, int channel, int controller, int value) {
  engine.controllerTable[1 + channel * 128 + controller] = pair(value / 128.0);
}

namespace {

void eventTime(Engine& engine, std::uint32_t k, const std::uint8_t* event, std::uint32_t count) {
  // The time's three bytes lie `count` bytes apart, in separate planes. Bytes 1, 2 and 0 give 1 +
  // 512 = 513, which is then scaled by tickUnit.
  std::uint32_t t = std::uint32_t{event[0]} + std::uint32_t{event[count]} * 256 +
                    std::uint32_t{event[2 * count]} * 65536;
  engine.streamNextTime[k] = t * engine.tickUnit;  // wraps as unsigned 32-bit arithmetic does
}

bool sequencerStep(Engine& engine, std::uint32_t tickStart, std::uint32_t& k) {
  const std::uint8_t* block = engine.sequenceBlock;
  std::uint32_t header = readU32(block + engine.streamCursor);
  engine.streamCursor += 4;
  if (header == kStreamTerminator) return false;
  std::uint32_t count = header & 0xFFFF;
  std::uint32_t controller = (header >> 16) & 0xFF;
  std::uint32_t kind = (header >> 24) & 0xF;
  int channel = static_cast<int>(header >> 28);
  const std::uint8_t* data = block + engine.streamCursor;

  std::uint32_t i = engine.streamReadPos[k];
  if (i < count) {
    const std::uint8_t* event = data + i;
    // A next time equal to kStreamTerminator counts as not yet worked out, so it is decoded from
    // the current event first.
    if (engine.streamNextTime[k] == kStreamTerminator) eventTime(engine, k, event, count);
    while (engine.streamNextTime[k] <= tickStart) {
      std::uint8_t value = event[3 * count];
      if (kind == 3) {
        setController(engine, channel, static_cast<int>(controller), value);
      } else if (kind == 1) {
        routeNote(engine, channel, value, event[4 * count], true);
      } else {
        routeNote(engine, channel, value, 0, false);
      }
      engine.streamReadPos[k] = ++i;
      // Leaves before eventTime would read beyond the last event. The stale next time does no
      // harm, because `i < count` fails on later ticks.
      if (i == count) break;
      ++event;
      eventTime(engine, k, event, count);
    }
  }
  // Skips the whole stream whether or not anything was due, so that the cursor meets the next
  // header.
  engine.streamCursor += count * eventBytes(kind);
  ++k;
  return true;
}

}  // namespace

void deliverEvents(Engine& engine, std::uint32_t tickStart) {
  engine.streamCursor = 16;
  std::uint32_t k = 0;
  while (sequencerStep(engine, tickStart, k)) {
  }
}

}  // namespace exemusic
