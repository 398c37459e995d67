// The engine's services on Linux: GSM 6.10 decoding with libgsm, the General MIDI waves of a
// SoundFont 2 or DLS bank, and speech with espeak-ng.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/services.h"
#include "platform/sound_bank.h"

namespace exemusic {

// Which bank the waves come from.
struct BankChoice {
  enum class Kind { kDefault, kNone, kFile };
  Kind kind = Kind::kDefault;
  std::string path;  // for kFile

  static BankChoice none() { return {Kind::kNone, {}}; }
  static BankChoice file(std::string path) { return {Kind::kFile, std::move(path)}; }
};

class PlatformServices : public EngineServices {
 public:
  // The first construction in a process starts the speech server (see startSpeechServer): do
  // it before the process starts any thread.
  explicit PlatformServices(BankChoice bank = {});

  std::vector<std::int16_t> decodeGsm(const std::uint8_t* data, std::size_t length) override;
  // One of the bank's waves, read from the bank file and resampled now; nothing when there is
  // no bank (see bank()) or the bank has no such wave.
  std::optional<std::vector<double>> loadWave(std::uint32_t index) override;
  std::vector<std::int16_t> speak(const char* text) override;

  // The chosen bank's headers, read once on first use; its samples are read wave by wave. A
  // bank given as a file that cannot be read or is invalid throws BankError naming the file.
  // The default bank, when it cannot be read, is reported in one line on stderr and gives no
  // waves; so does an explicit bank when loadWave() meets it first, or a wave whose samples
  // cannot be read.
  const SoundBank& bank();

  // Where those one-line reports go: standard error unless a program gives a place of its own
  // (the player's console, which keeps them off its progress line).
  void setNotices(std::function<void(const std::string&)> notices);

 private:
  void notice(const std::string& line);

  BankChoice choice_;
  std::unique_ptr<SoundBank> bank_;
  std::function<void(const std::string&)> notices_;
};

}  // namespace exemusic
