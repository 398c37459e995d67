// Every input the fuzzers once broke the code with (fuzz/regressions/TARGET/*.hex) goes again
// through its target, in this build: it must now pass without aborting or a sanitizer finding.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace exemusic {
namespace {

namespace fs = std::filesystem;

// Hex digits in pairs, anything after a '#' on a line a comment, white space ignored.
std::vector<std::uint8_t> readHex(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::uint8_t> bytes;
  std::string line, digits;
  while (std::getline(in, line)) {
    for (char c : line.substr(0, line.find('#'))) {
      if (std::isspace(static_cast<unsigned char>(c))) continue;
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << path << ": '" << c << "'";
      digits += c;
    }
  }
  EXPECT_EQ(digits.size() % 2, 0u) << path;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST(FuzzRegressions, EveryFindingNowPassesItsTarget) {
  const fs::path root = fs::path(EXEMUSIC_SOURCE_DIR) / "fuzz" / "regressions";
  int replayed = 0;
  for (const auto& folder : fs::directory_iterator(root)) {
    if (!folder.is_directory()) continue;
    fuzz::Target target = fuzz::targetNamed(folder.path().filename().string());
    ASSERT_NE(target, nullptr) << folder.path() << " names no fuzz target";
    for (const auto& file : fs::directory_iterator(folder.path())) {
      if (file.path().extension() != ".hex") continue;
      SCOPED_TRACE(file.path().string());
      std::vector<std::uint8_t> bytes = readHex(file.path());
      target(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "no findings under " << root;
}

}  // namespace
}  // namespace exemusic
