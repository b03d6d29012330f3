#include "UnitUFile.h"

#include <limits>
#include <new>

#include "QirSettings.h"
#include "qir/platform/Error.h"
#include "qir/platform/File.h"
#include "unitCRC.h"

namespace qir {

namespace {

const char kInvalidFormat[] = "invalid file format!";

uint32_t WordAt(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string CannotOpen(const std::string& path, const std::string& reason) {
  return "Cannot open file \"" + path + "\". " + reason;
}

// Sizes and positions are reported as 32-bit numbers.
constexpr uint64_t kMaximumFileSize = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

}  // namespace

uint32_t FileCRC(const uint8_t* data, size_t wordCount) {
  CRCValue = 0;
  for (size_t i = 0; i < wordCount; ++i) {
    CRCAddWord(WordAt(data + 4 * i));
    ++CRCValue;
  }
  return CRCValue;
}

uint32_t RecordKeyFor(const uint8_t* head, size_t recordsStart) {
  uint32_t crc = Settings().recordKeySeed;
  for (size_t i = 0; i < recordsStart / 4; ++i) crc = CRCAddWordTo(crc, WordAt(head + 4 * i));
  return ~crc;
}

bool TUFile::Fail(const std::string& message) {
  FStream.Clear();
  FVersion.clear();
  FErrorText = message;
  return false;
}

bool TUFile::LoadFromFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string reason;
  try {
    // Only a regular file is read: a pipe or device would block the read
    // for as long as its other end likes, or fill the memory.
    if (!platform::ReadRegularFile(path, kMaximumFileSize, bytes, reason))
      return Fail(CannotOpen(path, reason));
  } catch (const std::bad_alloc&) {
    // A file the memory cannot hold ends as this load's failure.
    return Fail(CannotOpen(path, platform::OutOfMemoryError().text));
  }
  return LoadFromBytes(std::move(bytes));
}

bool TUFile::LoadFromBytes(std::vector<uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return Fail(kInvalidFormat);
  FStream.bytes = std::move(bytes);
  FStream.position = 0;
  const size_t size = FStream.Size();
  if (size % 4 != 0) return Fail(kInvalidFormat);
  if (size < kMinimumSize) return Fail(kInvalidFormat);
  const uint8_t* data = FStream.bytes.data();
  if (FileCRC(data, size / 4 - 1) != WordAt(data + size - 4)) return Fail(kInvalidFormat);

  std::string version;
  while (FStream.position < kMaximumVersion) {
    uint8_t b = data[FStream.position++];
    if (b == 0) break;
    version.push_back(static_cast<char>(b));
  }
  FRecordsStart = static_cast<int32_t>(FStream.position);
  FCursor.position_ = FStream.position;
  FVersion = version;
  FErrorText.clear();
  return true;
}

bool TURecordCursor::Rewind() {
  if (!file_.IsLoaded()) return false;
  key_ = RecordKeyFor(file_.FStream.bytes.data(), static_cast<size_t>(file_.FRecordsStart));
  position_ = static_cast<size_t>(file_.FRecordsStart);
  return true;
}

bool TURecordCursor::ReadRecord(uint8_t* buffer, int32_t& length, uint16_t& checksum) {
  length = 0;
  if (!file_.IsLoaded()) return false;
  const std::vector<uint8_t>& bytes = file_.FStream.bytes;
  const size_t size = bytes.size();
  size_t& pos = position_;
  if (pos > size || size - pos < 8) return false;

  const uint8_t m = bytes[pos++];
  length = static_cast<int32_t>((m ^ key_) & 0xFF);
  key_ += Settings().recordKeyStep;

  // Units that reach past the end read as zero bytes; the position stops at
  // the end, as a stream's would.
  int32_t read = 0;
  while (read < length) {
    for (int i = 0; i < 4; ++i) buffer[read + i] = pos < size ? bytes[pos++] : 0;
    read += 4;
  }

  uint16_t sum = 0;
  for (int32_t i = 0; i + 1 < length; i += 2)
    sum = static_cast<uint16_t>(sum + (buffer[i] | buffer[i + 1] << 8));
  checksum = sum;
  return true;
}

void TURecordCursor::GetProgress(int32_t& size, int32_t& position) const {
  if (!file_.IsLoaded()) {
    size = 1;
    position = 0;
    return;
  }
  size = static_cast<int32_t>(file_.FStream.Size());
  position = static_cast<int32_t>(position_);
}

}  // namespace qir
