// Reading a whole file, with errors that name it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace exemusic {

// The file's bytes; throws std::runtime_error ("PATH: cannot read: reason"), also for a
// directory.
std::vector<std::uint8_t> readWholeFile(const std::string& path);

}  // namespace exemusic
