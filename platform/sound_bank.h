// General MIDI sound banks: SoundFont 2 files (their sample headers in file order) and DLS
// files (a byte scan for "data" chunks), turned into mono waves at 44100 Hz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace exemusic {

// The bank the shipped song's wave indices were chosen from.
inline constexpr const char* kDefaultBankPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// The engine's wave table holds this many waves; later ones are not read.
inline constexpr std::size_t kBankWaves = 512;
// A DLS file is read up to one byte less than 10 MiB.
inline constexpr std::size_t kDlsReadLimit = 10485759;

struct BankWave {
  std::string name;            // empty where the bank has no names
  std::uint32_t rate = 0;      // the rate the bank declares for the wave
  std::uint32_t points = 0;    // samples stored in the bank
  std::vector<double> frames;  // mono, 44100 Hz
};

struct SoundBank {
  std::string format;               // "SoundFont 2" or "DLS"
  std::uint32_t declaredWaves = 0;  // waves the bank holds, including those past the table
  std::vector<BankWave> waves;      // at most kBankWaves
};

// An unreadable or invalid bank; the message names what is wrong.
class BankError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The sample headers of a SoundFont 2 file; throws BankError when its structure is broken. A
// header whose points lie outside the sample data gives an empty wave in its place.
SoundBank readSoundFont(const std::uint8_t* bytes, std::size_t size);

// Every "data" chunk found by scanning the bytes one at a time, its 16-bit samples each lasting
// two frames. Stops at kBankWaves waves and at a chunk whose declared size runs past the end.
SoundBank scanDls(const std::uint8_t* bytes, std::size_t size);

// Reads a SoundFont 2 or DLS file, told apart by their RIFF form; throws BankError
// ("PATH: what is wrong") when the file cannot be read or is neither.
SoundBank loadSoundBank(const std::string& path);

}  // namespace exemusic
