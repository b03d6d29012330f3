// qirtool update against boxsim over a pseudo-terminal, in real time, in a
// prefix of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "UnitUFile.h"
#include "qir/test/Child.h"
#include "qir/test/Shell.h"
#include "qir/test/TempDir.h"
#include "qir/test/Wait.h"

namespace {

using qir::test::Quote;
using qir::test::Shell;
using Result = qir::test::ShellResult;

std::string Hex(const std::vector<uint8_t>& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s.push_back(digits[x >> 4]);
    s.push_back(digits[x & 15]);
  }
  return s;
}

class UpdateEndToEnd : public testing::Test {
 protected:
  UpdateEndToEnd() { ::setenv("QIR_PREFIX", prefix_.Path().c_str(), 1); }
  ~UpdateEndToEnd() override {
    Box("detach --all");
    ::unsetenv("QIR_PREFIX");
  }

  Result Box(const std::string& args) {
    return Shell(std::string(BOXSIM_PATH) + " " + args + " --prefix " +
                 Quote(prefix_.Path().string()) + " 2>/dev/null");
  }
  // stdout and stderr of qirtool apart, so the test sees where each went. A
  // qirtool that hangs is stopped after a minute (status 124).
  Result Tool(const std::string& args, const std::string& input = "") {
    const std::string err = (prefix_.Path() / "stderr.txt").string();
    std::string cmd = "timeout 60 " + std::string(QIRTOOL_PATH) + " " + args + " 2>" + Quote(err);
    if (!input.empty()) cmd = "printf " + Quote(input) + " | " + cmd;
    Result r = Shell(cmd);
    std::ifstream in(err);
    std::ostringstream s;
    s << in.rdbuf();
    stderr_ = s.str();
    return r;
  }

  // A firmware image the box takes its new version from, packed by qirtool.
  std::string Pack(const std::string& version, size_t size, int recordSize) {
    const std::string image = (prefix_.Path() / "fw.bin").string();
    const std::string file = (prefix_.Path() / "fw.qiru").string();
    EXPECT_EQ(Box("firmware --version " + Quote(version) + " --size " + std::to_string(size) +
                  " -o " + Quote(image))
                  .status,
              0);
    EXPECT_EQ(Tool("pack --version " + Quote(version) + " --image " + Quote(image) +
                   " --record-size " + std::to_string(recordSize) + " -o " + Quote(file))
                  .status,
              0);
    return file;
  }

  // The records as the reader hands them out, one hex line each, as the box's log shows them.
  std::string RecordLines(const std::string& path, size_t count = SIZE_MAX) {
    qir::TUFile f;
    EXPECT_TRUE(f.LoadFromFile(path));
    EXPECT_TRUE(f.RewindRecords());
    uint8_t buffer[256];
    int32_t length = 0;
    uint16_t checksum = 0;
    std::string out;
    for (size_t i = 0; i < count && f.ReadRecord(buffer, length, checksum); ++i)
      out += Hex({buffer, buffer + length}) + "\n";
    return out;
  }

  std::string Attach(const std::string& options) {
    Result r = Box("attach --instance E2E --port COM5 --drop-ms 300 " + options);
    EXPECT_EQ(r.status, 0);
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  // Records the box has taken so far.
  size_t Taken(const std::string& id) {
    const std::string log = Box("log " + id).out;
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  // qirtool running while the test works the boxes, its output gathered.
  std::unique_ptr<qir::test::Child> Start(const std::string& args) {
    return std::make_unique<qir::test::Child>("exec " + std::string(QIRTOOL_PATH) + " " + args);
  }

  std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  qir::test::TempDir prefix_;
  std::string stderr_;
};

TEST_F(UpdateEndToEnd, YesUpdatesTheBoxAndItReceivesEveryRecord) {
  const std::string file = Pack("QIR-4L 1.21", 12000, 240);
  const std::string entry = Attach("");
  ASSERT_EQ(entry, "E2E [COM5]");
  Result r = Tool("update " + Quote(entry) + " " + Quote(file) + " --yes");
  EXPECT_EQ(r.status, 0) << r.out << stderr_;
  EXPECT_NE(
      r.out.find(
          "Old Version: QIR-4L 1.20\r\nNew Version: QIR-4L 1.21\r\n\r\nDo you want to continue?"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Operation was done successfully!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Update Progress:"), std::string::npos);
  EXPECT_EQ(stderr_, "");
  EXPECT_EQ(Box("log E2E").out, RecordLines(file));
  // The box restarts into the new firmware.
  bool updated = false;
  for (int i = 0; i < 100 && !updated; ++i) {
    updated = Box("list").out == "E2E COM5 normal QIR-4L 1.21\n";
    if (!updated) ::usleep(20000);
  }
  EXPECT_TRUE(updated) << Box("list").out;
}

// The same box on the USB path: libusbK's line coding carries the update-mode
// rate, and the reopening reads with 100 ms.
TEST_F(UpdateEndToEnd, YesUpdatesAUsbBoxAndItReceivesEveryRecord) {
  const std::string file = Pack("QIR-4L 1.21", 12000, 240);
  Result attached = Box("attach --usb --instance E2EUSB --drop-ms 300");
  ASSERT_EQ(attached.status, 0);
  ASSERT_EQ(attached.out, "E2EUSB\n");
  Result r = Tool("update E2EUSB " + Quote(file) + " --yes");
  EXPECT_EQ(r.status, 0) << r.out << stderr_;
  EXPECT_NE(r.out.find("Old Version: QIR-4L 1.20\r\nNew Version: QIR-4L 1.21"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Operation was done successfully!\n"), std::string::npos) << r.out;
  EXPECT_EQ(Box("log E2EUSB").out, RecordLines(file));
}

TEST_F(UpdateEndToEnd, AnswerNoSendsTheFirstRecordAndTheAbortBytes) {
  const std::string file = Pack("QIR-4L 1.21", 12000, 240);
  const std::string entry = Attach("");
  Result r = Tool("update " + Quote(entry) + " " + Quote(file), "n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(stderr_, "Abort by user!\n");
  const std::string log = Box("log E2E").out;
  const std::string first = RecordLines(file, 1);
  ASSERT_EQ(log.substr(0, first.size()), first);
  const std::string abort = log.substr(first.size());
  EXPECT_EQ(abort.size(), 11u) << "5 bytes in hex and a line end: " << abort;
  EXPECT_EQ(abort.substr(4), Hex({'Q', 'I', 'R'}) + "\n");
  EXPECT_EQ(r.out.find("Update Progress"), std::string::npos) << "no progress after No";
}

TEST_F(UpdateEndToEnd, SilentBoxEndsWithTheErrorMessage) {
  const std::string file = Pack("QIR-4L 1.21", 12000, 240);
  const std::string entry = Attach("--fault silent=4");
  Result r = Tool("update " + Quote(entry) + " " + Quote(file) + " --yes");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(stderr_, "Error Updating Device!\n");
  EXPECT_EQ(Box("log E2E").out, RecordLines(file, 5));
}

// The last record's acknowledgement is lost; the box has its whole image and
// restarts. That it is off the bus now is no part of what failed.
TEST_F(UpdateEndToEnd, LostLastAcknowledgementSaysOnlyWhatFailed) {
  const std::string file = Pack("QIR-4L 1.21", 12000, 240);
  const std::string records = RecordLines(file);
  const auto count = std::count(records.begin(), records.end(), '\n');
  const std::string entry = Attach("--fault silent=" + std::to_string(count - 1));
  Result r = Tool("update " + Quote(entry) + " " + Quote(file) + " --yes");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(stderr_, "Error Updating Device!\n");
  EXPECT_EQ(Box("log E2E").out, records);
}

// A box that restarts without leaving the list is taken as back once it
// answers; one that leaves, only once it is listed again. With --no-wait
// the update ends at its outcome, the box still off the bus.
TEST_F(UpdateEndToEnd, WaitsForTheRestartedBoxUnlessTold) {
  struct Case {
    const char* options;
    const char* dropMs;
    const char* listAfter;  // boxsim list as soon as qirtool has ended
  };
  for (const Case& c : {Case{"", "0", "E2E COM5 normal QIR-4L 1.21\n"},
                        Case{"", "1000", "E2E COM5 normal QIR-4L 1.21\n"},
                        Case{" --no-wait", "6000", "E2E COM5 off QIR-4L 1.21\n"}}) {
    SCOPED_TRACE(std::string(c.dropMs) + c.options);
    const std::string file = Pack("QIR-4L 1.21", 2400, 240);
    Result attached = Box(std::string("attach --instance E2E --port COM5 --drop-ms ") + c.dropMs);
    ASSERT_EQ(attached.status, 0);
    Result r = Tool("update 'E2E [COM5]' " + Quote(file) + " --yes" + c.options);
    EXPECT_EQ(r.status, 0) << r.out << stderr_;
    EXPECT_EQ(stderr_, "");
    EXPECT_EQ(Box("list").out, c.listAfter);
    EXPECT_TRUE(Box("log E2E").out == RecordLines(file))
        << "the box's log is not the file's records";
    Box("detach --all");
  }
}

TEST_F(UpdateEndToEnd, MissingBoxCannotEnterUpdateMode) {
  const std::string file = Pack("QIR-4L 1.21", 12000, 240);
  const std::string entry = Attach("--fault no-return");
  Result r = Tool("update " + Quote(entry) + " " + Quote(file) + " --yes");
  EXPECT_EQ(r.status, 1);
  // The console adds why: the port never came back.
  EXPECT_EQ(stderr_, "Cannot Enter Update Mode!\nCOM5: not found\n");
  EXPECT_EQ(Box("log E2E").out, "");
}

// A pipe would block the open until something writes to it.
TEST_F(UpdateEndToEnd, PipeAsUpdateFileIsRefusedAtOnce) {
  const std::string pipe = (prefix_.Path() / "pipe.qiru").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Result r = Tool("update 'E2E [COM5]' " + Quote(pipe) + " --yes");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(stderr_, "Cannot Open Selected File:\r\nCannot open file \"" + pipe +
                         "\". Not a regular file\n");
}

// Three boxes at once, two serial and one USB, one of them going silent:
// the others are updated, the reports hold a row for each, and each box
// received only its own exchange.
TEST_F(UpdateEndToEnd, AllUpdatesEveryBoxAndReportsEach) {
  const std::string file = Pack("QIR-4L 1.21", 2400, 240);
  ASSERT_EQ(Box("attach --instance S1 --port COM5 --drop-ms 300").status, 0);
  ASSERT_EQ(Box("attach --instance S2 --port COM6 --drop-ms 300 --fault silent=4").status, 0);
  ASSERT_EQ(Box("attach --usb --instance U1 --drop-ms 300").status, 0);
  const std::string json = (prefix_.Path() / "r.json").string();
  const std::string csv = (prefix_.Path() / "r.csv").string();
  Result r = Tool("update --all --yes --report " + Quote(json) + " --csv " + Quote(csv) + " " +
                  Quote(file));
  EXPECT_EQ(r.status, 1) << r.out << stderr_;
  EXPECT_NE(r.out.find("S1 [COM5]: Old Version: QIR-4L 1.20\nS2 [COM6]: Old Version: QIR-4L "
                       "1.20\nU1: Old Version: QIR-4L 1.20\nNew Version: QIR-4L 1.21\n\nDo you "
                       "want to continue?\n[Yes/No] Yes\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("S2 [COM6]: failed: Error Updating Device!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("S1 [COM5]: updated\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("U1: updated\n"), std::string::npos) << r.out;
  EXPECT_EQ(Box("log S1").out, RecordLines(file));
  EXPECT_EQ(Box("log U1").out, RecordLines(file));
  EXPECT_EQ(Box("log S2").out, RecordLines(file, 5));

  std::ifstream jin(json), cin(csv);
  std::vector<std::string> jsonLines, csvLines;
  for (std::string line; std::getline(jin, line);) jsonLines.push_back(line);
  for (std::string line; std::getline(cin, line);) csvLines.push_back(line);
  ASSERT_EQ(jsonLines.size(), 5u);
  EXPECT_EQ(jsonLines.front(), "[");
  EXPECT_EQ(jsonLines.back(), "]");
  ASSERT_EQ(csvLines.size(), 4u);
  EXPECT_EQ(csvLines[0],
            "entry,kind,port,instance,old_version,file_version,outcome,result,start,end,seconds,"
            "bytes,restart,back");
  struct Row {
    const char* entry;
    const char* json;
    const char* csv;
  };
  for (const Row& row :
       {Row{"S1 [COM5]",
            "\"kind\": \"serial\", \"port\": \"COM5\", \"instance\": \"S1\", "
            "\"old_version\": \"QIR-4L 1.20\", \"file_version\": \"QIR-4L "
            "1.21\", \"outcome\": \"updated\", \"result\": \"OK\"",
            "S1 [COM5],serial,COM5,S1,QIR-4L 1.20,QIR-4L 1.21,updated,OK,"},
        Row{"S2 [COM6]", "\"outcome\": \"failed\", \"result\": \"Error Updating Device!\"",
            "S2 [COM6],serial,COM6,S2,QIR-4L 1.20,QIR-4L 1.21,failed,Error "
            "Updating Device!,"},
        Row{"U1", "\"kind\": \"USB\", \"port\": \"\", \"instance\": \"U1\"",
            "U1,USB,,U1,QIR-4L 1.20,QIR-4L 1.21,updated,OK,"}}) {
    SCOPED_TRACE(row.entry);
    const std::string key = std::string("{\"entry\": \"") + row.entry + "\"";
    auto j = std::find_if(jsonLines.begin(), jsonLines.end(),
                          [&](const std::string& l) { return l.find(key) != std::string::npos; });
    ASSERT_NE(j, jsonLines.end());
    EXPECT_NE(j->find(row.json), std::string::npos) << *j;
    EXPECT_NE(j->find("\"start\": \"20"), std::string::npos) << *j;
    auto c = std::find_if(csvLines.begin(), csvLines.end(),
                          [&](const std::string& l) { return l.rfind(row.csv, 0) == 0; });
    ASSERT_NE(c, csvLines.end());
    const bool updated = std::string(row.csv).find(",updated,") != std::string::npos;
    // The restarted box left the list and came back.
    const std::string end = updated ? ",back,true" : ",1217,,false";
    EXPECT_EQ(c->substr(c->size() - std::min(c->size(), end.size())), end) << *c;
    EXPECT_NE(j->find(updated ? "\"bytes\": 9994, \"restart\": \"back\", \"back\": true}"
                              : "\"restart\": \"\", \"back\": false}"),
              std::string::npos)
        << *j;
  }

  // Again without the silent box: the updated ones already have the
  // file's version and are skipped, which is a success.
  Box("detach S2");
  r = Tool("update --all --yes --skip-same " + Quote(file));
  EXPECT_EQ(r.status, 0) << r.out << stderr_;
  EXPECT_NE(r.out.find("S1 [COM5]: skipped: Abort by user!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("U1: skipped: Abort by user!\n"), std::string::npos) << r.out;
}

// A box pulled in the middle of its update fails with the procedure's
// message; the others are updated all the same.
TEST_F(UpdateEndToEnd, APulledBoxFailsAloneWithTheProceduresMessage) {
  const std::string file = Pack("QIR-4L 1.21", 24000, 240);
  ASSERT_EQ(Box("attach --instance S1 --port COM5 --drop-ms 300").status, 0);
  ASSERT_EQ(Box("attach --instance PULL --port COM6 --drop-ms 300").status, 0);
  ASSERT_EQ(Box("attach --usb --instance U1 --drop-ms 300").status, 0);
  const std::string json = (prefix_.Path() / "r.json").string();
  auto run = Start("update --all --yes --report " + Quote(json) + " " + Quote(file));
  ASSERT_TRUE(qir::test::WaitFor([&] { return Taken("PULL") >= 10; }, 30000)) << run->Output();
  ASSERT_EQ(Box("detach PULL").status, 0);
  EXPECT_EQ(run->Wait(), 1) << run->Output();
  const std::string out = run->Output();
  EXPECT_NE(out.find("PULL [COM6]: failed: Error Updating Device!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("S1 [COM5]: updated\n"), std::string::npos) << out;
  EXPECT_NE(out.find("U1: updated\n"), std::string::npos) << out;
  EXPECT_EQ(Box("log S1").out, RecordLines(file));
  EXPECT_EQ(Box("log U1").out, RecordLines(file));
  EXPECT_LT(Taken("PULL"), Taken("S1"));
  const auto rows = Lines(json);
  ASSERT_EQ(rows.size(), 5u);
  auto pulled = std::find_if(rows.begin(), rows.end(), [](const std::string& l) {
    return l.find("\"entry\": \"PULL [COM6]\"") != std::string::npos;
  });
  ASSERT_NE(pulled, rows.end());
  EXPECT_NE(pulled->find("\"outcome\": \"failed\", \"result\": \"Error Updating Device!\""),
            std::string::npos)
      << *pulled;
}

// The station updates each box as it is plugged in, leaves it alone across
// its restart, updates it again when it is plugged in afresh, and keeps its
// rows when it is stopped: once (the running update ends as it would), then
// twice (the running update fails as the procedure does).
TEST_F(UpdateEndToEnd, StationUpdatesEachBoxPluggedInAndStopsInTwoStages) {
  const std::string file = Pack("QIR-4L 1.21", 24000, 240);
  const std::string json = (prefix_.Path() / "station.json").string();
  const std::string csv = (prefix_.Path() / "station.csv").string();
  ASSERT_EQ(Box("attach --instance S1 --port COM5 --drop-ms 300").status, 0);
  auto run =
      Start("station --yes --report " + Quote(json) + " --csv " + Quote(csv) + " " + Quote(file));
  ASSERT_TRUE(run->WaitForOutput("S1 [COM5]: updated\n", 0, 60000)) << run->Output();
  // Plugged in one by one, while nothing else runs and while S2 updates.
  ASSERT_EQ(Box("attach --usb --instance U1 --drop-ms 300").status, 0);
  ASSERT_TRUE(run->WaitForOutput("U1: updating", 0, 30000)) << run->Output();
  ASSERT_EQ(Box("attach --instance S2 --port COM6 --drop-ms 300").status, 0);
  ASSERT_TRUE(run->WaitForOutput("U1: updated\n", 0, 60000)) << run->Output();
  ASSERT_TRUE(run->WaitForOutput("S2 [COM6]: updated\n", 0, 60000)) << run->Output();
  // Plugged in afresh: S1 is updated a second time. The watch has seen it
  // away once it has seen S4, plugged in after S1 was pulled.
  ASSERT_EQ(Box("detach S1").status, 0);
  ASSERT_EQ(Box("attach --instance S4 --port COM9 --drop-ms 300").status, 0);
  ASSERT_TRUE(run->WaitForOutput("S4 [COM9]: entering update mode\n", 0, 30000)) << run->Output();
  const size_t before = run->Output().size();
  ASSERT_EQ(Box("attach --instance S1 --port COM5 --drop-ms 300").status, 0);
  ASSERT_TRUE(run->WaitForOutput("S1 [COM5]: updated\n", before, 60000)) << run->Output();
  ASSERT_TRUE(run->WaitForOutput("S4 [COM9]: updated\n", 0, 60000)) << run->Output();
  // A box updating at the first Ctrl+C ends its update.
  ASSERT_EQ(Box("attach --instance S3 --port COM7 --drop-ms 300").status, 0);
  ASSERT_TRUE(run->WaitForOutput("S3 [COM7]: updating", 0, 30000)) << run->Output();
  run->Signal(SIGINT);
  ASSERT_TRUE(run->WaitForOutput("Stopping: no new update starts", 0, 10000)) << run->Output();
  ASSERT_EQ(Box("attach --instance LATE --port COM8 --drop-ms 300").status, 0);
  EXPECT_EQ(run->Wait(), 0) << run->Output();
  std::string out = run->Output();
  EXPECT_NE(out.find("S3 [COM7]: updated\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("LATE"), std::string::npos) << out;
  for (const char* box : {"S1 [COM5]", "U1", "S2 [COM6]", "S3 [COM7]", "S4 [COM9]"})
    EXPECT_EQ(Count(out, std::string(box) + ": entering update mode\n"),
              std::string(box) == "S1 [COM5]" ? 2u : 1u)
        << box << "\n"
        << out;
  EXPECT_NE(out.find("\nSummary:\n"), std::string::npos) << out;
  const auto csvRows = Lines(csv);
  ASSERT_EQ(csvRows.size(), 7u) << "the header and six updates";
  EXPECT_EQ(Lines(json).size(), 8u);
  EXPECT_EQ(Box("log LATE").out, "");

  // Again, with the boxes that have the file's version skipped; LATE is
  // stopped twice in the middle of its update.
  run = Start("station --yes --skip-same --report " + Quote(json) + " " + Quote(file));
  ASSERT_TRUE(run->WaitForOutput("LATE [COM8]: updating", 0, 60000)) << run->Output();
  ASSERT_TRUE(run->WaitForOutput("S3 [COM7]: skipped: Abort by user!\n", 0, 30000))
      << run->Output();
  run->Signal(SIGINT);
  ASSERT_TRUE(run->WaitForOutput("Stopping: no new update starts", 0, 10000)) << run->Output();
  run->Signal(SIGINT);
  EXPECT_EQ(run->Wait(), 1) << run->Output();
  out = run->Output();
  EXPECT_NE(out.find("Stopping: the running updates end now\n"), std::string::npos) << out;
  EXPECT_NE(out.find("LATE [COM8]: failed: Error Updating Device!\n"), std::string::npos) << out;
  EXPECT_LT(Taken("LATE"), Taken("S3"));
  const auto rows = Lines(json);
  ASSERT_EQ(rows.size(), 8u);
  for (const auto& row : rows) {
    if (row.find("LATE") == std::string::npos) continue;
    EXPECT_NE(row.find("\"outcome\": \"failed\""), std::string::npos) << row;
  }
}

}  // namespace
