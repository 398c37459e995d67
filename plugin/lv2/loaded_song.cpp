// Loading a song for live playing, on the worker's thread.
#include "plugin/lv2/loaded_song.h"

#include <stdexcept>

#include "engine/live.h"
#include "platform/file_read.h"
#include "song/embedded_song.h"

namespace exemusic::lv2 {

LoadedSong::~LoadedSong() {
  // The voices still sounding hold blocks of the pool: they go back to it, not to the heap.
  BlockPoolScope scope(pool.get());
  engine.reset();
}

std::unique_ptr<LoadedSong> loadSong(std::vector<std::uint8_t> file, const std::string& name) {
  auto song = std::make_unique<LoadedSong>();
  try {
    song->image = parseSongFile(file);
  } catch (const SongFileError& e) {
    throw std::runtime_error(name + ": " + e.what());
  }
  song->file = std::move(file);
  song->services = std::make_unique<PlatformServices>();
  song->services->setNotices([](const std::string&) {});
  song->pool = std::make_unique<BlockPool>(planVoiceMemory(song->image, song->services.get()));
  song->engine = std::make_unique<Engine>();
  Engine& engine = *song->engine;
  // The reference render: starting a voice takes nothing but blocks, which the pool holds.
  engine.render.reference = true;
  initEngine(engine, song->image, song->services.get());
  beginLive(engine);
  // Globals that only voices reach are made when a voice first does; the lists they and the
  // releases go in must not grow then.
  engine.globalNodes.reserve(engine.globalNodes.size() + engine.totalWords);
  engine.releaseScratch.reserve(
      std::max<std::size_t>(engine.releaseScratch.capacity(), engine.totalWords));
  return song;
}

std::unique_ptr<LoadedSong> loadSongFile(const std::string& path) {
  auto song = loadSong(readWholeFile(path), path);
  song->path = path;
  return song;
}

std::unique_ptr<LoadedSong> loadShippedSong() {
  std::span<const std::uint8_t> embedded = embeddedSongFile();
  return loadSong(std::vector<std::uint8_t>(embedded.begin(), embedded.end()), "embedded song");
}

}  // namespace exemusic::lv2
