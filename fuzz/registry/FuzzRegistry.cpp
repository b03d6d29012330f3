// The registry file parser on any bytes: it must not crash, every key it
// built must be found again by its path, and its own output must read back
// to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qir/platform/linux/RegFile.h"

namespace pf = qir::platform;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Walk(const pf::RegFile& reg, const pf::RegKey& key, const std::string& path) {
  for (size_t i = 0; i < key.SubkeyCount(); ++i) {
    const pf::RegKey& sub = key.SubkeyAt(i);
    std::string p = path.empty() ? sub.Name() : path + "\\" + sub.Name();
    Check(reg.FindKey(p) == &sub);
    for (const auto& v : sub.Values()) Check(reg.GetValue(p, v.name) != nullptr);
    Walk(reg, sub, p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  pf::RegFile reg = pf::RegFile::Parse(text);
  Walk(reg, reg.Top(), "");
  const std::string once = reg.Serialize();
  const std::string twice = pf::RegFile::Parse(once).Serialize();
  Check(once == twice);
  return 0;
}
