// The terminal's log view read back from its pixels, for window tests that
// check what the user sees rather than what the view holds.
#pragma once

#include <QString>

namespace qir {
class TLogView;
}

namespace qir::test {

// Each row in view (of one line) must carry ink in the columns where its
// text, drawn alone in the view's font and text colour on a line at the
// row's top, carries it, but for a few. Says how the first row that
// differs differs; empty when every row matches.
QString DrawnRowsDiffer(qir::TLogView& view);

}  // namespace qir::test
