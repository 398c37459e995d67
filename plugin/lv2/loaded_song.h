// A song made ready to play live, off the audio thread: read, validated, its engine built with
// its samples, bank waves and voices' memory, so that the audio thread only swaps it in.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/block_pool.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/song_image.h"
#include "platform/platform_services.h"

namespace exemusic::lv2 {

struct LoadedSong {
  LoadedSong() = default;
  LoadedSong(const LoadedSong&) = delete;
  LoadedSong& operator=(const LoadedSong&) = delete;
  ~LoadedSong();

  std::string path;                // empty for the shipped song or a song from saved bytes
  std::vector<std::uint8_t> file;  // the song file's bytes, as saved with a project
  SongImage image;
  std::unique_ptr<PlatformServices> services;
  std::unique_ptr<BlockPool> pool;  // the voices' memory
  std::unique_ptr<Engine> engine;
  RenderCursor cursor;
};

// Builds a song from a file's bytes; `name` names it in errors. Throws std::runtime_error with
// the line the renderer prints for such a file ("song.exsong: graph word 812: ...").
std::unique_ptr<LoadedSong> loadSong(std::vector<std::uint8_t> file, const std::string& name);
// Reads the file first; its errors name it likewise.
std::unique_ptr<LoadedSong> loadSongFile(const std::string& path);
// The song the programs carry.
std::unique_ptr<LoadedSong> loadShippedSong();

}  // namespace exemusic::lv2
