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

// Every stream, in stored order, for one tick.
void deliverEvents(Engine& engine, std::uint32_t tickStart);

}  // namespace exemusic
