// Arbitrary bytes through the update file reader: load, rewind, every record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "UnitUFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qir::TUFile file;
  // Most inputs fail the size or check-word rules. An odd first byte asks
  // for the input to be padded and sealed, so the records of any input are
  // reached too.
  std::vector<uint8_t> bytes(data, data + size);
  if (size >= 1 && (data[0] & 1)) {
    bytes.resize(std::max<size_t>((size + 3) / 4 * 4, qir::TUFile::kMinimumSize), 0);
    const size_t n = bytes.size();
    const uint32_t check = qir::FileCRC(bytes.data(), n / 4 - 1);
    for (int i = 0; i < 4; ++i) bytes[n - 4 + i] = static_cast<uint8_t>(check >> (8 * i));
  }
  file.LoadFromBytes(bytes);
  if (!file.RewindRecords()) return 0;
  uint8_t buffer[256];
  int32_t length = 0, total = 0, position = 0, last = -1;
  uint16_t checksum = 0;
  while (file.ReadRecord(buffer, length, checksum)) {
    file.GetProgress(total, position);
    if (length < 0 || length > 255 || position <= last || position > total) std::abort();
    last = position;
  }
  return 0;
}
