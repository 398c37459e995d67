// General MIDI sound banks: SoundFont 2 files (their sample headers in file order) and DLS
// files (a byte scan for "data" chunks), turned into mono waves at 44100 Hz. A bank file is
// opened with its headers only; a wave's samples are read and resampled when it is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// What a bank may give at 44100 Hz: 2^24 frames (6 min 20 s) for one wave and 2^26 frames
// (25 min 21 s, 1 GiB as the engine's stereo pairs) for its whole table. A header that asks
// for more makes the bank invalid rather than a request for gigabytes.
inline constexpr std::uint64_t kWaveFrameLimit = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kBankFrameLimit = std::uint64_t{1} << 26;

// An unreadable or invalid bank; the message names what is wrong.
class BankError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a bank's bytes come from, read piece by piece.
class BankBytes {
 public:
  virtual ~BankBytes() = default;
  virtual std::uint64_t size() const = 0;
  // Copies `length` bytes from `offset` to `out`; throws BankError when they cannot be read.
  virtual void read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const = 0;
};

// Bytes already in memory, which must outlive every read.
class MemoryBankBytes : public BankBytes {
 public:
  MemoryBankBytes(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const override;

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
};

// A bank file, kept open and read where asked; throws BankError ("PATH: cannot read: reason").
// A file that cannot be read at an offset (a pipe, a device) is read whole at once instead.
std::shared_ptr<const BankBytes> openBankFile(const std::string& path);

struct BankWave {
  std::string name;            // empty where the bank has no names
  std::uint32_t rate = 0;      // the rate the bank declares for the wave
  std::uint32_t points = 0;    // samples stored in the bank; 0 for a wave that stays empty
  std::uint64_t offset = 0;    // the byte where its samples start in the bank
  std::uint64_t length = 0;    // frames at 44100 Hz: exact where nothing is resampled, else the
                               // most the resampler can give
  std::vector<double> frames;  // mono, 44100 Hz; filled by the readers of bytes in memory only
};

struct SoundBank {
  enum class Kind { kNone, kSoundFont, kDls };
  Kind kind = Kind::kNone;
  std::string format;               // "SoundFont 2" or "DLS"
  std::uint32_t declaredWaves = 0;  // waves the bank holds, including those past the table
  std::vector<BankWave> waves;      // at most kBankWaves
  // Where the waves' samples are read from; null once every wave's frames are filled in.
  std::shared_ptr<const BankBytes> bytes;
  std::string source;  // the file, named in errors; empty for bytes in memory

  // Wave `index`'s frames, mono at 44100 Hz: read and resampled now (nothing is kept), or the
  // filled-in frames. Empty past the table. Throws BankError when the samples cannot be read.
  std::vector<double> waveFrames(std::size_t index) const;
};

// The sample headers of a SoundFont 2 bank, its samples left unread; throws BankError when
// its structure is broken or it asks for more frames than the limits. A header whose points
// lie outside the sample data gives an empty wave in its place.
SoundBank readSoundFontHeaders(std::shared_ptr<const BankBytes> bytes);

// Every "data" chunk found by scanning the first `size` bytes one at a time (the samples
// inside are skipped), its 16-bit samples each lasting two frames. Stops at kBankWaves waves
// and at a chunk whose declared size runs past `size`.
SoundBank scanDlsHeaders(std::shared_ptr<const BankBytes> bytes, std::uint64_t size);

// The same two readers over bytes in memory, with every wave's frames filled in.
SoundBank readSoundFont(const std::uint8_t* bytes, std::size_t size);
SoundBank scanDls(const std::uint8_t* bytes, std::size_t size);

// Opens a SoundFont 2 or DLS file, told apart by their RIFF form, and reads its headers;
// throws BankError ("PATH: what is wrong") when the file cannot be read or is neither.
SoundBank loadSoundBank(const std::string& path);

}  // namespace exemusic
