// A piece of a test run in a forked process of its own, for what must not
// touch the test's process (giving up rights or a user); Linux only.
#pragma once

#include <functional>
#include <string>

namespace qir::test {

// What `body` returned in the child; "no pipe" or "no child" when the child
// could not be made.
std::string SaidInChild(const std::function<std::string()>& body);

}  // namespace qir::test
