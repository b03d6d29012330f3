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

const char kHelp[] =
    "Prints the attached boxes' device entries, one a line, serial entries first, as\n"
    "lineutil's list shows them. Takes no arguments.\n";

const qir::tool::Registrar kList({"list", "", kHelp, RunList});

}  // namespace
