/*
 * Inflates a raw deflate stream from a file or from memory and hands its header, then its data, to
 * a visitor. Both entry points wrap their bytes as a TSource for Read, which inflates chunk by
 * chunk into a TDebugHeaderSplitter; the splitter holds bytes back until the header is whole and
 * sound. Finish then settles how the read is said to have ended. TDebugAnalysis is one such
 * visitor: it cuts the data into 8-byte groups and gathers samples, measurements and text from
 * each.
 */
#include "UnitDebugFile.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "RawInflate.h"
#include "qir/platform/Error.h"
#include "qir/platform/File.h"

namespace qir {

namespace {

constexpr size_t kChunk = 65536;
// A device name longer than this is no header of ours.
constexpr size_t kMaxNameLength = 4096;
// The flags take two of these bytes, the other two fields one each.
constexpr size_t kHeaderTail = 4;  // option flags, line count, selected line

using TSource = std::function<size_t(uint8_t* buffer, size_t capacity)>;

}  // namespace

std::string CutShortMessage() {
  return "The file ends before the final block of its stream (the capture did not finish): "
         "decoded up to its last whole block.";
}
std::string CannotReadMessage(const std::string& path, const std::string& reason) {
  return "Cannot read " + path + ": " + reason;
}
std::string NoHeaderMessage() { return "The file ends before its header is complete."; }
std::string NoNameMessage() {
  return "The file holds no debug file header: no device name ends within its first " +
         std::to_string(kMaxNameLength) + " bytes.";
}
std::string DamagedHeaderMessage(const TDebugFileHeader& h) {
  const std::string why = h.lineCount == 0
                              ? "it gives 0 lines"
                              : "its selected line " + std::to_string(h.line + 1u) +
                                    " is not one of its " + std::to_string(h.lineCount) + " lines";
  return "The file's header is damaged: " + why + ", which no capture writes.";
}
std::string DamagedMessage(uint64_t atByte, const char* why) {
  return "The file is damaged at byte " + std::to_string(atByte) + " (" +
         (why ? why : "no deflate data") + "): decoded what comes before.";
}

bool TDebugHeaderSplitter::Feed(const uint8_t* bytes, size_t size) {
  if (done_) {
    if (size) visitor_.Data(bytes, size);
    data_ += size;
    return true;
  }
  // A refusal is final: later pieces are not looked at.
  if (!refusal_.empty()) return false;
  // The header may be cut anywhere between pieces, so its bytes gather here and are searched again
  // from the start.
  head_.insert(head_.end(), bytes, bytes + size);
  const auto zero = std::find(head_.begin(), head_.end(), uint8_t{0});
  if (zero == head_.end()) {
    if (head_.size() <= kMaxNameLength) return true;
    refusal_ = NoNameMessage();
    return false;
  }
  const size_t nameLength = static_cast<size_t>(zero - head_.begin());
  if (head_.size() < nameLength + 1 + kHeaderTail) return true;
  const uint8_t* tail = head_.data() + nameLength + 1;
  TDebugFileHeader h;
  h.deviceName.assign(head_.begin(), zero);
  // Low byte first: bytes 0x34 0x12 give 0x1234.
  h.optionFlags = static_cast<uint16_t>(tail[0] | tail[1] << 8);
  h.lineCount = tail[2];
  h.line = tail[3];
  // Whether the lines are interleaved or not, the selected line is one the
  // box offered: 1 to its line count.
  if (h.lineCount == 0 || h.line >= h.lineCount) {
    refusal_ = DamagedHeaderMessage(h);
    return false;
  }
  // Set before the call to Feed below, which then passes the rest straight on as data. For the
  // name "AB" the header is 2 + 1 + 4 = 7 bytes.
  done_ = true;
  headerSize_ = nameLength + 1 + kHeaderTail;
  visitor_.Header(h);
  std::vector<uint8_t> rest(head_.begin() + static_cast<std::ptrdiff_t>(headerSize_), head_.end());
  head_.clear();
  return Feed(rest.data(), rest.size());
}

namespace {

TReadResult Finish(TReadResult r, const TDebugHeaderSplitter& split) {
  r.dataBytes = split.DataBytes();
  // An earlier Damaged verdict stays, as it tells more than a missing header.
  if (!split.Done() && (r.end == TFileEnd::Complete || r.end == TFileEnd::NoFinalBlock)) {
    r.end = TFileEnd::NoHeader;
    r.message = NoHeaderMessage();
  }
  return r;
}

TReadResult Read(const TSource& source, TDebugFileVisitor& visitor) {
  TReadResult r;
  TDebugHeaderSplitter split(visitor);
  TRawInflate inflater;
  if (!inflater.ready) throw std::bad_alloc();
  z_stream& z = inflater.z;
  std::vector<uint8_t> in(kChunk), out(kChunk);
  for (;;) {
    if (z.avail_in == 0) {
      // A source returns 0 only when it has nothing more to give, which here means the final block
      // never came.
      const size_t n = source(in.data(), in.size());
      if (n == 0) {
        r.end = TFileEnd::NoFinalBlock;
        r.message = CutShortMessage();
        return Finish(r, split);
      }
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
    }
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      // Fed before rc is looked at, so what was inflated ahead of an error or in the final call
      // still reaches the visitor.
      if (!split.Feed(out.data(), out.size() - z.avail_out)) {
        r.end = TFileEnd::Damaged;
        r.message = split.Refusal();
        return Finish(r, split);
      }
      if (rc == Z_STREAM_END) return Finish(r, split);
      // Z_BUF_ERROR is left out on purpose: it only means that inflate could make no progress, and
      // the outer loop then brings more input.
      if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
        r.end = TFileEnd::Damaged;
        r.message = DamagedMessage(z.total_in, z.msg);
        return Finish(r, split);
      }
    } while (z.avail_out == 0);
  }
}

}  // namespace

TReadResult ReadDebugFile(const std::string& path, TDebugFileVisitor& visitor) {
  // Only a regular file: a pipe would block the read, a folder has no bytes.
  std::string reason;
  // The holder closes the file on every way out, also when the visitor throws to stop the read.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(qir::platform::OpenRegularFile(path, reason),
                                                       std::fclose);
  if (!file) {
    TReadResult r;
    r.end = TFileEnd::Unreadable;
    r.message = CannotReadMessage(path, reason);
    return r;
  }
  return Read([&](uint8_t* b, size_t n) { return std::fread(b, 1, n, file.get()); }, visitor);
}

TReadResult ReadDebugBytes(const uint8_t* bytes, size_t size, TDebugFileVisitor& visitor) {
  size_t at = 0;
  return Read(
      [&](uint8_t* b, size_t n) {
        const size_t k = std::min(n, size - at);
        // Skipped for nothing to copy, as `bytes` may be null when size is 0.
        if (k) std::memcpy(b, bytes + at, k);
        at += k;
        return k;
      },
      visitor);
}

void TDebugAnalysis::Header(const TDebugFileHeader& h) {
  header = h;
  haveHeader = true;
  // At least one entry, so that stats.size() - 1 in Group cannot wrap. Header must come before
  // Data for the same reason.
  stats.assign(std::max<size_t>(h.lineCount, 1), TLineStats{});
}

void TDebugAnalysis::Data(const uint8_t* bytes, size_t size) {
  ForEachGroup(carry_, bytes, size, [this](const uint8_t* group) { Group(group); });
}

void TDebugAnalysis::Group(const uint8_t* group) {
  // Four words to a group: group 3 starts at word 12, and a text line that ends in it gets endWord
  // 16.
  const uint64_t word = groups * 4;
  ++groups;
  const unsigned line = LineOfWord(word, header.optionFlags, header.lineCount, header.line);
  TLineStats& s = stats[std::min<size_t>(line, stats.size() - 1)];
  TGroupRow row{word, line, {}, TGroupKind::None, 0};
  for (int k = 0; k < 4; ++k) {
    const int v = SignedSample(WordAt(group, static_cast<size_t>(k)));
    row.samples[static_cast<size_t>(k)] = v;
    // The first sample sets both bounds; measured against the initial 0, a line of only positive
    // samples would keep a minimum of 0.
    s.min = s.samples ? std::min(s.min, v) : v;
    s.max = s.samples ? std::max(s.max, v) : v;
    ++s.samples;
    s.sum += v;
    s.sumSquares += static_cast<double>(v) * v;
    if (onSample) onSample(line, v);
  }
  const uint16_t side = SideValue(group);
  row.kind = GroupKind(side);
  // Text keeps the low 12 bits of the side value, a measurement goes through Measurement, and any
  // other kind shows the side value unchanged.
  row.value = row.kind == TGroupKind::Text          ? (side & 0x0FFFu)
              : row.kind == TGroupKind::Measurement ? Measurement(side)
                                                    : side;
  if (row.kind == TGroupKind::Measurement) {
    ++s.measurements;
    s.measurementSum += Measurement(side);
  }
  decoder_.Decode(group, 8, [&](std::string&& text, int32_t) {
    lines.push_back({word + 4, std::move(text)});
  });
  // Called last, so the callback finds the statistics and text lines already including this group.
  if (onGroup) onGroup(row);
}

}  // namespace qir
