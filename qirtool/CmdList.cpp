#include <cstdio>

#include "Commands.h"
#include "UnitCDC.h"

namespace {

int RunList() {
  qir::TStrings entries;
  qir::TCDC::ListDevices(&entries);
  for (const auto& e : entries) std::printf("%s\n", e.c_str());
  return 0;
}

const char kHelp[] =
    "Prints the attached boxes' device entries, one a line, serial entries first, as\n"
    "lineutil's list shows them.\n";

qir::tool::TRun Define(CLI::App&) { return RunList; }

const qir::tool::Registrar kList({"list", kHelp, Define});

}  // namespace
