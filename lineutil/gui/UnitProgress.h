// The update's progress window.
#pragma once

#include <cstdint>

namespace qir {

// Creates the window if none exists, sets position then maximum, shows it
// without making it modal.
void ShowProgress(int32_t position, int32_t maximum);
// Closes and destroys the window if one exists.
void CloseProgress();

}  // namespace qir
