// Live rendering: events played in are routed as stored ones, in any call lengths, the song
// has no end, the clock stays right however long it runs, and voices' memory can be set aside.
#include "engine/live.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/block_pool.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/sequencer.h"
#include "tests/support/live_render.h"
#include "tests/support/live_song.h"

namespace exemusic {
namespace {

using testing::firstDifference;
using testing::livePerformance;
using testing::LiveRenderOptions;
using testing::liveSong;
using testing::liveSongWith;
using testing::renderLive;
using testing::renderWhole;

constexpr std::uint64_t kFrames = 64 * 260;

struct CallCase {
  const char* name;
  std::vector<std::uint64_t> calls;
};

class LiveCalls : public ::testing::TestWithParam<CallCase> {};

// The played events give, byte for byte, what the renderer gives of the song with those events
// stored in it: the live events took the sequencer's road.
TEST_P(LiveCalls, PlayedEventsSoundAsStoredOnes) {
  const auto events = livePerformance();
  const std::vector<float> expected = renderWhole(liveSongWith(events).build(), kFrames);
  const std::vector<float> live =
      renderLive(liveSong().build(), events, kFrames, {.calls = GetParam().calls});
  ASSERT_EQ(live.size(), expected.size());
  EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 0.05f);  // it plays something
  EXPECT_EQ(firstDifference(live, expected), kFrames);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LiveCalls,
                         ::testing::Values(CallCase{"one", {1}}, CallCase{"seventeen", {17}},
                                           CallCase{"tick", {64}}, CallCase{"block", {256}},
                                           CallCase{"large", {4096}},
                                           CallCase{"changing", {1, 17, 300, 64, 5, 4096}}),
                         [](const ::testing::TestParamInfo<CallCase>& param) {
                           return param.param.name;
                         });

TEST(Live, SongPlaysPastItsEnd) {
  // 640 frames long; a note played at tick 20 still sounds at tick 100.
  const std::vector<testing::PlayedEvent> events{{20, 0, testing::PlayedEvent::kNoteOn, 60, 100},
                                                 {0, 0, testing::PlayedEvent::kController, 7, 64}};
  const std::vector<float> live =
      renderLive(liveSong(true, 640).build(), events, 64 * 101, {.calls = {1000}});
  ASSERT_EQ(live.size(), 2u * 64 * 101);
  float loudest = 0;
  for (std::size_t i = 2 * 64 * 100; i < live.size(); ++i)
    loudest = std::max(loudest, std::abs(live[i]));
  EXPECT_GT(loudest, 0.01f);
}

TEST(Live, SongsOwnEventsAreNotPlayed) {
  const std::vector<float> live = renderLive(liveSong().build(), {}, 64 * 40);
  for (float v : live) ASSERT_EQ(v, 0.0f);
}

// Started with its clock just below the limit, or just below 2^31, the engine moves its clock
// back while notes sound and keeps every byte of a render from the start. Without the move, the
// second start would take clock values past 2^31 within the render: they overflow (the bytes
// differ here, and the sanitizer build stops at the overflow).
TEST(Live, ClockMovesBackWithoutChangingAByte) {
  const auto events = livePerformance();
  const std::vector<uint8_t> file = liveSong().build();
  const std::vector<float> fromStart = renderLive(file, events, kFrames, {.calls = {17}});
  for (std::int64_t ahead : {kLiveClockLimit - 64 * 100, (std::int64_t{1} << 31) - 64 * 100}) {
    const std::vector<float> late =
        renderLive(file, events, kFrames, {.calls = {17}, .clockAhead = ahead});
    EXPECT_EQ(firstDifference(late, fromStart), kFrames) << "clock started at " << ahead + 1;
  }
}

TEST(Live, EventsOfATickAreServedInTheSequencersOrder) {
  // Arrival order: a controller, a note-on, a note-off of channel 2, then a note-off of 1.
  LiveEvent events[] = {{2, 3, 9, 1}, {2, 1, 60, 100}, {2, 3, 7, 5}, {2, 0, 61, 0}, {1, 0, 5, 0}};
  std::vector<uint8_t> file = liveSong().build();
  SongImage image = parseSongFile(file);
  Engine engine;
  engine.render.reference = true;
  initEngine(engine, image, nullptr);
  beginLive(engine);
  deliverLiveEvents(engine, events, 5);
  const LiveEvent expected[] = {
      {1, 0, 5, 0}, {2, 0, 61, 0}, {2, 1, 60, 100}, {2, 3, 7, 5}, {2, 3, 9, 1}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(std::memcmp(&events[i], &expected[i], sizeof(LiveEvent)), 0) << "event " << i;
  }
  EXPECT_EQ(engine.controllerTable[1 + 2 * 128 + 7][0], 5 / 128.0);
  EXPECT_EQ(engine.controllerTable[1 + 2 * 128 + 9][1], 1 / 128.0);
}

// With the planned memory set aside, dense chords past the voice limit, note after note on a
// second channel, take every block of their voices from it: the heap is never asked.
TEST(Live, PlannedMemoryHoldsEveryVoice) {
  const std::vector<uint8_t> file = liveSong().build();
  BlockPool pool(planVoiceMemory(parseSongFile(file), nullptr));
  EXPECT_GT(pool.bytesSetAside(), 0u);

  SongImage image = parseSongFile(file);
  auto engine = std::make_unique<Engine>();
  engine->render.reference = true;
  initEngine(*engine, image, nullptr);
  beginLive(*engine);
  engine->globalNodes.reserve(engine->globalNodes.size() + engine->totalWords);
  RenderCursor cursor;
  std::vector<float> out(2 * 64);
  BlockPoolScope scope(&pool);
  {
    RenderModeScope mode;
    for (std::uint32_t tick = 0; tick < 300; ++tick) {
      std::vector<LiveEvent> due;
      for (int k = 0; k < 20 && tick % 4 < 3; ++k) {
        due.push_back({0, static_cast<std::uint8_t>(tick % 4 == 0 ? 1 : 0),
                       static_cast<std::uint8_t>(40 + 3 * k), 100});
      }
      due.push_back(
          {1, static_cast<std::uint8_t>(tick % 2), static_cast<std::uint8_t>(tick % 128), 90});
      deliverLiveEvents(*engine, due.data(), due.size());
      ASSERT_EQ(renderFrames(*engine, cursor, out.data(), 64), 64u);
    }
  }
  EXPECT_EQ(pool.misses(), 0u);
  engine.reset();  // its voices' blocks go back to the pool
  EXPECT_EQ(pool.misses(), 0u);
}

}  // namespace
}  // namespace exemusic
