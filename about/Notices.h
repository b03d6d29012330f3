// LICENSE and THIRD-PARTY.md as the build found them.
#pragma once

namespace qir::about {
extern const char* const kLicenceText;
extern const char* const kThirdPartyText;
}  // namespace qir::about
