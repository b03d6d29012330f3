#include <cstdio>

#include "Commands.h"
#include "UnitCDC.h"

namespace {

int RunList(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "qirtool list: takes no arguments\n");
    return 2;
  }
  qir::TStrings entries;
  qir::TCDC::ListDevices(&entries);
  for (const auto& e : entries) std::printf("%s\n", e.c_str());
  return 0;
}

const qir::tool::Registrar kList({"list", "", RunList});

}  // namespace
