// The Update action: file checks and the exchange with the box.
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "UnitMainLogic.h"
#include "UnitUFile.h"
#include "qir/platform/Clock.h"
#include "qir/platform/File.h"

namespace qir {

namespace {

// Opening at this rate asks the box to enter its update mode.
constexpr int32_t kUpdateModeRate = 123456789;
constexpr int32_t kRequestTimeout = 200;
constexpr int32_t kReopenTimeoutSerial = 10;
constexpr int32_t kReopenTimeoutUsb = 100;
constexpr uint32_t kModeRequestPause = 2000;
constexpr uint32_t kReopenLimit = 15000;
constexpr uint32_t kReopenPause = 10;
constexpr uint32_t kSettlePause = 500;
constexpr uint32_t kFirstRecordPause = 50;
constexpr uint32_t kSlowRecordPause = 100;
constexpr uint32_t kFastRecordPause = 10;
constexpr int kSlowRecords = 80;  // records 1 to 79 get the slow pause
constexpr int32_t kBufferSize = 640;
constexpr int32_t kAckReadSize = 128;
constexpr int32_t kAbortWriteSize = 5;

const char kOK[] = "OK";
const char kErrorUpdating[] = "Error Updating Device!";

// The one failure that ends the exchange; its text becomes the result.
class EUpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

uint16_t Echo(const uint8_t* reply) { return static_cast<uint16_t>(reply[0] | reply[1] << 8); }

}  // namespace

std::string UpdateQuestion(const std::string& oldVersion, const std::string& newVersion) {
  return "Old Version: " + oldVersion + "\r\nNew Version: " + newVersion +
         "\r\n\r\nDo you want to continue?";
}

bool ParseUpdateQuestion(const std::string& text, const std::string& newVersion,
                         std::string& oldVersion) {
  const std::string empty = UpdateQuestion("", newVersion);
  const std::string head = empty.substr(0, empty.find("\r\n"));
  const std::string tail = empty.substr(head.size());
  if (text.size() < empty.size() || text.rfind(head, 0) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  oldVersion = text.substr(head.size(), text.size() - empty.size());
  return true;
}

namespace {

// Steps from the settle pause to the last acknowledgement; throws EUpdateError.
void Transfer(THost& host, const TUFile& file, TCDC& channel) {
  auto& clock = platform::Clock();
  // This exchange's own position: other boxes may be reading the same file.
  TURecordCursor cursor(file);
  uint8_t buffer[kBufferSize] = {};

  clock.Sleep(kSettlePause);
  while (channel.Read(buffer, kBufferSize) > 0) {
  }

  int32_t length = 0;
  uint16_t checksum = 0;
  if (!cursor.Rewind() || !cursor.ReadRecord(buffer, length, checksum))
    throw EUpdateError(kErrorUpdating);
  channel.Write(buffer, length);
  clock.Sleep(kFirstRecordPause);

  // Zeroed so that the abort write after a reply shorter than 5 bytes sends
  // the reply followed by zero bytes, never left-over record data.
  std::memset(buffer, 0, sizeof buffer);
  const int32_t n = channel.Read(buffer, kBufferSize);
  if (n < 2 || Echo(buffer) != checksum) throw EUpdateError(kErrorUpdating);
  const char* text = reinterpret_cast<const char*>(buffer + 2);
  const std::string oldVersion(text, strnlen(text, static_cast<size_t>(n - 2)));

  if (!host.AskYesNo(UpdateQuestion(oldVersion, file.Version()))) {
    channel.Write(buffer, kAbortWriteSize);
    throw EUpdateError("Abort by user!");
  }

  host.SetBusyCursor(true);
  int32_t size = 0;
  int32_t position = 0;
  cursor.GetProgress(size, position);
  host.ShowProgress(position, size);
  host.FocusMain();
  host.ProcessMessages();

  int records = 0;
  while (cursor.ReadRecord(buffer, length, checksum)) {
    cursor.GetProgress(size, position);
    host.ShowProgress(position, size);
    host.ProcessMessages();
    channel.Write(buffer, length);
    ++records;
    clock.Sleep(records < kSlowRecords ? kSlowRecordPause : kFastRecordPause);
    if (channel.Read(buffer, kAckReadSize) != 2 || Echo(buffer) != checksum)
      throw EUpdateError(kErrorUpdating);
  }
}

}  // namespace

bool LoadUpdateFile(THost& host, TUFile& file, const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(platform::FsPath(path), ec);
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    host.ShowMessage(MsgKind::Error, "File not found!");
    return false;
  }
  file.LoadFromFile(path);
  if (!file.IsLoaded()) {
    host.ShowMessage(MsgKind::Error, "Cannot Open Selected File:\r\n" + file.GetErrorText());
    return false;
  }
  return true;
}

std::string UpdateDevice(THost& host, const TUFile& file, const std::string& entry,
                         const ChannelFactory& makeChannel) {
  auto& clock = platform::Clock();
  std::string result = kOK;
  const uint32_t t0 = clock.TickCount();
  host.SetBusyCursor(true);

  const DeviceEntry device = ParseDeviceEntry(entry);
  const int32_t reopenTimeout = device.serial ? kReopenTimeoutSerial : kReopenTimeoutUsb;
  std::unique_ptr<TCDC> channel = makeChannel(device);

  if (channel) {
    // The open itself is the request; whether it succeeds tells nothing.
    channel->Open(device.name, kUpdateModeRate, kRequestTimeout);
    channel->Close();
    clock.Sleep(kModeRequestPause);
    while (static_cast<uint32_t>(clock.TickCount() - t0) < kReopenLimit) {
      host.ProcessMessages();
      clock.Sleep(kReopenPause);
      if (channel->Open(device.name, kUpdateModeRate, reopenTimeout)) break;
    }
  }

  if (!channel || !channel->IsOpen()) {
    result = kCannotEnterUpdateMode;
  } else {
    try {
      Transfer(host, file, *channel);
    } catch (const EUpdateError& e) {
      result = e.what();
    }
  }

  host.SetBusyCursor(false);
  host.CloseProgress();
  channel.reset();
  if (result == kOK) host.ShowMessage(MsgKind::Information, "Operation was done successfully!");
  else host.ShowMessage(MsgKind::Error, result);
  return result;
}

}  // namespace qir
