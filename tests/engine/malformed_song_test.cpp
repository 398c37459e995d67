// Malformed song files: thousands of corrupted variants of a valid song either fail
// validation with a message or render without crashing, hanging or reading outside the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/song_image.h"
#include "tests/support/rich_song.h"

namespace exemusic {
namespace {

using testing::richSong;

// More trials when hunting (EXEMUSIC_FUZZ_TRIALS), a quick pass otherwise.
const int kTrials =
    std::getenv("EXEMUSIC_FUZZ_TRIALS") ? std::atoi(std::getenv("EXEMUSIC_FUZZ_TRIALS")) : 3000;

TEST(MalformedSongs, CorruptedFilesAreRejectedOrRenderSafely) {
  const std::vector<std::uint8_t> valid = richSong();
  ASSERT_NO_THROW(parseSongFile(valid));
  std::mt19937 random(12345);
  int rejected = 0, rendered = 0;
  std::vector<float> out(2 * 512);
  for (int trial = 0; trial < kTrials; ++trial) {
    std::vector<std::uint8_t> bytes = valid;
    int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) {
      std::size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0:
          bytes[at] = static_cast<std::uint8_t>(random());
          break;
        case 1:
          bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
          break;
        default:
          bytes[at] = static_cast<std::uint8_t>(bytes[at] + 1);
          break;
      }
    }
    if (random() % 20 == 0) bytes.resize(random() % bytes.size());
    SongImage image;
    try {
      image = parseSongFile(bytes);
    } catch (const SongFileError& e) {
      ASSERT_NE(std::string(e.what()).find(": "), std::string::npos);
      ++rejected;
      continue;
    }
    // Accepted: it must render. Keep it short, whatever length the corruption announced.
    Engine engine;
    initEngine(engine, image, nullptr);
    RenderModeScope mode;
    beginRender(engine);
    RenderCursor cursor;
    renderFrames(engine, cursor, out.data(), 512);
    ++rendered;
  }
  std::printf("%d rejected, %d rendered\n", rejected, rendered);
  EXPECT_GT(rejected, 0);
  EXPECT_GT(rendered, 0);
}

}  // namespace
}  // namespace exemusic
