// The small program for size-limited competitions: the launcher, then the size-built player and
// the song, each compressed (layout in small_format.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace exemusic {

// The budget of the 64 KiB category.
inline constexpr std::uint64_t kSmallBudget = 65536;

struct SmallProgram {
  std::vector<std::uint8_t> bytes;
  // What each part takes in the program.
  std::size_t launcher = 0;
  std::size_t player = 0;  // compressed
  std::size_t song = 0;    // compressed, with the packed song's own footer
  std::size_t playerUnpacked = 0;
  std::size_t songUnpacked = 0;
};

// The launcher's and the player's ELF images with the song after them; throws PackError when
// the launcher or the player is not an ELF program.
SmallProgram packSmallProgram(std::span<const std::uint8_t> launcher,
                              std::span<const std::uint8_t> player,
                              std::span<const std::uint8_t> song);

}  // namespace exemusic
