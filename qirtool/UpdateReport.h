// qirtool update's reports of a run over several boxes: a JSON array and a
// CSV table, one row per box, written as each box ends so that an
// interrupted run keeps what it did.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "UnitMainUpdateMany.h"

namespace qir::tool {

// The fields of a row, in the CSV's column order; qirtool's help lists them.
extern const char kReportFieldsHelp[];

class TUpdateReport {
 public:
  // Empty paths write no such file. Open checks that both can be written
  // and writes the CSV's header; false with the reason otherwise.
  TUpdateReport(std::string jsonPath, std::string csvPath, std::string fileVersion)
      : jsonPath_(std::move(jsonPath)),
        csvPath_(std::move(csvPath)),
        fileVersion_(std::move(fileVersion)) {}
  ~TUpdateReport();
  TUpdateReport(const TUpdateReport&) = delete;
  TUpdateReport& operator=(const TUpdateReport&) = delete;

  bool Open(std::string& why);
  // One box's row; safe from several threads.
  void Add(const TBoxOutcome& outcome);

 private:
  bool WriteJson();

  std::string jsonPath_, csvPath_, fileVersion_;
  std::mutex mutex_;
  std::vector<std::string> jsonRows_;
  std::FILE* csv_ = nullptr;
};

// A time as ISO 8601 in UTC, to the millisecond: 2027-01-04T02:05:15.123Z.
std::string IsoUtc(std::chrono::system_clock::time_point t);

}  // namespace qir::tool
