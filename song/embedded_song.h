// The shipped song, generated at build time and compiled into the programs.
#pragma once

#include <cstdint>
#include <span>

namespace exemusic {

std::span<const std::uint8_t> embeddedSongFile();
const char* embeddedSongTitle();
const char* embeddedSongAuthor();

}  // namespace exemusic
