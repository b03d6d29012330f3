// <windows.h> as every Win32 back-end includes it: lean, and without the
// min/max macros that break std::min and std::max.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
