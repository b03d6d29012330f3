// The ways a debug file's content is written out, in one table: the console's
// decode takes an option per row, the viewer a button per row. A new format
// is one file with its sink and one row in Export.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "UnitDebugFile.h"

namespace qir {

class TDebugIndex;

// One file being written, fed as the analysis walks the groups.
class TExportSink {
 public:
  virtual ~TExportSink() = default;
  virtual void Group(const TGroupRow& row) {}
  // Every sample of every line, in order.
  virtual void Sample(unsigned line, int sample) {}
  // Finishes the file; false when a write failed.
  virtual bool Close() = 0;
};

struct TExportChoice {
  unsigned line = 0;     // the box's line, 0-based, for a format of one line
  uint32_t rate = 8000;  // samples per second
};

struct TExportFormat {
  const char* name;    // "CSV": the console's --csv, the viewer's "Export CSV…"
  const char* suffix;  // ".csv"
  const char* help;    // what the console's option does
  bool oneLine;        // writes the samples of one line
  // Creates the file; nothing when it cannot be created.
  std::unique_ptr<TExportSink> (*create)(const std::string& path, const TExportChoice& choice);
};

std::span<const TExportFormat> ExportFormats();
// Nothing when no row has that name (any letter case).
const TExportFormat* ExportFormatNamed(std::string_view name);

// Hands the analysis's groups and samples to the sink.
void FeedExport(TDebugAnalysis& analysis, TExportSink& sink);

// The index's samples [first, end) in the format: the rows of their whole
// groups, the samples themselves. False with the reason in `error`.
bool ExportSpan(const TExportFormat& format, const TDebugIndex& index, uint64_t first, uint64_t end,
                const TExportChoice& choice, const std::string& path, std::string& error);

}  // namespace qir
