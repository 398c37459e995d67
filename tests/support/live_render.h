// Renders a song live, as a player would: its own events silenced, played events delivered at
// their ticks, in calls of chosen lengths; and the renderer's bytes of the same song with those
// events written into it, to compare with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "engine/live.h"
#include "engine/render.h"
#include "engine/song_image.h"
#include "tests/support/live_song.h"

namespace exemusic::testing {

inline LiveEvent liveEventOf(const PlayedEvent& e) {
  auto kind = static_cast<std::uint8_t>(e.kind == PlayedEvent::kNoteOn    ? 1
                                        : e.kind == PlayedEvent::kNoteOff ? 0
                                                                          : 3);
  return {static_cast<std::uint8_t>(e.channel), kind, static_cast<std::uint8_t>(e.number),
          static_cast<std::uint8_t>(e.value)};
}

struct LiveRenderOptions {
  std::vector<std::uint64_t> calls{64};  // call lengths, repeated
  std::int64_t clockAhead = 0;           // the clock starts this many frames on
};

inline std::vector<float> renderLive(const std::vector<std::uint8_t>& file,
                                     const std::vector<PlayedEvent>& events, std::uint64_t frames,
                                     const LiveRenderOptions& options = {}) {
  SongImage image = parseSongFile(file);
  Engine engine;
  engine.render.reference = true;
  initEngine(engine, image, nullptr);
  beginLive(engine);
  if (options.clockAhead != 0) moveClock(engine, -options.clockAhead);
  const std::uint64_t tick = engine.tickUnit;
  RenderCursor cursor;
  std::vector<float> out(2 * frames);
  std::uint64_t done = 0;
  std::size_t call = 0;
  RenderModeScope mode;
  while (done < frames) {
    const std::uint64_t end =
        done + std::min(options.calls[call++ % options.calls.size()], frames - done);
    while (done < end) {
      if (done % tick == 0) {
        keepLiveClockInRange(engine, cursor);
        std::vector<LiveEvent> due;
        for (const PlayedEvent& e : events) {
          if (e.tick == done / tick) due.push_back(liveEventOf(e));
        }
        deliverLiveEvents(engine, due.data(), due.size());
      }
      const std::uint64_t n = std::min(end - done, tick - done % tick);
      EXPECT_EQ(renderFrames(engine, cursor, out.data() + 2 * done, n), n);
      done += n;
    }
  }
  return out;
}

// What the block render of the file gives, in one call.
inline std::vector<float> renderWhole(const std::vector<std::uint8_t>& file, std::uint64_t frames) {
  SongImage image = parseSongFile(file);
  Engine engine;
  initEngine(engine, image, nullptr);
  beginRender(engine);
  RenderCursor cursor;
  std::vector<float> out(2 * frames);
  RenderModeScope mode;
  out.resize(2 * renderFrames(engine, cursor, out.data(), frames));
  return out;
}

// The first frame at which two renders differ, or their common length.
inline std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i / 2;
  }
  return n / 2;
}

}  // namespace exemusic::testing
