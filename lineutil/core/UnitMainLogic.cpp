#include "UnitMainLogic.h"

#include <algorithm>

namespace qir {

bool AdminMode = false;

bool HasAdminSwitch(const std::vector<std::string>& parameters) {
  return std::any_of(parameters.begin(), parameters.end(),
                     [](const std::string& p) { return p.find("/Admin") != std::string::npos; });
}

int SelectAfterRefresh(const TStrings& lines, const std::string& remembered) {
  if (lines.empty()) return -1;
  for (size_t i = 0; i < lines.size(); ++i)
    if (SameTextNoCase(lines[i], remembered)) return static_cast<int>(i);
  return 0;
}

}  // namespace qir
