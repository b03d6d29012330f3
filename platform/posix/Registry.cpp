// Placeholder until the system.reg back-end lands: an empty registry.
#include "qir/platform/Registry.h"

namespace qir::platform {
namespace {
class EmptyRegistry : public IRegistry {
 public:
  std::unique_ptr<IRegistryKey> OpenKey(std::string_view, RegAccess) override { return nullptr; }
};
}  // namespace
std::unique_ptr<IRegistry> OpenLocalMachine() { return std::make_unique<EmptyRegistry>(); }
}  // namespace qir::platform
