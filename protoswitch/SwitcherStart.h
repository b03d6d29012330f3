// Start-up of protoswitch apart from main(), so the tests start it the same way.
#pragma once

namespace qir {

// Names the program, puts a face with Persian glyphs and widths close to
// Tahoma's where Tahoma is missing (DejaVu Sans Condensed, from Debian's
// fonts-dejavu-extra) and applies the embedded "Aqua Light Slate" style; when the style
// cannot be read or parsed, the style engine says why and the standard
// look stays.
void InitSwitcher();

}  // namespace qir
