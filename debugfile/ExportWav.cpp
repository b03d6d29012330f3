// One line's samples as a 16-bit mono PCM WAV file, written as they come;
// the sizes are set when it is closed.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Export.h"
#include "qir/platform/File.h"

namespace qir {
namespace {

// Least significant byte first, as WAV needs, whatever the machine's own byte order.
void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::array<uint8_t, 44> WavHeader(uint32_t rate, uint32_t samples) {
  std::array<uint8_t, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus two bytes a sample, so 8000
  // samples give 16036 here and 16000 for the data chunk.
  Put32(h.data() + 4, 36 + samples * 2);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  Put32(h.data() + 16, 16);
  h[20] = 1;  // PCM
  h[22] = 1;  // mono
  Put32(h.data() + 24, rate);
  Put32(h.data() + 28, rate * 2);
  h[32] = 2;   // block align
  h[34] = 16;  // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  Put32(h.data() + 40, samples * 2);
  return h;
}

class TWavExport : public TExportSink {
 public:
  TWavExport(std::FILE* file, const TExportChoice& choice) : file_(file), choice_(choice) {
    // Reserves the 44 header bytes with a count of zero, so samples can follow at once; Close
    // overwrites them.
    const auto h = WavHeader(choice_.rate, 0);
    ok_ = std::fwrite(h.data(), 1, h.size(), file_) == h.size();
  }
  ~TWavExport() override {
    if (file_) std::fclose(file_);
  }
  // The 12-bit signed sample scaled to 16 bits.
  void Sample(unsigned line, int sample) override {
    if (line != choice_.line) return;
    // Clamping first keeps the product within int16_t: -2048 gives -32768 and 2047 gives 32752,
    // stored as F0 7F.
    const int16_t v = static_cast<int16_t>(std::clamp(sample, -2048, 2047) * 16);
    const uint8_t b[2] = {static_cast<uint8_t>(v),
                          static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)};
    // After one failed write nothing more is written, and ok_ stays false until Close reports it.
    ok_ = ok_ && std::fwrite(b, 1, 2, file_) == 2;
    ++samples_;
  }
  bool Close() override {
    const auto h = WavHeader(choice_.rate, samples_);
    ok_ = ok_ && std::fseek(file_, 0, SEEK_SET) == 0 &&
          std::fwrite(h.data(), 1, h.size(), file_) == h.size();
    // fclose stands first so that it runs even when ok_ is already false.
    ok_ = std::fclose(file_) == 0 && ok_;
    file_ = nullptr;
    return ok_;
  }

 private:
  std::FILE* file_;
  const TExportChoice choice_;
  uint32_t samples_ = 0;
  bool ok_ = true;
};

}  // namespace

std::unique_ptr<TExportSink> CreateWavExport(const std::string& path, const TExportChoice& choice) {
  std::FILE* file = platform::OpenFile(path, "wb");
  if (!file) return nullptr;
  return std::make_unique<TWavExport>(file, choice);
}

}  // namespace qir
