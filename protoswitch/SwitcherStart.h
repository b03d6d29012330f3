// Start-up of protoswitch apart from main(), so the tests start it the same way.
#pragma once

class QString;

namespace qir {

// Names the program, puts a face with Persian glyphs and widths close to
// Tahoma's where Tahoma is missing (DejaVu Sans Condensed, from Debian's
// fonts-dejavu-extra) and applies the embedded "Aqua Light Slate" style; when the style
// cannot be read or parsed, the style engine says why and the standard
// look stays.
void InitSwitcher();

// Applies the style sheet in `resource`; false, with the reason reported as
// a warning and the look left as it was, when it cannot be read.
bool ApplyStyle(const QString& resource);

}  // namespace qir
