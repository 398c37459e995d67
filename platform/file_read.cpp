// Reading a whole file. stdio rather than streams: a stream's read of a directory throws an
// exception that names nothing.
#include "platform/file_read.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace exemusic {

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[65536];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    bytes.insert(bytes.end(), block, block + got);
  }
  bool failed = std::ferror(file) != 0;
  int error = errno;
  std::fclose(file);
  if (failed) throw std::runtime_error(path + ": cannot read: " + std::strerror(error));
  return bytes;
}

}  // namespace exemusic
