// Programs that carry their own song. A packed program is the player's ELF image, the song
// file's bytes right after it, and a 20-byte footer at the very end: the song's byte length
// (64 bits), its CRC-32 (32 bits), then the mark "EXMPACK1" (all little-endian).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace exemusic {

inline constexpr std::size_t kPackFooterBytes = 20;

// Where the appended song is wrong and what is wrong there ("byte 812: ...").
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// CRC-32 as zlib and PNG compute it (reflected, polynomial 0xEDB88320).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// The bytes of the ELF image at the start of `program` (its headers, segments, sections and
// section table), or 0 when it is not a 64-bit little-endian ELF file.
std::uint64_t elfImageSize(std::span<const std::uint8_t> program);
// The same without the section table: the end of its headers and segments, all that loading
// it reads.
std::uint64_t elfSegmentsSize(std::span<const std::uint8_t> program);

// The player's ELF image (whatever followed it, as an older song, is left out), the song and
// the footer. Throws PackError when the player is not an ELF program.
std::vector<std::uint8_t> packProgram(std::span<const std::uint8_t> player,
                                      std::span<const std::uint8_t> song);

// The song a program carries; nullopt when nothing follows its ELF image. Throws PackError
// when something does but it is not a complete song with its intact footer.
std::optional<std::vector<std::uint8_t>> packedSong(std::span<const std::uint8_t> program);

// The song before the footer at the end of `program`, with no check of the image or the
// checksum (a small program's launcher made the file and checked it); empty without the mark or
// with a length that does not fit.
std::span<const std::uint8_t> songBeforeFooter(std::span<const std::uint8_t> program);

}  // namespace exemusic
