// The shipped song: valid, of its intended form, and rendered to the same bytes every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/song_image.h"
#include "engine/voice_pairs.h"
#include "fuzz/fuzz_targets.h"
#include "platform/platform_services.h"
#include "song/embedded_song.h"

namespace exemusic {
namespace {

// FNV-1a over the rendered bytes.
std::uint64_t hashBytes(const std::vector<float>& frames) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto* bytes = reinterpret_cast<const unsigned char*>(frames.data());
  for (std::size_t i = 0; i < frames.size() * sizeof(float); ++i) {
    hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
  }
  return hash;
}

TEST(ShippedSong, HasTheIntendedForm) {
  SongImage song = parseSongFile(embeddedSongFile());
  SequenceHeader header = song.header();
  EXPECT_EQ(header.tempo, 120.0f);
  EXPECT_EQ(header.framesPerTick, 64u);
  EXPECT_EQ(header.totalFrames, 9525600);
  EXPECT_STRNE(embeddedSongTitle(), "");
  EXPECT_STRNE(embeddedSongAuthor(), "");
}

// Guards determinism: these change only together with a deliberate change of the song or of
// the engine's arithmetic, and the commit that changes them says why. Every build checks the
// opening; a sanitizer build, about twenty times slower, may leave out the whole song.
TEST(ShippedSong, OpeningMatchesItsGoldenHash) {
  constexpr std::uint64_t kOpeningFrames = 30 * 44100;
  SongImage song = parseSongFile(embeddedSongFile());
  PlatformServices services;
  Engine engine;
  initEngine(engine, song, &services);
  std::vector<float> buffer(2 * kOpeningFrames);
  beginRender(engine);
  RenderCursor cursor;
  {
    RenderModeScope mode;
    ASSERT_EQ(renderFrames(engine, cursor, buffer.data(), kOpeningFrames), kOpeningFrames);
  }
  EXPECT_EQ(hashBytes(buffer), 0xdb7b4998dd103e82ULL);
}

// The block path is held to the frame-by-frame pull from the root on the song itself: the
// opening rendered both ways, the block path in calls of changing lengths (spans that start and
// end anywhere in a control period), must give the same bytes and leave the random generator
// in the same state, with voices computed one at a time and, where the processor has AVX, two at
// a time (with AVX-512, four).
TEST(ShippedSong, OpeningRendersAsTheFrameByFrameReference) {
  constexpr std::uint64_t kOpeningFrames = 30 * 44100;
  SongImage song = parseSongFile(embeddedSongFile());
  PlatformServices services;
  const fuzz::PathRender reference =
      fuzz::renderPath(song, &services, true, {kOpeningFrames}, kOpeningFrames);
  ASSERT_EQ(reference.frames.size(), 2 * kOpeningFrames);
  for (VoicePath path : voicePaths()) {
    SCOPED_TRACE(describe(path));
    const fuzz::PathRender block = fuzz::renderPath(
        song, &services, false, {4096, 7, 1000, 16, 333, 1, 2205}, kOpeningFrames, path);
    ASSERT_EQ(block.frames.size(), 2 * kOpeningFrames);
    std::size_t first = 0;
    while (first < reference.frames.size() &&
           std::memcmp(&block.frames[first], &reference.frames[first], sizeof(float)) == 0) {
      ++first;
    }
    EXPECT_EQ(first, reference.frames.size())
        << "frame " << first / 2 << " lane " << first % 2 << ": " << block.frames[first]
        << " against " << reference.frames[first];
    EXPECT_EQ(block.random.left, reference.random.left);
    EXPECT_EQ(block.random.right, reference.random.right);
  }
}

TEST(ShippedSong, FullRenderMatchesTheGoldenHash) {
#ifdef EXEMUSIC_GOLDEN_OPENING_ONLY
  GTEST_SKIP() << "this build checks the opening only (EXEMUSIC_GOLDEN_FULL_SONG=OFF)";
#endif
  SongImage song = parseSongFile(embeddedSongFile());
  PlatformServices services;
  Engine engine;
  initEngine(engine, song, &services);
  std::vector<float> buffer(2 * renderedFrameCount(song.header()));
  renderSong(engine, buffer.data());
  buffer.resize(2 * static_cast<std::size_t>(song.header().totalFrames));
  EXPECT_EQ(hashBytes(buffer), 0x803f2c4eca75269aULL);
}

}  // namespace
}  // namespace exemusic
