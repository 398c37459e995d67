// --stems: the song once per channel with notes, with only that channel's notes, each to its
// own WAV file named after the channel.
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/engine.h"
#include "platform/platform_services.h"
#include "platform/printable.h"
#include "platform/wav_file.h"
#include "tools/render/song_tools.h"

namespace exemusic {

// "05-pad.wav". The name comes from the song file, so only letters, digits, '-', '_', '.' and
// characters beyond ASCII pass into the file name (a space becomes '-'): no '/', no hidden
// file, no control characters.
std::string stemFileName(int channel, const std::string& name) {
  std::string safe;
  for (char c : printable(name)) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || byte >= 0x80;
    safe += plain ? c : c == ' ' ? '-' : '_';
  }
  const char digits[] = {static_cast<char>('0' + channel / 10),
                         static_cast<char>('0' + channel % 10), '\0'};
  return std::string(digits) + "-" + (safe.empty() ? "unnamed" : safe) + ".wav";
}

void renderStems(const SongImage& song, PlatformServices& services, ChannelSet channels,
                 const std::string& folder, std::uint64_t frames, bool progress) {
  std::vector<int> stems;
  const auto events = channelEvents(song);
  for (int c = 0; c < kChannels; ++c) {
    if (channels[c] && events[c].hasNotes()) stems.push_back(c);
  }
  if (stems.empty()) throw std::runtime_error("no channel chosen has notes: no stems to write");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::runtime_error(folder + ": " + error.message());

  const auto started = std::chrono::steady_clock::now();
  ProgressBar bar(progress, frames * stems.size());
  std::uint64_t done = 0;
  for (std::size_t k = 0; k < stems.size(); ++k) {
    const int c = stems[k];
    SongImage stem = keepNotesOf(song, ChannelSet().set(static_cast<std::size_t>(c)));
    Engine engine;
    initEngine(engine, stem, &services);
    const std::string path =
        (std::filesystem::path(folder) / stemFileName(c, song.metadata.channelNames[c])).string();
    WavWriter writer(path, static_cast<std::uint32_t>(frames));
    const std::string label =
        "  stem " + std::to_string(k + 1) + " of " + std::to_string(stems.size());
    renderChunks(engine, frames, [&](const float* chunk, std::uint64_t count) {
      writer.write(chunk, count);
      done += count;
      bar.show(done, label);
      return true;
    });
    writer.commit();
  }
  bar.finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "rendered %zu stems of %s into %s in %.2f s\n", stems.size(),
               formatSongLength(static_cast<double>(frames) / 44100.0).c_str(),
               printable(folder).c_str(), seconds);
}

}  // namespace exemusic
