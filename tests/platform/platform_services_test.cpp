// The platform services' reports: a bank that gives no waves is reported where the program asks.
#include "platform/platform_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace exemusic {
namespace {

TEST(PlatformServices, ABankThatGivesNoWavesIsReportedWhereTheProgramSays) {
  PlatformServices services(BankChoice::file("/nonexistent/exemusic-bank.sf2"));
  std::vector<std::string> notices;
  services.setNotices([&](const std::string& line) { notices.push_back(line); });
  EXPECT_FALSE(services.loadWave(0).has_value());
  EXPECT_FALSE(services.loadWave(1).has_value()) << "reported once, then no bank at all";
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(
      notices[0].rfind("exemusic: no General MIDI waves: /nonexistent/exemusic-bank.sf2: ", 0), 0u)
      << notices[0];
}

}  // namespace
}  // namespace exemusic
