// Whole-song rendering speed: frames per second and the real-time factor.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/song_image.h"
#include "platform/platform_services.h"
#include "song/embedded_song.h"

namespace exemusic {
namespace {

void BM_RenderEmbeddedSong(benchmark::State& state) {
  const std::uint64_t frames = static_cast<std::uint64_t>(state.range(0));
  std::vector<float> out(2 * 16384);
  for (auto _ : state) {
    // Parsing and engine set-up stay off the clock; each iteration gets a fresh engine, so no
    // state carries over from the last render.
    state.PauseTiming();
    SongImage song = parseSongFile(embeddedSongFile());
    PlatformServices services;
    Engine engine;
    initEngine(engine, song, &services);
    state.ResumeTiming();
    RenderModeScope mode;
    beginRender(engine);
    RenderCursor cursor;
    // The last block is cut to what remains: 1,323,000 frames make 80 blocks of 16384 and one of
    // 12,280. The cap must match the buffer, which holds two floats per frame.
    for (std::uint64_t done = 0; done < frames;) {
      std::uint64_t got =
          renderFrames(engine, cursor, out.data(), std::min<std::uint64_t>(16384, frames - done));
      // Nothing rendered means the song has ended; without the break, done would stop growing and
      // the loop would never finish.
      if (got == 0) break;
      done += got;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames),
                                                  benchmark::Counter::kIsIterationInvariantRate);
  // Seconds of audio per second of run time: 30 s rendered in 0.5 s reads 60.
  state.counters["x realtime"] = benchmark::Counter(static_cast<double>(frames) / 44100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
// The first 30 s (intro and build), and the whole song once.
BENCHMARK(BM_RenderEmbeddedSong)->Arg(44100 * 30)->Unit(benchmark::kMillisecond);
// 9,525,600 frames are 216 s at 44100 Hz.
BENCHMARK(BM_RenderEmbeddedSong)->Arg(9525600)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace exemusic
