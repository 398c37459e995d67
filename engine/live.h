// Playing a song's instruments from events that arrive while it renders: the song's own events
// silenced, no end, the clock kept in range for as long as it runs, and the memory its voices
// need set aside when it is loaded.
#pragma once

#include <cstdint>

#include "engine/block_pool.h"
#include "engine/song_image.h"

namespace exemusic {

struct Engine;
struct RenderCursor;
class EngineServices;

// Starts rendering an initialised engine's song for live events: its stored events are never
// delivered and the render has no end. The song's global Speech nodes speak now, so that
// rendering never waits for the synthesizer. Live events go in through routeNote and setController
// (engine/sequencer.h) between render calls; they act from the next tick on.
void beginLive(Engine& engine);

// An event a live player received: kind as in the song's streams (0 note-off, 1 note-on,
// 3 controller), the key or controller number, the velocity or value.
struct LiveEvent {
  std::uint8_t channel;
  std::uint8_t kind;
  std::uint8_t number;
  std::uint8_t value;
};

// Delivers the events of one tick, before it is rendered, in the order in which the sequencer
// serves stored ones (channel by channel: note-offs, note-ons, then controllers by number, each
// in the order received), through the sequencer's own routines. Reorders `events`; allocates
// nothing.
void deliverLiveEvents(Engine& engine, LiveEvent* events, std::size_t count);

// Between render calls at a tick's start: keeps the clock values that the engine compares
// (every one below 2^31) in range, moving them all back by the same multiple of the control
// period when the clock has run far enough; this changes no output byte.
void keepLiveClockInRange(Engine& engine, RenderCursor& cursor);

// Moves every clock value the engine holds back by `frames` (forward when negative), a multiple
// of 16 so that control frames stay where they are. Values older than 2^30 frames stay older
// than any current one.
void moveClock(Engine& engine, std::int64_t frames);

// The clock value above which keepLiveClockInRange moves the clock back, and by how much.
inline constexpr std::int64_t kLiveClockLimit = std::int64_t{3} << 29;
inline constexpr std::int64_t kLiveClockMove = std::int64_t{1} << 30;

// What a live song's voices take from the heap, measured on a copy of the song built as the
// live engine is (set to the reference): the first tick's blocks once, then for every voice
// manager that can receive a note, one voice's blocks (from its note-on until it sounds, through
// its first ticks) times the manager's voice limit.
BlockPool::Plan planVoiceMemory(const SongImage& song, EngineServices* services);

}  // namespace exemusic
