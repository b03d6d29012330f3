// qirtool pack: makes an update file from a firmware image.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Commands.h"
#include "NumberText.h"
#include "UnitUFile.h"
#include "UnitUFileWriter.h"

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

  std::ifstream in(image, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qirtool pack: cannot read %s\n", image.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  std::vector<uint8_t> file;
  try {
    file = qir::MakeUpdateFile(version, bytes, static_cast<int>(*recordSize));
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

const qir::tool::Registrar kPack({kName, kUsage, kHelp, RunPack});

}  // namespace
