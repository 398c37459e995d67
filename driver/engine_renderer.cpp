// The player's engine: one render buffer for the whole song, filled by a second thread.
// Unlike the rest of the player this file may use SSE4.1: it runs only after the check.
#include "driver/engine_renderer.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/song_image.h"
#include "platform/file_read.h"
#include "platform/packed_song.h"
#include "platform/platform_services.h"
#ifndef EXEMUSIC_SMALL_PLAYER
#include "song/embedded_song.h"
#endif

namespace exemusic::driver {

struct EngineRenderer::State {
  SongImage song;
  PlatformServices services;
  Engine engine;
  float* buffer = nullptr;
  std::uint32_t totalFrames = 0;
  std::thread thread;

  ~State() {
    if (thread.joinable()) thread.join();
    if (buffer != nullptr) release(buffer);
  }
};

EngineRenderer::~EngineRenderer() {
  delete state_;
}

namespace {

#ifndef EXEMUSIC_SMALL_PLAYER
// The validated song of a file, its errors named after the file.
SongImage parseNamed(std::span<const std::uint8_t> bytes, const std::string& name) {
  try {
    return parseSongFile(bytes);
  } catch (const SongFileError& e) {
    throw std::runtime_error(name + ": " + e.what());
  }
}
#endif

// The banner's texts for a song from outside: its metadata, the file's name standing in for
// a missing title.
SongInfo describe(const SongMetadata& metadata, const std::string& name) {
  SongInfo info;
  info.title = metadata.title.empty() ? name : metadata.title;
  info.author = metadata.author.empty() ? "unknown" : metadata.author;
  info.outputFile = name + ".wav";
  return info;
}

// This program's own file as it is named now (after a copy, move or rename), for its messages
// and its output file. A small program's launcher runs the player from a memory file that it
// names after its own file.
std::string ownProgramPath() {
  std::vector<char> path(4096);
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return "exemusic";
  std::string name(path.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  constexpr std::string_view kMemoryFile = "/memfd:";
  if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  if (name.starts_with(kMemoryFile)) name.erase(0, kMemoryFile.size());
  return name;
}

#ifndef EXEMUSIC_SMALL_PLAYER
// The song appended to this program, if any. Without /proc there is no own file to read: the
// program plays its embedded song.
std::optional<std::vector<std::uint8_t>> ownPackedSong(const std::string& program) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = readWholeFile("/proc/self/exe");
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  try {
    return packedSong(bytes);
  } catch (const PackError& e) {
    throw std::runtime_error(program + ": " + e.what());
  }
}
#endif

}  // namespace

#ifdef EXEMUSIC_SMALL_PLAYER
// The small program's player carries no song of its own and plays no song file: its launcher
// hands it the packed song in the memory file it runs it from, a song that was validated when
// it was packed and whose bytes have passed the launcher's checksum.
SongInfo EngineRenderer::load() {
  state_ = new State;
  const std::string program = ownProgramPath();
  const std::vector<std::uint8_t> self = readWholeFile("/proc/self/exe");
  const std::span<const std::uint8_t> packed = songBeforeFooter(self);
  if (packed.empty()) throw std::runtime_error(program + ": carries no song");
  try {
    state_->song = readVouchedSongFile(packed);
  } catch (const SongFileError& e) {
    throw std::runtime_error(program + ": packed song: " + e.what());
  }
  SongInfo info =
      describe(state_->song.metadata, std::filesystem::path(program).filename().string());
#else
SongInfo EngineRenderer::load() {
  state_ = new State;
  SongInfo info{embeddedSongTitle(), embeddedSongAuthor(), 0, kOutputFile};
  if (songFile_ != nullptr) {
    const std::string path = songFile_;
    state_->song = parseNamed(readWholeFile(path), path);
    info = describe(state_->song.metadata, std::filesystem::path(path).stem().string());
  } else {
    const std::string program = ownProgramPath();
    if (std::optional<std::vector<std::uint8_t>> packed = ownPackedSong(program)) {
      state_->song = parseNamed(*packed, program + ": packed song");
      info = describe(state_->song.metadata, std::filesystem::path(program).filename().string());
    } else {
      state_->song = parseSongFile(embeddedSongFile());
    }
  }
#endif
  state_->totalFrames = static_cast<std::uint32_t>(state_->song.header().totalFrames);
  info.totalFrames = state_->totalFrames;
  return info;
}

void EngineRenderer::init(Console& console) {
  state_->services.setNotices([&console](const std::string& line) { console.error(line); });
  // The render loop writes whole ticks, so the buffer holds up to one tick past the end;
  // zero-filled, so frames not rendered yet are silence.
  std::uint64_t frames = renderedFrameCount(state_->song.header());
  state_->buffer = static_cast<float*>(allocate(frames * 2 * sizeof(float)));
  initEngine(state_->engine, state_->song, &state_->services);
}

void EngineRenderer::start() {
  State* state = state_;
  state->thread = std::thread([state] { renderSong(state->engine, state->buffer); });
}

bool EngineRenderer::isDone() {
  return isRenderDone(state_->engine);
}

Playback EngineRenderer::playback() {
  return Playback{state_->buffer, state_->totalFrames, &state_->engine.renderedFrames};
}

void EngineRenderer::finish() {
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace exemusic::driver
