// PlatformServices: the bank choice, the waves and speech (GSM decoding has its own file).
#include "platform/platform_services.h"

#include <cstdio>

#include "platform/speech.h"
#include "platform/speech_markup.h"

namespace exemusic {

// Supplies General MIDI waves and synthesized speech. The bank is loaded on the first request and
// kept in bank_ for later ones. When loading fails, a notice is sent and an empty bank may take
// its place, so that playing goes on without those waves. Notices go to stderr unless setNotices
// has installed a receiver.
PlatformServices::PlatformServices(BankChoice bank) : choice_(std::move(bank)) {
  // Programs construct their services before they start threads: the one safe time to fork.
  startSpeechServer();
}

const SoundBank& PlatformServices::bank() {
  if (bank_ != nullptr) return *bank_;
  switch (choice_.kind) {
    case BankChoice::Kind::kNone:
      bank_ = std::make_unique<SoundBank>();
      break;
    case BankChoice::Kind::kFile:
      // A BankError from a chosen file is not caught here: bank_ stays null and the caller gets
      // the exception, which loadWave turns into a notice.
      bank_ = std::make_unique<SoundBank>(loadSoundBank(choice_.path));
      break;
    case BankChoice::Kind::kDefault:
      try {
        bank_ = std::make_unique<SoundBank>(loadSoundBank(kDefaultBankPath));
      } catch (const BankError& e) {
        notice(std::string("exemusic: no General MIDI waves: ") + e.what());
        bank_ = std::make_unique<SoundBank>();
      }
      break;
  }
  return *bank_;
}

std::optional<std::vector<double>> PlatformServices::loadWave(std::uint32_t index) {
  try {
    const SoundBank& waves = bank();
    if (index >= waves.waves.size()) return std::nullopt;
    return waves.waveFrames(index);
  } catch (const BankError& e) {
    notice(std::string("exemusic: no General MIDI waves: ") + e.what());
    // With an empty bank in place, later requests find no wave at any index, and the failed load
    // is neither repeated nor reported again.
    bank_ = std::make_unique<SoundBank>();
    return std::nullopt;
  }
}

void PlatformServices::setNotices(std::function<void(const std::string&)> notices) {
  notices_ = std::move(notices);
}

void PlatformServices::notice(const std::string& line) {
  if (notices_) {
    notices_(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

std::vector<std::int16_t> PlatformServices::speak(const char* text) {
  if (text == nullptr) return {};
  return synthesizeSsml(speechMarkupToSsml(text));
}

}  // namespace exemusic
