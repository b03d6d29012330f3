// A registry held as the text the Windows registry editor exports
// ("Windows Registry Editor Version 5.00"). Std only: the Linux registry
// back-end reads $QIR_PREFIX/system.reg with it, and the simulator and the
// test fixtures write that file with it.
//
// Paths are full key paths as they stand in a section header,
// "HKEY_LOCAL_MACHINE\SYSTEM\...". Empty components are ignored, so a
// leading or doubled backslash does no harm. Key and value names compare
// without regard to (ASCII) letter case and keep the letter case they were
// created with; enumeration keeps stored order. The empty value name is the
// default value ("@").
//
// Not safe for concurrent use, reads included (reading a section's values,
// decoding and indexing happen on first use).
//
// Values are held as the registry hands them out (RegData): REG_SZ,
// REG_EXPAND_SZ and REG_MULTI_SZ as narrow UTF-8 text with its terminating
// zero(s), whatever form the file used ("text", or hex(2)/hex(7)/hex(1) as
// UTF-16LE, which is converted); REG_DWORD as 4 little-endian bytes; every
// other type as raw bytes.
#pragma once

#include <cstdint>
#include <forward_list>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qir/platform/Registry.h"

namespace qir::platform {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kLocalMachineRoot = "HKEY_LOCAL_MACHINE";

// "HKEY_LOCAL_MACHINE\" + sub, a leading backslash of sub dropped.
std::string LocalMachinePath(std::string_view sub);

// Building and reading values.
RegData RegString(std::string_view text, uint32_t type = kRegSz);
RegData RegDword(uint32_t value);
RegData RegBinary(const std::vector<uint8_t>& bytes, uint32_t type = kRegBinary);
// Text of a text value up to its first zero (any type: the bytes as text).
std::string RegText(const RegData& data);

// A file's bytes, read into room that was not cleared first (a std::string
// would fill it with zeros before the read overwrites them).
struct RegFileBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view View() const { return {data.get(), size}; }
};

class RegKeyStore;

// A key of a RegFile, which owns it: keys are made by CreateSubkey (or the
// file's CreateKey) and live as long as the file, deleted ones included.
class RegKey {
 public:
  struct Value {
    std::string name;
    RegData data;
  };

  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  const std::string& Name() const { return name_; }

  std::vector<std::string> SubkeyNames() const;
  RegKey* FindSubkey(std::string_view name);
  const RegKey* FindSubkey(std::string_view name) const;
  // The existing subkey of that name, or a new one appended.
  RegKey& CreateSubkey(std::string_view name);
  // Removes the subkey with its whole tree; false when there is none.
  bool DeleteSubkey(std::string_view name);
  size_t SubkeyCount() const { return subkeys_.size(); }
  RegKey& SubkeyAt(size_t i) { return *subkeys_[i]; }
  const RegKey& SubkeyAt(size_t i) const { return *subkeys_[i]; }

  std::vector<std::string> ValueNames() const;
  const std::vector<Value>& Values() const;
  const RegData* GetValue(std::string_view name) const;
  // Replaces an existing value in its place, or appends a new one.
  void SetValue(std::string_view name, RegData data);
  bool DeleteValue(std::string_view name);

 private:
  friend class RegFile;
  friend class RegKeyStore;
  RegKey(std::string name, RegKeyStore* store) : name_(std::move(name)), store_(store) {}

  // Data read from a file is decoded when first asked for: a listing reads
  // two values of a key that holds fifteen.
  struct Pending {
    std::string_view raw;  // into the owning RegFile's text
    uint32_t type = 0;
    uint8_t form = 0;  // kDecoded, kQuoted, kHex or kDword
  };
  static constexpr uint8_t kDecoded = 0, kQuoted = 1, kHex = 2, kDword = 3;
  void SetPending(std::string_view name, Pending p);
  size_t FindValue(std::string_view name) const;
  size_t AppendValue(std::string_view name);
  static RegData DecodePending(const Pending& p);
  void Decode(size_t i) const;
  // The value lines of this key's sections are read when its values are
  // first asked for: a listing walks into few of a file's keys.
  void AddSection(std::string_view body);
  void ReadSections() const;
  void ReadSection(std::string_view body);
  class Lines;
  template <class Take>
  static void ParseValueLine(std::string_view line, Lines& lines, std::string& unescaped,
                             Take take);
  template <class Take>
  static void ForEachValueLine(std::string_view body, Take take);
  const RegData* LookUpUnread(std::string_view name) const;
  void IndexUnread() const;

  static constexpr size_t npos = static_cast<size_t>(-1);
  // Names by their hash, letter case aside, so that a key with many
  // subkeys or values (a SERIALCOMM with a value per attached box) finds
  // each in constant time. Few names are scanned; from kIndexFrom on, the
  // index is built when first needed.
  class NameIndex {
   public:
    static constexpr size_t kIndexFrom = 16;
    // The position of `name` among the `count` names that nameAt(i) gives.
    template <class NameAt>
    size_t Find(std::string_view name, size_t count, NameAt nameAt);
    // The name at count - 1 was appended.
    template <class NameAt>
    void Appended(size_t count, NameAt nameAt);
    // Names went or moved: built again when next needed.
    void Clear() { slots_.clear(); }

   private:
    template <class NameAt>
    void Build(size_t count, NameAt nameAt);
    void Put(std::string_view name, size_t i);
    // Open addressing: position + 1, 0 for a free slot; at most half full,
    // so that a search soon meets a free slot.
    std::vector<uint32_t> slots_;
  };
  size_t FindIndex(std::string_view name) const;

  std::string name_;
  RegKeyStore* store_;  // where this key's subkeys are made
  mutable std::vector<Value> values_;
  mutable std::vector<Pending> pending_;  // one per value
  // Not yet read: the value lines of each section of this key, in file
  // order. Nearly every key has one section, held without an allocation.
  mutable std::string_view section_;
  mutable std::vector<std::string_view> moreSections_;
  // Values asked for while the sections are unread (a list, so that they
  // stay where they are); dropped once the sections are read.
  mutable std::forward_list<Value> lookedUp_;
  // The unread value lines, in file order, once a value has been asked for:
  // each line's name as it stands (none when it holds an escape) and the
  // text from the line on.
  struct UnreadLine {
    std::string_view name;
    std::string_view text;
    bool escaped;
  };
  mutable std::vector<UnreadLine> unread_;
  std::vector<RegKey*> subkeys_;
  mutable NameIndex subkeyIndex_;
  mutable NameIndex valueIndex_;
};

class RegFile {
 public:
  RegFile();
  RegFile(RegFile&&) noexcept;
  RegFile& operator=(RegFile&&) noexcept;
  ~RegFile();

  // Never fails: lines that make no sense are skipped, a section header
  // that cannot be read drops the values under it, a hex list that is cut
  // off (end of text, next section) or goes wrong keeps the bytes before. Accepts a UTF-8 or
  // UTF-16LE byte-order mark, CR LF or LF, ";" comments, "REGEDIT4" as the
  // header, "[-key]" and "name"=- deletions.
  static RegFile Parse(std::string_view text);
  // The same, keeping `bytes` themselves rather than a copy.
  static RegFile ParseOwned(RegFileBytes bytes);
  // The bytes it was parsed from; empty when it was not parsed.
  std::string_view Source() const { return source_.View(); }
  // The export text: header, then every key that holds values or has no
  // subkeys, in stored order, each section followed by a blank line.
  std::string Serialize() const;

  RegKey* FindKey(std::string_view path);
  const RegKey* FindKey(std::string_view path) const;
  // Creates the missing keys along the path. An empty path has no key: the
  // result is then the invisible top (the list of hives).
  RegKey& CreateKey(std::string_view path);
  bool DeleteKey(std::string_view path);

  // Empty when the key is missing.
  std::vector<std::string> SubkeyNames(std::string_view path) const;
  std::vector<std::string> ValueNames(std::string_view path) const;
  // Null when the key or the value is missing.
  const RegData* GetValue(std::string_view path, std::string_view name) const;
  // Creates the key when needed.
  void SetValue(std::string_view path, std::string_view name, RegData data);
  bool DeleteValue(std::string_view path, std::string_view name);

  // The invisible top whose subkeys are the hives.
  RegKey& Top() { return *top_; }
  const RegKey& Top() const { return *top_; }

 private:
  std::unique_ptr<RegKeyStore> keys_;  // every key, the top included
  RegKey* top_;
  // The bytes parsed, which sections not yet read point into, and their
  // UTF-8 form when the file was UTF-16 (held apart, so that a move of the
  // registry leaves it where it is).
  RegFileBytes source_;
  std::unique_ptr<std::string> converted_;
};

// Path of the machine's registry file: $QIR_PREFIX/system.reg (Linux).
std::string RegistryFilePath();

// The whole file as it is now; empty when it is missing or unreadable.
RegFileBytes ReadRegistryBytes(const std::string& path);

// Reads and parses a registry file; a missing or unreadable file is an
// empty registry.
RegFile ReadRegistryFile(const std::string& path);

// Locked read-modify-write of a registry file (Linux): takes an exclusive
// flock on path + ".lock", reads the file (missing: empty), lets `change`
// edit it, and writes the result to a temporary file beside it that then
// replaces it by rename, keeping the file's permission bits. False, with
// the file untouched, when it cannot be written or the existing file has
// no write permission bits at all. An exception from `change` passes
// through, the file untouched.
bool UpdateRegistryFile(const std::string& path, const std::function<void(RegFile&)>& change);

}  // namespace qir::platform
