// boxsim firmware: writes a firmware image the simulated box accepts.
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoxSimConfig.h"
#include "Boxsim.h"
#include "FirmwareImage.h"

namespace qir::sim::boxsim {

int Firmware(Args& a) {
  size_t header = kFirmwareMagicSize + 1 + a.firmwareVersion.size() + 4;
  if (static_cast<size_t>(a.size) < header)
    return Fail("--size must be at least " + std::to_string(header) + " for this version text");
  std::vector<uint8_t> image;
  try {
    image = MakeFirmwareImage(a.firmwareVersion, static_cast<size_t>(a.size) - header);
  } catch (const std::invalid_argument& e) {
    return Fail(e.what());
  }
  std::ofstream out(a.output, std::ios::binary | std::ios::trunc);
  if (!out.write(reinterpret_cast<const char*>(image.data()),
                 static_cast<std::streamsize>(image.size())))
    return Fail("cannot write " + a.output);
  return 0;
}

}  // namespace qir::sim::boxsim
