#include "UnitUFileWriter.h"

#include <algorithm>
#include <stdexcept>

#include "QirSettings.h"
#include "UnitUFile.h"

namespace qir {

std::vector<uint8_t> MakeUpdateFile(const std::string& version, const std::vector<uint8_t>& image,
                                    int recordSize) {
  if (version.empty()) throw std::invalid_argument("the version text is empty");
  if (version.size() >= TUFile::kMaximumVersion)
    throw std::invalid_argument("the version text is longer than 99 bytes");
  if (version.find('\0') != std::string::npos)
    throw std::invalid_argument("the version text contains a zero byte");
  if (image.empty()) throw std::invalid_argument("the firmware image is empty");
  if (recordSize < 1 || recordSize > 255)
    throw std::invalid_argument("the record size must be 1 to 255");

  const size_t head = version.size() + 1;
  const size_t n = static_cast<size_t>(recordSize);
  auto recordBytes = [](size_t len) { return 1 + (len + 3) / 4 * 4; };
  auto fileSize = [&](size_t payload) {
    size_t body =
        head + payload / n * recordBytes(n) + (payload % n ? recordBytes(payload % n) : 0);
    return (body + 3) / 4 * 4 + 4;
  };
  size_t payload = image.size();
  while (fileSize(payload) < TUFile::kMinimumSize) ++payload;

  std::vector<uint8_t> out(version.begin(), version.end());
  out.push_back(0);
  uint32_t key = RecordKeyFor(out.data(), head);
  for (size_t at = 0; at < payload; at += n) {
    const size_t len = std::min(n, payload - at);
    out.push_back(static_cast<uint8_t>(len ^ (key & 0xFF)));
    key += Settings().recordKeyStep;
    for (size_t i = 0; i < (len + 3) / 4 * 4; ++i) {
      const size_t k = at + i;
      out.push_back(i >= len ? 0 : k < image.size() ? image[k] : 0xFF);
    }
  }
  out.resize((out.size() + 3) / 4 * 4, 0);
  const uint32_t check = FileCRC(out.data(), out.size() / 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(check >> (8 * i)));
  return out;
}

}  // namespace qir
