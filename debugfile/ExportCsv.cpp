// Every group as a CSV row: its word offset, 1-based line, four samples,
// kind and value, under a heading.
#include <cstdio>
#include <memory>

#include "Export.h"
#include "qir/platform/File.h"

namespace qir {
namespace {

// None leaves the switch to share the fallback, so a value outside the enum prints as "none" too.
const char* KindName(TGroupKind k) {
  switch (k) {
    case TGroupKind::Text: return "text";
    case TGroupKind::Measurement: return "measurement";
    case TGroupKind::None: break;
  }
  return "none";
}

class TCsvExport : public TExportSink {
 public:
  explicit TCsvExport(std::FILE* file) : file_(file) {
    std::fprintf(file_, "offset,line,s0,s1,s2,s3,kind,value\n");
  }
  // Closes the file only when Close was not called, as on an early exit; Close clears the pointer.
  ~TCsvExport() override {
    if (file_) std::fclose(file_);
  }
  void Group(const TGroupRow& r) override {
    std::fprintf(file_, "%llu,%u,%d,%d,%d,%d,%s,%u\n",
                 static_cast<unsigned long long>(r.wordOffset), r.line + 1, r.samples[0],
                 r.samples[1], r.samples[2], r.samples[3], KindName(r.kind), r.value);
  }
  bool Close() override {
    // The error flag catches failures of earlier rows and must be read before fclose, which ends
    // the stream. The close runs even if the flag is set, and its own result counts because
    // buffered rows may be written only then.
    const bool ok = std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
  }

 private:
  std::FILE* file_;
};

}  // namespace

std::unique_ptr<TExportSink> CreateCsvExport(const std::string& path, const TExportChoice&) {
  std::FILE* file = platform::OpenFile(path, "w");
  if (!file) return nullptr;
  return std::make_unique<TCsvExport>(file);
}

}  // namespace qir
