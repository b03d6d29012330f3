// Byte streams in the shape the windows' class library gives them: a
// stream base class and a file stream that says why a write failed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "qir/platform/Error.h"

namespace qir {

enum class TSeekOrigin { Beginning, Current, End };

// A write that a stream did not take in full.
class EWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TStream {
 public:
  virtual ~TStream() = default;
  // Bytes moved; fewer than count (0 included) when the stream cannot take
  // or give more.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // The new position; -1 when the stream cannot seek, as a stream that
  // only writes forward cannot.
  virtual int64_t Seek(int64_t, TSeekOrigin) { return -1; }

  // Write, and raise EWriteError with WriteErrorText() unless every byte
  // was taken.
  void WriteBuffer(const void* buffer, int32_t count);
  virtual std::string WriteErrorText() const { return "Stream write error"; }
};

// A file created for writing (an existing file is replaced). Writes go to
// the system unbuffered, so a full disk shows at the write that hit it.
class TFileStream : public TStream {
 public:
  // Null, with the reason in `error` when given, when the file cannot be
  // created.
  static std::unique_ptr<TFileStream> Create(const std::string& path,
                                             platform::Error* error = nullptr);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // "Cannot write FILE: REASON" for the last write that fell short, REASON
  // being the system's text of WriteError().
  std::string WriteErrorText() const override;
  // Why the last write fell short.
  const platform::Error& WriteError() const { return writeError_; }
  const std::string& FileName() const { return path_; }

 private:
  TFileStream(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  std::FILE* file_;
  std::string path_;
  platform::Error writeError_;
};

// "Cannot create file FILE: REASON", REASON being the system's text.
std::string CannotCreateText(const std::string& path, const platform::Error& error);

}  // namespace qir
