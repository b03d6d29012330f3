#pragma once

#include <string>
#include <vector>

namespace qir {

// A caller-owned list of text lines (the device lists fill one).
using TStrings = std::vector<std::string>;

}  // namespace qir
