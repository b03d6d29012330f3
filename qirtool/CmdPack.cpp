// qirtool pack: makes an update file from a firmware image.
#include <cstdio>
#include <stdexcept>

#include "Commands.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"
#include "qir/platform/Console.h"
#include "qir/platform/File.h"

namespace {

const char kUsage[] = "--version TEXT --image FILE --record-size N -o OUT";

int Usage(const char* why) {
  std::fprintf(stderr, "qirtool pack: %s\nusage: qirtool pack %s\n", why, kUsage);
  return 2;
}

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
  bool haveVersion = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return Usage(("missing value after " + a).c_str());
    const std::string& v = args[++i];
    if (a == "--version") {
      version = v;
      haveVersion = true;
    } else if (a == "--image") {
      image = v;
    } else if (a == "--record-size") {
      size = v;
    } else if (a == "-o" || a == "--output") {
      out = v;
    } else {
      return Usage(("unknown option " + a).c_str());
    }
  }
  if (!haveVersion || image.empty() || size.empty() || out.empty())
    return Usage("--version, --image, --record-size and -o are required");

  int recordSize = 0;
  try {
    size_t used = 0;
    recordSize = std::stoi(size, &used);
    if (used != size.size()) throw std::invalid_argument(size);
  } catch (const std::logic_error&) {
    return Usage(("not a number: " + size).c_str());
  }

  std::vector<uint8_t> bytes;
  if (!ReadWhole(image, bytes)) {
    qir::platform::PrintOut(stderr, "qirtool pack: cannot read %s\n", image.c_str());
    return 1;
  }
  std::vector<uint8_t> file;
  try {
    file = qir::MakeUpdateFile(version, bytes, recordSize);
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

const qir::tool::Registrar kPack({"pack", kUsage, RunPack});

}  // namespace
