// One opening of the debug window, from the channel to the closed file.
#include "UnitDebugLogic.h"
#include "qir/platform/Clock.h"

namespace qir {

// Drives a debug session in the order Open, any number of Preview calls, StartCapture, Close. Open
// stores the handshake's stream id, options and line count, which the later requests and the file
// header use. The channel belongs to the session until StartCapture hands it to the thread; Close
// then ends whichever of the two holds it.
TDebugSession::TDebugSession(ChannelFactory makeChannel) : makeChannel_(std::move(makeChannel)) {}

TDebugSession::~TDebugSession() {
  if (!closed_) Close();
}

bool TDebugSession::Open(const std::string& entry, TDebugHost& host) {
  const qir::DeviceEntry device = ParseDeviceEntry(entry);
  serial_ = device.serial;
  DeviceEntry = device.name;
  DeviceName = device.instance;
  channel_ = makeChannel_(device);
  std::optional<THandshakeReply> reply;
  if (channel_) {
    channel_->Open(DeviceEntry, kDebugRate, serial_ ? kDebugTimeoutSerial : kDebugTimeoutUsb);
    reply = DebugHandshake(*channel_, DeviceName, host);
  }
  // Appended only after the handshake, whose access value is thus summed without the final 0,
  // while the file header includes it.
  DeviceName.push_back('\0');
  if (!reply) {
    LineCount = 0;
    return false;
  }
  StreamId = reply->streamId;
  OptionFlags = reply->optionFlags;
  LineCount = reply->lineCount;
  return true;
}

bool TDebugSession::StartCapture(const std::string& path, uint8_t line, bool allLines,
                                 platform::Error* error) {
  SelectedLine = line;
  if (!channel_) {
    if (error) *error = {platform::ErrorKind::NotFound, 0, "no channel", ""};
    return false;
  }
  file_ = TFileStream::Create(path, error);
  if (!file_) {
    channel_->Close();
    return false;
  }
  auto writer = std::make_unique<TDeflateWriter>(*file_, 1);
  const std::vector<uint8_t> header = DebugFileHeader(DeviceName, OptionFlags, LineCount, line);
  writer->Write(header.data(), static_cast<int32_t>(header.size()));
  thread_ = std::make_unique<TDebugThread>(std::move(channel_), std::move(writer), StreamId, line,
                                           allLines, TReplyLayout{OptionFlags, LineCount});
  return true;
}

TDebugSession::TPreviewResult TDebugSession::Preview(uint8_t line, TPreview& out) {
  SelectedLine = line;
  if (!channel_) return TPreviewResult::NotWritten;
  const auto request = DataRequest(StreamId, line);
  if (channel_->Write(request.data(), static_cast<int32_t>(request.size())) <
      static_cast<int32_t>(request.size()))
    return TPreviewResult::NotWritten;
  // A serial channel is opened with time-out 0, so the reply needs this time to arrive before the
  // read.
  if (serial_) platform::Clock().Sleep(kSerialPreviewWait);
  uint8_t reply[kPreviewReadSize];
  const int32_t n = channel_->Read(reply, kPreviewReadSize);
  // Ten whole words are the minimum: 19 bytes give 9 and are refused, 20 pass.
  if (n / 2 < 10) return TPreviewResult::TooFew;
  PreviewOf(reply, n, OptionFlags, LineCount, line, out);
  return TPreviewResult::Ready;
}

std::string TDebugSession::Close() {
  closed_ = true;
  std::string error;
  if (thread_) {
    thread_->Terminate();
    thread_->WaitFor();
    error = thread_->ErrorText;
    thread_.reset();
  } else if (channel_) {
    channel_->Close();
  }
  // Released last because the thread's writer writes into this stream.
  file_.reset();
  return error;
}

}  // namespace qir
