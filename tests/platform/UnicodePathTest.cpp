// Paths are UTF-8 on both back-ends: a file in a folder with a Persian name
// is made, read, listed and played by that name. The folder and the files
// the checks rely on are made by std::filesystem from UTF-8 (char8_t) text,
// which means the same name on every system, so a back-end that passed the
// bytes through the ANSI code page would open some other name and fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Backend.h"
#include "SilentWav.h"
#include "qir/platform/DynLib.h"
#include "qir/platform/Error.h"
#include "qir/platform/File.h"
#include "qir/platform/Sound.h"
#include "qir/platform/Wav.h"
#include "qir/test/TempDir.h"

namespace qir::test {
namespace {

namespace fs = std::filesystem;
namespace pf = qir::platform;

const char8_t kFolder[] = u8"فایل";

std::string Utf8(const fs::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

class UnicodePath : public ::testing::Test {
 protected:
  UnicodePath() { fs::create_directory(folder_); }
  ~UnicodePath() override { pf::StopSound(); }

  // The file's UTF-8 path, as the programs hold it.
  std::string PathOf(const char8_t* name) const { return Utf8(folder_ / fs::path(name)); }
  void Put(const char8_t* name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(folder_ / fs::path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  TempDir dir_;
  fs::path folder_ = dir_.Path() / fs::path(kFolder);
};

TEST_F(UnicodePath, FilesOpenByTheirUtf8Path) {
  const std::vector<uint8_t> bytes = {'Q', 'I', 'R', 0, 0xFF, '\n'};
  // Written through the platform, found by std::filesystem under its name.
  const std::string written = PathOf(u8"نو.qird");
  std::FILE* out = pf::OpenFile(written, "wb");
  ASSERT_NE(out, nullptr) << written << ": " << std::strerror(errno);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
  EXPECT_EQ(std::fclose(out), 0);
  EXPECT_EQ(fs::file_size(folder_ / fs::path(u8"نو.qird")), bytes.size());

  // Made by std::filesystem, read through the platform both ways.
  Put(u8"new.qiru", bytes);
  std::vector<uint8_t> read;
  std::string reason;
  EXPECT_TRUE(pf::ReadRegularFile(PathOf(u8"new.qiru"), 64, read, reason)) << reason;
  EXPECT_EQ(read, bytes);
  std::FILE* in = pf::OpenFile(PathOf(u8"new.qiru"), "rb");
  ASSERT_NE(in, nullptr) << std::strerror(errno);
  std::vector<uint8_t> again(16);
  again.resize(std::fread(again.data(), 1, again.size(), in));
  std::fclose(in);
  EXPECT_EQ(again, bytes);

  EXPECT_EQ(pf::OpenFile(PathOf(u8"absent.qiru"), "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// A long is 32 bits on Windows: a seek past 4 GiB must still land. The
// file is sparse, so it costs no disk.
TEST_F(UnicodePath, FilesSeekPastFourGiB) {
  const std::string path = PathOf(u8"بزرگ.qird");
  const uint64_t far = (uint64_t{1} << 32) + 5;
  Put(u8"بزرگ.qird", {'a', 'b', 'c', 'd'});
  fs::resize_file(folder_ / fs::path(u8"بزرگ.qird"), far + 1);
  std::FILE* f = pf::OpenFile(path, "r+b");
  ASSERT_NE(f, nullptr) << std::strerror(errno);
  ASSERT_TRUE(pf::SeekFile(f, far));
  EXPECT_EQ(std::fputc('Z', f), 'Z');
  ASSERT_TRUE(pf::SeekFile(f, 2));
  EXPECT_EQ(std::fgetc(f), 'c');
  ASSERT_TRUE(pf::SeekFile(f, far));
  EXPECT_EQ(std::fgetc(f), 'Z');
  std::fclose(f);
}

TEST_F(UnicodePath, FilesystemPathsCarryTheUtf8Text) {
  const std::string folder = Utf8(folder_);
  EXPECT_TRUE(fs::is_directory(pf::FsPath(folder))) << folder;
  EXPECT_EQ(pf::PathText(pf::FsPath(folder)), folder);
  Put(u8"ثبت.wav", qir::test::SilentWav(8));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(pf::FsPath(folder)))
    names.push_back(pf::PathText(e.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{Utf8(fs::path(u8"ثبت.wav"))});
}

TEST_F(UnicodePath, WavFileInTheFolderIsReadAndPlayed) {
  auto output = UseSoundOutput();
  Put(u8"DTMF 1234567890C.WAV", qir::test::SilentWav(800));
  const std::string wav = PathOf(u8"DTMF 1234567890C.WAV");
  pf::WavSound sound;
  ASSERT_TRUE(pf::ReadWavFile(wav, sound));
  EXPECT_EQ(sound.Frames(), 800u);
  const bool started = pf::PlayWavFile(wav);
  if (!started && RunningOnWine() && pf::LastError().kind == pf::ErrorKind::Other) {
    // The file was found and read; only the output is missing (see Sound).
    Note("Wine has no sound output here: " + pf::Describe(pf::LastError()));
    return;
  }
  EXPECT_TRUE(started) << pf::Describe(pf::LastError());
}

// As libusbK.dll is loaded from the folder the program was installed in.
TEST_F(UnicodePath, LibraryInTheFolderLoads) {
  const fs::path copy = folder_ / fs::path(u8"کتابخانه.dll");
  fs::copy_file(pf::FsPath(ProbeFile()), copy);
  pf::LibHandle lib = pf::LoadLibFromPath(Utf8(copy));
  ASSERT_NE(lib, nullptr) << pf::Describe(pf::LastError());
  using Answer = int (*)();
  auto answer = reinterpret_cast<Answer>(pf::FindSymbol(lib, "QirFixtureAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  pf::FreeLib(lib);
}

}  // namespace
}  // namespace qir::test
