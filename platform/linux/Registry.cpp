// HKEY_LOCAL_MACHINE over $QIR_PREFIX/system.reg. Each registry object works
// on the snapshot read when it was created; writes go to the file through
// the locked update and are mirrored into the snapshot.
#include "qir/platform/Registry.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "common/ErrorRecord.h"
#include "qir/platform/linux/RegFile.h"

namespace qir::platform {

namespace {

struct Snapshot {
  std::string filePath;
  RegFile reg;
  // Set once a write is mirrored into it: it then no longer shows the bytes
  // it was parsed from and must not be handed out again for them.
  std::atomic<bool> written{false};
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
    if (!v) return Fail(ENOENT), RegRead::Missing;
    out = *v;
    return RegRead::Ok;
  }

  bool WriteBinary(std::string_view name, const uint8_t* data, size_t size) override {
    if (access_ != RegAccess::ReadWrite) return Fail(EACCES);
    RegData d = RegBinary(std::vector<uint8_t>(data, data + size));
    bool keyThere = false;
    bool written = UpdateRegistryFile(snap_->filePath, [&](RegFile& f) {
      // A key deleted since the snapshot is not brought back.
      if (RegKey* k = f.FindKey(path_)) {
        keyThere = true;
        k->SetValue(name, d);
      }
    });
    // A failed update recorded its own reason.
    if (!written) return false;
    if (!keyThere) return Fail(ENOENT);
    snap_->written = true;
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
    if (!key) return Fail(ENOENT), nullptr;
    if (access == RegAccess::ReadWrite) {
      // We run as root in the stand-in, so access(2) would always agree; a
      // file without any write bit plays a key the user may not write.
      struct stat st {};
      if (::stat(snap_->filePath.c_str(), &st) != 0) return Fail(), nullptr;
      if ((st.st_mode & 0222) == 0) return Fail(EACCES), nullptr;
    }
    return std::make_unique<FileKey>(snap_, key, std::move(full), access);
  }

 private:
  std::shared_ptr<Snapshot> snap_;
};

}  // namespace

namespace {

// The Windows registry is served from memory; parsing the whole file again
// for every open would make each refresh cost what a change costs. The file
// is still read at every open, and its parse is reused only while its bytes
// are the same. Per thread, because a snapshot decodes lazily and is not
// safe to share across threads.
struct SnapshotCache {
  std::string path;
  std::shared_ptr<Snapshot> snap;  // its registry keeps the bytes it was parsed from
};
thread_local SnapshotCache t_cache;

}  // namespace

std::unique_ptr<IRegistry> OpenLocalMachine() {
  std::string path = RegistryFilePath();
  RegFileBytes raw = ReadRegistryBytes(path);
  if (!t_cache.snap || t_cache.snap->written || t_cache.path != path ||
      t_cache.snap->reg.Source() != raw.View()) {
    auto snap = std::make_shared<Snapshot>();
    snap->filePath = path;
    snap->reg = RegFile::ParseOwned(std::move(raw));
    t_cache = {path, std::move(snap)};
  }
  return std::make_unique<FileRegistry>(t_cache.snap);
}

}  // namespace qir::platform
