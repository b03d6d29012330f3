// The files a technician picks, in a folder with a Persian name, as the
// Windows programs reach them: the update file, a debug file written and
// read back, the self-test's recording and qir.ini. The folder is made with
// the wide calls, so only a program that opens by the real name finds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Backend.h"
#include "QirSettings.h"
#include "Streams.h"
#include "UnitDebugFile.h"
#include "UnitDebugLogic.h"
#include "UnitDeflate.h"
#include "UnitMainLogic.h"
#include "UnitTerminalLogic.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "WineEnv.h"
#include "qir/platform/Error.h"
#include "qir/platform/Sound.h"
#include "qir/test/RecordingHost.h"
#include "qir/test/TempDir.h"

namespace qir::test {
namespace {

const wchar_t kFolder[] = L"\u0641\u0627\u06cc\u0644";  // فایل

std::string Utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

void PutWide(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
  ASSERT_EQ(put, bytes.size());
}

class PersianFolder : public ::testing::Test {
 protected:
  PersianFolder() : wide_(dir_.Path().wstring() + L"\\" + kFolder) {
    EXPECT_TRUE(CreateDirectoryW(wide_.c_str(), nullptr));
  }
  // The UTF-8 path the programs hold, and the wide one the checks use.
  std::string PathOf(const std::wstring& name) const { return Utf8(wide_ + L"\\" + name); }
  std::wstring WideOf(const std::wstring& name) const { return wide_ + L"\\" + name; }

  TempDir dir_;
  std::wstring wide_;
};

struct DebugContent : TDebugFileVisitor {
  TDebugFileHeader header;
  std::vector<uint8_t> data;
  void Header(const TDebugFileHeader& h) override { header = h; }
  void Data(const uint8_t* bytes, size_t size) override {
    data.insert(data.end(), bytes, bytes + size);
  }
};

TEST_F(PersianFolder, UpdateFileLoads) {
  PutWide(WideOf(L"new.qiru"), MakeUpdateFile("V2.10", std::vector<uint8_t>(600, 0x5A), 64));
  RecordingHost host;
  TUFile file;
  ASSERT_TRUE(LoadUpdateFile(host, file, PathOf(L"new.qiru")))
      << (host.events.empty() ? "" : host.events[0].text);
  EXPECT_EQ(file.Version(), "V2.10");
}

TEST_F(PersianFolder, DebugFileIsWrittenAndReadBack) {
  const std::string path = PathOf(L"\u062b\u0628\u062a.qird");  // ثبت.qird
  const std::vector<uint8_t> data(4096, 0x21);
  {
    platform::Error error;
    auto stream = TFileStream::Create(path, &error);
    ASSERT_TRUE(stream) << error.text;
    TDeflateWriter writer(*stream, 1);
    const std::vector<uint8_t> head = DebugFileHeader(std::string("QIR-1\0", 6), 0, 4, 2);
    writer.WriteBuffer(head.data(), static_cast<int32_t>(head.size()));
    writer.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    writer.Finish();
  }
  EXPECT_NE(GetFileAttributesW(WideOf(L"\u062b\u0628\u062a.qird").c_str()),
            INVALID_FILE_ATTRIBUTES);
  DebugContent read;
  const TReadResult r = ReadDebugFile(path, read);
  EXPECT_EQ(r.end, TFileEnd::Complete) << r.message;
  EXPECT_EQ(read.header.deviceName, "QIR-1");
  EXPECT_EQ(read.header.lineCount, 4);
  EXPECT_EQ(read.data, data);
}

TEST_F(PersianFolder, RecordingIsFoundAndPlayed) {
  // 0.1 s of silence, 8 kHz mono 16-bit PCM.
  std::vector<uint8_t> wav = {'R', 'I', 'F',  'F',  0x64, 0x06, 0,    0,    'W',  'A', 'V',
                              'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,   0,
                              1,   0,   0x40, 0x1F, 0,    0,    0x80, 0x3E, 0,    0,   2,
                              0,   16,  0,    'd',  'a',  't',  'a',  0x40, 0x06, 0,   0};
  wav.resize(wav.size() + 1600, 0);
  PutWide(WideOf(L"FSK 1234567890.WAV"), wav);
  auto output = UseSoundOutput();
  const std::string path = RecordingPath(PathOf(L""), "FSK 1234567890.WAV");
  const bool started = SystemSoundPlayer().Play(path);
  SystemSoundPlayer().Stop();
  if (!started && platform::LastError().kind == platform::ErrorKind::Other) {
    // Found and read as a WAV file; only PlaySoundW had no output.
    Note("Wine has no sound output here: " + platform::Describe(platform::LastError()));
    return;
  }
  EXPECT_TRUE(started) << path << ": " << platform::Describe(platform::LastError());
}

TEST_F(PersianFolder, SettingsFileIsRead) {
  const std::string ini = "identMarker=Persian folder box\r\ndebugSeed=0x1234\r\n";
  PutWide(WideOf(L"qir.ini"), std::vector<uint8_t>(ini.begin(), ini.end()));
  SharedSettings s = DefaultSettings();
  ASSERT_TRUE(LoadSettingsFile(PathOf(L"qir.ini"), s));
  EXPECT_EQ(s.identMarker, "Persian folder box");
  EXPECT_EQ(s.debugSeed, 0x1234u);
}

}  // namespace
}  // namespace qir::test
