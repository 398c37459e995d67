// The event sequencer: once per tick it walks every event stream and delivers the events
// that are due, into the controller table and the voice managers' queues.
#pragma once

#include <cstdint>

namespace exemusic {

struct Engine;

// Undoes the byte-wise running-sum coding of the stream area, in place.
void decodeStreamArea(std::uint8_t* sequenceBlock);
// Number of streams in a decoded stream area.
std::uint32_t countStreams(const std::uint8_t* sequenceBlock);

// One note event of a channel: wakes the channel's AutoOff and hands the event to the
// last-listed voice manager whose key range holds the key. The sequencer delivers every stored
// note through it, and a live player every note it receives, so both are routed alike.
void routeNote(Engine& engine, int channel, int key, int velocity, bool noteOn);
// A controller event: the slot that the channel's Controller nodes read takes value / 128.
void setController(Engine& engine, int channel, int controller, int value);

// Every stream, in stored order, for one tick.
void deliverEvents(Engine& engine, std::uint32_t tickStart);

}  // namespace exemusic
