// Packing a song into a copy of the player, and finding it again at start-up.
#include "platform/packed_song.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/song_image.h"

namespace exemusic {
namespace {

// Appends a song to a player's ELF image and recovers it from the finished program. Packing cuts
// the player at the image end computed from its headers and appends song and footer; packedSong
// takes what lies beyond that same end as the song. The footer is located from the end of the
// program, so its layout (length at 0, checksum at 8, mark at 12) must stay the same in
// packProgram and both readers. packedSong throws when mark, length or checksum disagree, while
// songBeforeFooter needs only the mark and a length that fits.
constexpr char kPackMark[8] = {'E', 'X', 'M', 'P', 'A', 'C', 'K', '1'};

std::uint64_t readU64(const std::uint8_t* p) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return std::uint64_t{readU32(p)} | std::uint64_t{readU32(p + 4)} << 32;
}
std::uint16_t readU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  // Each entry holds the result of eight single-bit steps for one byte value, which lets the loop
  // below advance a whole byte at a time. Built once, on the first call.
  static const std::array<std::uint32_t, 256> kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  // Starting from all ones makes leading zero bytes change the result; with the final inversion,
  // empty input gives 0.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

namespace {

// Where the ELF image ends: its headers and segments, and with `sections` its section table
// and the sections it lists.
std::uint64_t elfEnd(std::span<const std::uint8_t> program, bool sections) {
  constexpr std::size_t kElfHeaderBytes = 64;
  constexpr std::uint8_t kElf64Little[6] = {0x7f, 'E', 'L', 'F', 2, 1};
  if (program.size() < kElfHeaderBytes || std::memcmp(program.data(), kElf64Little, 6) != 0) {
    // 0 can only mean "not such an ELF file", because the end computed below starts at 64 and only
    // grows.
    return 0;
  }
  const std::uint8_t* h = program.data();
  const std::uint64_t size = program.size();
  std::uint64_t end = kElfHeaderBytes;
  // Offsets come from the file: sums saturate rather than wrap.
  auto past = [](std::uint64_t offset, std::uint64_t bytes) {
    // A saturated end lies beyond the size of the file, so packProgram rejects the program as cut
    // short.
    return offset > UINT64_MAX - bytes ? UINT64_MAX : offset + bytes;
  };
  // A table of `count` entries of `entry` bytes at `offset`, each entry seen by `visit`.
  auto table = [&](std::uint64_t offset, std::uint64_t entry, std::uint64_t count, auto visit) {
    // The table's own extent counts even when the file stops before it, so a truncated program
    // yields an end past its size.
    end = std::max(end, past(offset, entry * count));
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = past(offset, i * entry);
      if (past(at, entry) <= size) visit(h + at);
    }
  };
  // Program headers, by e_phoff, e_phentsize and e_phnum: three entries of 56 bytes at offset 64
  // put the end at 232 or later.
  table(readU64(h + 0x20), readU16(h + 0x36), readU16(h + 0x38), [&](const std::uint8_t* p) {
    end = std::max(end, past(readU64(p + 0x08), readU64(p + 0x20)));  // p_offset + p_filesz
  });
  if (!sections) return end;
  constexpr std::uint32_t kNoBits = 8;  // a section that takes no room in the file
  table(readU64(h + 0x28), readU16(h + 0x3A), readU16(h + 0x3C), [&](const std::uint8_t* p) {
    // Such a section (.bss, for one) still states a size; counting it would move the end into the
    // appended song.
    if (readU32(p + 0x04) != kNoBits)
      end = std::max(end, past(readU64(p + 0x18), readU64(p + 0x20)));
  });
  return end;
}

}  // namespace

std::uint64_t elfImageSize(std::span<const std::uint8_t> program) {
  return elfEnd(program, true);
}

std::uint64_t elfSegmentsSize(std::span<const std::uint8_t> program) {
  return elfEnd(program, false);
}

std::vector<std::uint8_t> packProgram(std::span<const std::uint8_t> player,
                                      std::span<const std::uint8_t> song) {
  const std::uint64_t image = elfImageSize(player);
  if (image == 0) throw PackError("byte 0: not a 64-bit ELF program");
  // A song appended to a shortened image would start before the announced end, and packedSong
  // would look for it in the wrong place.
  if (image > player.size()) {
    throw PackError("byte " + std::to_string(player.size()) + ": the program is cut short (" +
                    std::to_string(image) + " bytes announced)");
  }
  std::vector<std::uint8_t> out(player.begin(),
                                player.begin() + static_cast<std::ptrdiff_t>(image));
  out.insert(out.end(), song.begin(), song.end());
  std::uint8_t footer[kPackFooterBytes];
  const std::uint64_t length = song.size();
  const std::uint32_t crc = crc32(song);
  // Written low byte first whatever the host's order: a length of 300 becomes 44, 1 and six zeros.
  for (int b = 0; b < 8; ++b) footer[b] = static_cast<std::uint8_t>(length >> (8 * b));
  for (int b = 0; b < 4; ++b) footer[8 + b] = static_cast<std::uint8_t>(crc >> (8 * b));
  std::memcpy(footer + 12, kPackMark, sizeof kPackMark);
  out.insert(out.end(), footer, footer + kPackFooterBytes);
  return out;
}

std::span<const std::uint8_t> songBeforeFooter(std::span<const std::uint8_t> program) {
  if (program.size() < kPackFooterBytes) return {};
  const std::uint8_t* footer = program.data() + program.size() - kPackFooterBytes;
  const std::uint64_t length = readU64(footer);
  // Comparing against the remaining size avoids adding to a length read from the file, a sum that
  // could wrap.
  if (std::memcmp(footer + 12, kPackMark, 8) != 0 || length > program.size() - kPackFooterBytes) {
    return {};
  }
  return program.subspan(program.size() - kPackFooterBytes - length, length);
}

std::optional<std::vector<std::uint8_t>> packedSong(std::span<const std::uint8_t> program) {
  const std::uint64_t image = elfImageSize(program);
  if (image == 0) throw PackError("byte 0: not a 64-bit ELF program");
  // An image announced as longer than the file also counts as carrying no song, not as an error.
  if (image >= program.size()) return std::nullopt;
  const std::uint64_t appended = program.size() - image;
  const std::uint8_t* footer = program.data() + program.size() - kPackFooterBytes;
  if (appended < kPackFooterBytes || std::memcmp(footer + 12, kPackMark, 8) != 0) {
    throw PackError("byte " + std::to_string(image) + ": " + std::to_string(appended) +
                    " bytes follow the program but they end without the EXMPACK1 mark "
                    "(a truncated or damaged song)");
  }
  const std::uint64_t length = readU64(footer);
  // The length must fill the gap exactly: with 1020 bytes after the image, only 1000 is accepted.
  if (length != appended - kPackFooterBytes) {
    throw PackError("byte " + std::to_string(program.size() - kPackFooterBytes) +
                    ": the footer announces a song of " + std::to_string(length) + " bytes but " +
                    std::to_string(appended - kPackFooterBytes) +
                    " are there (a truncated or damaged song)");
  }
  std::span<const std::uint8_t> song = program.subspan(image, length);
  const std::uint32_t stored = readU32(footer + 8);
  const std::uint32_t actual = crc32(song);
  if (stored != actual) {
    throw PackError("byte " + std::to_string(image) + ": the song's checksum is " + hex(actual) +
                    ", not " + hex(stored) + " as packed (a damaged song)");
  }
  return std::vector<std::uint8_t>(song.begin(), song.end());
}

}  // namespace exemusic
