// The player's main sequence: check, banner, engine, head start, playback with progress
// marks, the wait for the render thread, the output file.
#include "driver/player.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/printable.h"
#include "platform/wav_file.h"

namespace exemusic::driver {

void fillPlayback(const Playback& playback, std::uint64_t first, float* out, std::uint32_t count) {
  // The acquire load pairs with the render thread's release store: every frame below the
  // count is completely written.
  std::uint64_t ready = std::min<std::uint64_t>(
      playback.renderedFrames->load(std::memory_order_acquire), playback.totalFrames);
  std::uint64_t copy = first < ready ? std::min<std::uint64_t>(ready - first, count) : 0;
  if (copy != 0) std::memcpy(out, playback.frames + 2 * first, copy * 2 * sizeof(float));
  std::memset(out + 2 * copy, 0, (count - copy) * 2 * sizeof(float));
}

std::string formatLength(std::uint32_t totalFrames) {
  std::uint32_t seconds = totalFrames / kFrameRate;
  std::string ss = std::to_string(seconds % 60);
  return std::to_string(seconds / 60) + ":" + (ss.size() == 1 ? "0" : "") + ss;
}

std::vector<std::string> bannerLines(const SongInfo& song) {
  const std::string author = printable(song.author);
  return {
      "exemusic synthesizer and player - Null Pointer Ensemble, 2026\n",
      "\n",
      "Song   : " + author + " - " + printable(song.title) + "\n",
      "Author : " + author + "\n",
      "Length : " + formatLength(song.totalFrames) + "\n",
      "\n",
      "Precalc is 10s. If your CPU is too slow just enjoy the silence at some point :)\n",
      "In any case: wait for the program to finish,you'll get a " + printable(song.outputFile) +
          " file then\n",
      "\n",
      "PlayPos: ",
  };
}

namespace {

int play(PlayerParts& parts) {
  Console& console = parts.console;
  Renderer& renderer = parts.renderer;
  parts.keys.start();
  SongInfo song = renderer.load();
  for (const std::string& line : bannerLines(song)) console.write(line);

  renderer.init(console);
  renderer.start();
  parts.clock.sleepMs(kHeadStartMs);
  parts.audio.start(renderer.playback(), console);

  // The last mark moves to the position itself, not by one step: at most one mark per pass
  // and never two closer than a step.
  const std::uint64_t step = std::max<std::uint64_t>(song.totalFrames / kMarksPerSong, 1);
  std::uint64_t lastMark = 0;
  for (;;) {
    std::uint64_t position = parts.audio.position();
    if (position - lastMark >= step) {
      console.write("#", 1);
      lastMark = position;
    }
    parts.clock.sleepMs(kPollMs);
    if (position >= song.totalFrames) break;
    if (parts.keys.escapePressed()) break;
  }
  console.write("\n", 1);

  do {
    parts.clock.sleepMs(kPollMs);
  } while (!renderer.isDone());
  renderer.finish();

  // The song keeps playing while the file is written; it stops only afterwards.
  int status = 0;
  try {
    WavWriter writer(parts.outputPath != nullptr ? parts.outputPath : song.outputFile,
                     song.totalFrames);
    writer.write(renderer.playback().frames, song.totalFrames);
    writer.commit();
  } catch (const std::exception& e) {
    console.error(std::string("exemusic: ") + e.what());
    status = 1;
  }
  parts.audio.close();
  return status;
}

}  // namespace

int runPlayer(PlayerParts& parts) {
  // Nothing may run before this check that could use SSE4.1: no engine code, no song.
  if (!parts.processor.hasSse41()) {
    parts.console.write(kNoSse41Text, sizeof kNoSse41Text - 1);
    parts.clock.sleepMs(kNoSse41WaitMs);
    return 0;
  }
  try {
    return play(parts);
  } catch (const std::exception& e) {
    parts.console.error(std::string("exemusic: ") + e.what());
    return 1;
  }
}

}  // namespace exemusic::driver
