// The shared test helpers under the names the simulator's tests use.
#pragma once

#include "TestSupport.h"

namespace simtest {

using qirtest::TempPrefix;
using qirtest::WaitFor;

}  // namespace simtest
