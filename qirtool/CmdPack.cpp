// qirtool pack: makes an update file from a firmware image.
#include <cstdio>
#include <stdexcept>

#include "Commands.h"
#include "NumberText.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "qir/platform/Console.h"
#include "qir/platform/File.h"

namespace {

const char kName[] = "pack";
const char kUsage[] = "--version TEXT --image FILE --record-size N -o OUT";
const char kHelp[] =
    "Makes an update file (.qiru) from a firmware image.\n"
    "  --version TEXT     the version text the file carries, such as \"QIR-4L 1.21\"\n"
    "  --image FILE       the firmware image\n"
    "  --record-size N    the image bytes in each record, 1 to 255\n"
    "  -o OUT             the update file to write (also --output OUT)\n";

int Usage(const std::string& why) { return qir::tool::BadUsage(kName, kUsage, why); }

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

int RunPack(const std::vector<std::string>& args) {
  std::string version, image, out, size;
  bool haveVersion = false, haveSize = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return Usage("missing value after " + a);
    const std::string& v = args[++i];
    if (a == "--version") {
      version = v;
      haveVersion = true;
    } else if (a == "--image") {
      image = v;
    } else if (a == "--record-size") {
      size = v;
      haveSize = true;
    } else if (a == "-o" || a == "--output") {
      out = v;
    } else {
      return Usage("unknown option " + a);
    }
  }
  if (!haveVersion || image.empty() || !haveSize || out.empty())
    return Usage("--version, --image, --record-size and -o are required");

  const auto recordSize = qir::ParseWhole(size, 1, 255);
  if (!recordSize) return Usage("--record-size takes a whole number 1 to 255");

  std::vector<uint8_t> bytes;
  if (!ReadWhole(image, bytes)) {
    qir::platform::PrintOut(stderr, "qirtool pack: cannot read %s\n", image.c_str());
    return 1;
  }
  std::vector<uint8_t> file;
  try {
    file = qir::MakeUpdateFile(version, bytes, static_cast<int>(*recordSize));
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

const qir::tool::Registrar kPack({kName, kUsage, kHelp, RunPack});

}  // namespace
