// qirtool pack: makes an update file from a firmware image.
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "CommandLine.h"
#include "Commands.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "qir/platform/Console.h"
#include "qir/platform/File.h"

namespace {

const char kHelp[] = "Makes an update file (.qiru) from a firmware image.\n";

struct TPackArgs {
  std::string version, image, out;
  int recordSize = 0;
};

bool ReadWhole(const std::string& path, std::vector<uint8_t>& out) {
  std::FILE* f = qir::platform::OpenFile(path, "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    out.insert(out.end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = qir::platform::OpenFile(path, "wb");
  if (!f) return false;
  const bool put = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && put;
}

int RunPack(const TPackArgs& a) {
  const std::string &version = a.version, &image = a.image, &out = a.out;
  std::vector<uint8_t> bytes;
  if (!ReadWhole(image, bytes)) {
    qir::platform::PrintOut(stderr, "qirtool pack: cannot read %s\n", image.c_str());
    return 1;
  }
  std::vector<uint8_t> file;
  try {
    file = qir::MakeUpdateFile(version, bytes, a.recordSize);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "qirtool pack: %s\n", e.what());
    return 2;
  }
  if (!WriteWhole(out, file)) {
    qir::platform::PrintOut(stderr, "qirtool pack: cannot write %s\n", out.c_str());
    return 1;
  }
  qir::platform::PrintOut(stdout, "%s: %zu bytes, version \"%s\"\n", out.c_str(), file.size(),
                          version.c_str());
  return 0;
}

qir::tool::TRun Define(CLI::App& app) {
  auto a = std::make_shared<TPackArgs>();
  qir::cli::AddText(app, "--version", "TEXT",
                    "the version text the file carries, such as \"QIR-4L 1.21\"", a->version)
      ->required();
  qir::cli::AddText(app, "--image", "FILE", "the firmware image", a->image)->required();
  qir::cli::AddWhole(app, "--record-size", "N", "the image bytes in each record, 1 to 255", 1, 255,
                     a->recordSize)
      ->required();
  qir::cli::AddText(app, "-o,--output", "OUT", "the update file to write", a->out)->required();
  return [a] { return RunPack(*a); };
}

const qir::tool::Registrar kPack({"pack", kHelp, Define});

}  // namespace
