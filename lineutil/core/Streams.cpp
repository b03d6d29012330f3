#include "Streams.h"

#include "qir/platform/File.h"

namespace qir {

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count <= 0) return;
  if (Write(buffer, count) != count) throw EWriteError(WriteErrorText());
}

std::unique_ptr<TFileStream> TFileStream::Create(const std::string& path, platform::Error* error) {
  std::FILE* f = platform::OpenFile(path, "wb");
  if (!f) {
    if (error) *error = platform::LastError();
    return nullptr;
  }
  std::setvbuf(f, nullptr, _IONBF, 0);
  return std::unique_ptr<TFileStream>(new TFileStream(f, path));
}

TFileStream::~TFileStream() { std::fclose(file_); }

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const size_t put = platform::WriteToFile(file_, buffer, static_cast<size_t>(count));
  if (put != static_cast<size_t>(count)) writeError_ = platform::LastError();
  return static_cast<int32_t>(put);
}

std::string TFileStream::WriteErrorText() const {
  return "Cannot write " + path_ + ": " + writeError_.text;
}

std::string CannotCreateText(const std::string& path, const platform::Error& error) {
  return "Cannot create file " + path + ": " + error.text;
}

}  // namespace qir
