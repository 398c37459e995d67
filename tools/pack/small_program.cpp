// Small programs: both parts compressed at liblzma's strongest setting, the player through the
// x86 branch filter, which turns relative call targets into absolute ones that repeat.
#include "tools/pack/small_program.h"

#include <lzma.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/packed_song.h"
#include "tools/pack/small_format.h"

namespace exemusic {
namespace {

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes, bool code) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME)) {
    throw std::runtime_error("liblzma: no preset 9e");
  }
  options.dict_size = EXEMUSIC_SMALL_DICTIONARY;
  if (!code) {
    // Measured on songs: literal contexts and position bits do not pay for a song's bytes.
    options.lc = 0;
    options.pb = 0;
  }
  lzma_filter filters[] = {
      {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_filter* chain = code ? filters : filters + 1;
  std::vector<std::uint8_t> out(lzma_stream_buffer_bound(bytes.size()));
  std::size_t size = 0;
  lzma_ret r = lzma_raw_buffer_encode(chain, nullptr, bytes.data(), bytes.size(), out.data(), &size,
                                      out.size());
  if (r != LZMA_OK)
    throw std::runtime_error("liblzma: compression failed (" + std::to_string(r) + ")");
  out.resize(size);
  return out;
}

void put32(std::uint8_t* p, std::size_t value) {
  if (value > 0xFFFFFFFFu) throw PackError("a part of over 4 GiB");
  for (int b = 0; b < 4; ++b) p[b] = static_cast<std::uint8_t>(value >> (8 * b));
}

// The ELF image without its section table and what only that table points to (the section
// names, .comment): what loads it (the kernel, the dynamic linker) reads the segments alone, and
// a packed player finds its song at the end of its segments all the same.
std::vector<std::uint8_t> segmentsOf(std::span<const std::uint8_t> program) {
  const std::uint64_t end = elfSegmentsSize(program);
  if (end == 0) throw PackError("byte 0: not a 64-bit ELF program");
  if (end > program.size()) {
    throw PackError("byte 32: its program headers or segments reach past the end of the file");
  }
  std::vector<std::uint8_t> bytes(program.begin(),
                                  program.begin() + static_cast<std::ptrdiff_t>(end));
  std::fill_n(bytes.begin() + 0x28, 8, 0);  // e_shoff
  std::fill_n(bytes.begin() + 0x3C, 4, 0);  // e_shnum, e_shstrndx
  return bytes;
}

}  // namespace

SmallProgram packSmallProgram(std::span<const std::uint8_t> launcher,
                              std::span<const std::uint8_t> player,
                              std::span<const std::uint8_t> song) {
  const std::vector<std::uint8_t> launcherImage = segmentsOf(launcher);
  // The player as a packed program carries it: the song and its footer after the image.
  const std::vector<std::uint8_t> packed = packProgram(segmentsOf(player), song);
  const std::size_t playerImage = elfImageSize(packed);
  const std::span<const std::uint8_t> whole(packed);
  const std::vector<std::uint8_t> playerPacked = compress(whole.first(playerImage), true);
  const std::vector<std::uint8_t> songPacked = compress(whole.subspan(playerImage), false);

  SmallProgram program;
  program.launcher = launcherImage.size();
  program.player = playerPacked.size();
  program.song = songPacked.size();
  program.playerUnpacked = playerImage;
  program.songUnpacked = packed.size() - playerImage;
  std::vector<std::uint8_t>& out = program.bytes;
  out.assign(launcherImage.begin(), launcherImage.end());
  out.insert(out.end(), playerPacked.begin(), playerPacked.end());
  out.insert(out.end(), songPacked.begin(), songPacked.end());
  std::uint8_t footer[EXEMUSIC_SMALL_FOOTER_BYTES];
  put32(footer + EXEMUSIC_SMALL_PLAYER_PACKED, playerPacked.size());
  put32(footer + EXEMUSIC_SMALL_SONG_PACKED, songPacked.size());
  put32(footer + EXEMUSIC_SMALL_PLAYER_BYTES, program.playerUnpacked);
  put32(footer + EXEMUSIC_SMALL_SONG_BYTES, program.songUnpacked);
  put32(footer + EXEMUSIC_SMALL_CRC,
        crc32(std::span<const std::uint8_t>(out).subspan(program.launcher)));
  std::copy_n(EXEMUSIC_SMALL_MARK, EXEMUSIC_SMALL_MARK_BYTES, footer + EXEMUSIC_SMALL_MARK_AT);
  out.insert(out.end(), footer, footer + sizeof footer);
  return program;
}

}  // namespace exemusic
