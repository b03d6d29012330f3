// The fixtures every back-end builds the same way.
#include "Backend.h"

namespace qir::test {

namespace fs = std::filesystem;

PlantedLibrary::PlantedLibrary(const std::string& file) : old_(fs::current_path()), file_(file) {
  fs::copy_file(ProbeFile(), dir_.Path() / file);
  fs::current_path(dir_.Path());
  // Only loaders that read it look at it; those must still not go there.
  SetEnv("LD_LIBRARY_PATH", ".");
}

PlantedLibrary::~PlantedLibrary() {
  SetEnv("LD_LIBRARY_PATH", "");
  fs::current_path(old_);
}

std::string PlantedLibrary::Path() const { return (dir_.Path() / file_).string(); }

}  // namespace qir::test
