// The update file (".qiru"): the reader; UnitUFileWriter writes one.
//
// Layout: version text and a zero byte, the records back to back, 0 to 3
// filler bytes, then a check word over everything before it. A record is a
// masked length byte and its payload rounded up to whole 4-byte units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qir {

// The whole file in memory; the read position is the reader's position.
struct TMemoryStream {
  std::vector<uint8_t> bytes;
  size_t position = 0;

  size_t Size() const { return bytes.size(); }
  void Clear() {
    bytes.clear();
    position = 0;
  }
};

class TUFile;

// A reading position over a loaded file's records, with its own record key:
// several procedures read one file at once, each at its own pace, without
// copying it. The file must stay loaded and unchanged while cursors read it.
class TURecordCursor {
 public:
  explicit TURecordCursor(const TUFile& file) : file_(file) {}

  // Builds the record key and moves to the first record.
  bool Rewind();
  // buffer must hold 256 bytes. False at the end of the records.
  bool ReadRecord(uint8_t* buffer, int32_t& length, uint16_t& checksum);
  // Size of the file and this cursor's position; 1 and 0 when none is loaded.
  void GetProgress(int32_t& size, int32_t& position) const;

 private:
  friend class TUFile;

  const TUFile& file_;
  size_t position_ = 0;
  uint32_t key_ = 0;
};

class TUFile {
 public:
  TUFile() = default;
  // Its cursor refers to it.
  TUFile(const TUFile&) = delete;
  TUFile& operator=(const TUFile&) = delete;

  // True when the file was read and passed the size and check-word rules.
  bool LoadFromFile(const std::string& path);
  // The same checks on bytes already in memory.
  bool LoadFromBytes(std::vector<uint8_t> bytes);

  bool IsLoaded() const { return !FVersion.empty(); }
  const std::string& GetErrorText() const { return FErrorText; }
  const std::string& Version() const { return FVersion; }

  // The file's own cursor (see TURecordCursor).
  bool RewindRecords() { return FCursor.Rewind(); }
  bool ReadRecord(uint8_t* buffer, int32_t& length, uint16_t& checksum) {
    return FCursor.ReadRecord(buffer, length, checksum);
  }
  void GetProgress(int32_t& size, int32_t& position) const { FCursor.GetProgress(size, position); }

  // Size of the smallest file the reader accepts.
  static constexpr size_t kMinimumSize = 10000;
  static constexpr size_t kMaximumVersion = 100;

 private:
  bool Fail(const std::string& message);

  friend class TURecordCursor;

  TMemoryStream FStream;
  std::string FVersion;
  int32_t FRecordsStart = -1;
  std::string FErrorText;
  TURecordCursor FCursor{*this};
};

// The check word of a file body: CRC of its words from zero, each followed by
// an increment of the register.
uint32_t FileCRC(const uint8_t* data, size_t wordCount);

// The record key for a file whose records start at recordsStart; safe on
// several threads at once.
uint32_t RecordKeyFor(const uint8_t* head, size_t recordsStart);

}  // namespace qir
