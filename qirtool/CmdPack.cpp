// qirtool pack: makes an update file from a firmware image.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Commands.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"

namespace {

const char kUsage[] = "--version TEXT --image FILE --record-size N -o OUT";

int Usage(const char* why) {
  std::fprintf(stderr, "qirtool pack: %s\nusage: qirtool pack %s\n", why, kUsage);
  return 2;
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

  std::ifstream in(image, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qirtool pack: cannot read %s\n", image.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  std::vector<uint8_t> file;
  try {
    file = qir::MakeUpdateFile(version, bytes, recordSize);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "qirtool pack: %s\n", e.what());
    return 2;
  }
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  o.close();
  if (!o) {
    std::fprintf(stderr, "qirtool pack: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes, version \"%s\"\n", out.c_str(), file.size(), version.c_str());
  return 0;
}

const qir::tool::Registrar kPack({"pack", kUsage, RunPack});

}  // namespace
