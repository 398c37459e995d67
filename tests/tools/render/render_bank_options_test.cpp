// exemusic-render's bank options: --list-waves, --bank and --no-bank.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sound_bank.h"
#include "tests/support/render_cli.h"

namespace exemusic {
namespace {

using Result = testing::RenderResult;
using testing::runRender;

// Runs the renderer with a tiny DLS bank written on the spot, with no bank, and with two paths
// that cannot serve as one, then lists the machine's default bank if it is installed. The tests
// share no state; the process id in the temporary name keeps parallel runs apart.
TEST(RenderBankOptions, ListsWavesAndRejectsAnExplicitBankThatCannotBeUsed) {
  std::string dir = std::filesystem::temp_directory_path().string();
  std::string dls = dir + "/exemusic-options-" + std::to_string(::getpid()) + ".dls";
  {
    // "RIFF", size, "DLS ", then one data chunk of two samples.
    const unsigned char bytes[] = {'R', 'I', 'F', 'F', 16, 0, 0, 0, 'D', 'L', 'S', ' ',
                                   'd', 'a', 't', 'a', 4,  0, 0, 0, 1,   0,   2,   0};
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // renderer opens it.
    std::ofstream(dls, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  Result listed = runRender("--bank " + dls + " --list-waves");
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("DLS, 1 waves"), std::string::npos) << listed.output;
  // Two samples at 22050 Hz become 4 frames at 44100 Hz.
  EXPECT_NE(listed.output.find("    0  -                             4   22050"), std::string::npos)
      << listed.output;

  Result none = runRender("--no-bank --list-waves");
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.output.find("no waves"), std::string::npos) << none.output;

  // One path does not exist; the other can be read but is an executable, not a bank.
  for (const std::string& bad :
       {dir + "/exemusic-no-such-bank.sf2", std::string(EXEMUSIC_RENDER_PATH)}) {
    Result failed = runRender("--bank " + bad + " --frames 64 -o " + dir + "/exemusic-unused.wav");
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_NE(failed.output.find(bad + ": "), std::string::npos) << failed.output;
    EXPECT_FALSE(std::filesystem::exists(dir + "/exemusic-unused.wav"));
  }
  std::remove(dls.c_str());
}

TEST(RenderBankOptions, DefaultBankListing) {
  if (!std::filesystem::exists(kDefaultBankPath)) GTEST_SKIP() << "no " << kDefaultBankPath;
  Result listed = runRender("--list-waves");
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.output.find("SoundFont 2, 520 waves (the first 512 are used)"),
            std::string::npos)
      << listed.output.substr(0, 300);
  // Indices start at 0, so 511 is the last of the 512 waves in use.
  EXPECT_NE(listed.output.find("\n  511  "), std::string::npos);
}

}  // namespace
}  // namespace exemusic
