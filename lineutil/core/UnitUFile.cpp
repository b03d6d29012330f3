#include "UnitUFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#include "QirSettings.h"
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

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Sizes and positions are reported as 32-bit numbers.
constexpr uintmax_t kMaximumFileSize = static_cast<uintmax_t>(std::numeric_limits<int32_t>::max());

// Whole file into memory; on failure the reason in the file layer's words.
// Only a regular file is opened: a pipe or device would block the open or
// the read for as long as its other end likes.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) {
    error = CannotOpen(path, std::strerror(EISDIR));
    return false;
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    error = CannotOpen(path, "Not a regular file");
    return false;
  }
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    error = CannotOpen(path, std::strerror(errno));
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaximumFileSize) {
    error = CannotOpen(path, std::strerror(EFBIG));
    return false;
  }
  out.clear();
  // The size is only a hint: the loop reads to the end whatever it is.
  if (!ec) out.reserve(static_cast<size_t>(size));
  uint8_t chunk[65536];
  for (;;) {
    size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
    out.insert(out.end(), chunk, chunk + got);
    if (out.size() > kMaximumFileSize) {
      error = CannotOpen(path, std::strerror(EFBIG));
      return false;
    }
    if (got < sizeof chunk) break;
  }
  if (std::ferror(f.get())) {
    error = CannotOpen(path, std::strerror(errno ? errno : EIO));
    return false;
  }
  return true;
}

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
  CRCValue = Settings().recordKeySeed;
  for (size_t i = 0; i < recordsStart / 4; ++i) CRCAddWord(WordAt(head + 4 * i));
  return ~CRCValue;
}

bool TUFile::Fail(const std::string& message) {
  FStream.Clear();
  FVersion.clear();
  FErrorText = message;
  return false;
}

bool TUFile::LoadFromFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  try {
    if (!ReadWholeFile(path, bytes, error)) return Fail(error);
  } catch (const std::bad_alloc&) {
    // A file the memory cannot hold ends as this load's failure.
    return Fail(CannotOpen(path, std::strerror(ENOMEM)));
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
  FVersion = version;
  FErrorText.clear();
  return true;
}

bool TUFile::RewindRecords() {
  if (!IsLoaded()) return false;
  FRecordKey = RecordKeyFor(FStream.bytes.data(), static_cast<size_t>(FRecordsStart));
  FStream.position = static_cast<size_t>(FRecordsStart);
  return true;
}

bool TUFile::ReadRecord(uint8_t* buffer, int32_t& length, uint16_t& checksum) {
  length = 0;
  if (!IsLoaded()) return false;
  const size_t size = FStream.Size();
  size_t& pos = FStream.position;
  if (size - pos < 8) return false;

  const uint8_t m = FStream.bytes[pos++];
  length = static_cast<int32_t>((m ^ FRecordKey) & 0xFF);
  FRecordKey += Settings().recordKeyStep;

  // Units that reach past the end read as zero bytes; the position stops at
  // the end, as a stream's would.
  int32_t read = 0;
  while (read < length) {
    for (int i = 0; i < 4; ++i) buffer[read + i] = pos < size ? FStream.bytes[pos++] : 0;
    read += 4;
  }

  uint16_t sum = 0;
  for (int32_t i = 0; i + 1 < length; i += 2)
    sum = static_cast<uint16_t>(sum + (buffer[i] | buffer[i + 1] << 8));
  checksum = sum;
  return true;
}

void TUFile::GetProgress(int32_t& size, int32_t& position) const {
  if (!IsLoaded()) {
    size = 1;
    position = 0;
    return;
  }
  size = static_cast<int32_t>(FStream.Size());
  position = static_cast<int32_t>(FStream.position);
}

}  // namespace qir
