// Writes update files (".qiru"), as `qirtool pack` does; the layout is the
// one UnitUFile reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qir {

// Writes a well-formed update file: the image is cut into records of
// recordSize bytes (1 to 255). When the result would be shorter than the
// reader's minimum, the image is extended with 0xFF (erased flash) so that
// every byte the box is sent still arrives in an ordinary record. Throws
// std::invalid_argument for an empty or over-long version text, a version
// with a zero byte, an empty image or a record size out of range.
std::vector<uint8_t> MakeUpdateFile(const std::string& version, const std::vector<uint8_t>& image,
                                    int recordSize);

}  // namespace qir
