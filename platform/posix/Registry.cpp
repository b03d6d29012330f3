// HKEY_LOCAL_MACHINE over $QIR_PREFIX/system.reg. Each registry object works
// on the snapshot read when it was created; writes go to the file through
// the locked update and are mirrored into the snapshot.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "qir/platform/RegFile.h"
#include "qir/platform/Registry.h"

namespace qir::platform {

namespace {

struct Snapshot {
  std::string filePath;
  RegFile reg;
};

class FileKey : public IRegistryKey {
 public:
  FileKey(std::shared_ptr<Snapshot> snap, RegKey* key, std::string path, RegAccess access)
      : snap_(std::move(snap)), key_(key), path_(std::move(path)), access_(access) {}

  bool ValueNames(std::vector<std::string>& out) override {
    out = key_->ValueNames();
    return true;
  }

  bool SubkeyNames(std::vector<std::string>& out) override {
    out = key_->SubkeyNames();
    return true;
  }

  RegRead ReadValue(std::string_view name, RegData& out) override {
    const RegData* v = key_->GetValue(name);
    if (!v) return RegRead::Missing;
    out = *v;
    return RegRead::Ok;
  }

  bool WriteBinary(std::string_view name, const uint8_t* data, size_t size) override {
    if (access_ != RegAccess::ReadWrite) return false;
    RegData d = RegBinary(std::vector<uint8_t>(data, data + size));
    bool keyThere = false;
    bool written = UpdateRegistryFile(snap_->filePath, [&](RegFile& f) {
      // A key deleted since the snapshot is not brought back.
      if (RegKey* k = f.FindKey(path_)) {
        keyThere = true;
        k->SetValue(name, d);
      }
    });
    if (!written || !keyThere) return false;
    key_->SetValue(name, std::move(d));
    return true;
  }

 private:
  std::shared_ptr<Snapshot> snap_;
  RegKey* key_;
  std::string path_;
  RegAccess access_;
};

class FileRegistry : public IRegistry {
 public:
  explicit FileRegistry(std::shared_ptr<Snapshot> snap) : snap_(std::move(snap)) {}

  std::unique_ptr<IRegistryKey> OpenKey(std::string_view path, RegAccess access) override {
    std::string full = LocalMachinePath(path);
    RegKey* key = snap_->reg.FindKey(full);
    if (!key) return nullptr;
    if (access == RegAccess::ReadWrite) {
      // We run as root in the stand-in, so access(2) would always agree; a
      // file without any write bit plays a key the user may not write.
      struct stat st {};
      if (::stat(snap_->filePath.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return nullptr;
    }
    return std::make_unique<FileKey>(snap_, key, std::move(full), access);
  }

 private:
  std::shared_ptr<Snapshot> snap_;
};

}  // namespace

std::unique_ptr<IRegistry> OpenLocalMachine() {
  auto snap = std::make_shared<Snapshot>();
  snap->filePath = RegistryFilePath();
  snap->reg = ReadRegistryFile(snap->filePath);
  return std::make_unique<FileRegistry>(std::move(snap));
}

}  // namespace qir::platform
