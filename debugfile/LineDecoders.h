// Our own receivers of a telephone line's signalling, run on a debug file's
// samples line by line: DTMF digits and on-hook caller-ID FSK messages,
// each event with the samples it spans, so the viewer can show where it was
// heard and the box's caller reports can be checked against it
// (Findings.h). Streaming: samples come in chunks of any size (a file read
// piece by piece, or a capture followed as it grows), and a decoder gives
// the same events however its input is cut.
//
// The receivers work at about 8 kHz whatever the stream's rate: a faster
// stream is averaged down by a whole factor first (the box's signalling
// lies below 3.4 kHz). They find tones at their standard frequencies only
// when told the stream's true rate, which is how DetectSampleRate tells it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "UnitDebugFile.h"

namespace qir {

class TWorkPool;

enum class TLineEventKind {
  DtmfDigit,   // one tone pair
  FskMessage,  // one caller-ID message, seizure to checksum
};

enum class TFskModulation { Bell202, V23 };

// What a line's receivers heard. Samples count on that line from the
// line's first sample in the file (or in what was fed), at the stream's
// rate: `first` is the first sample of the tone or of the channel seizure,
// `last` the last one of the tone or of the checksum's stop bit.
struct TLineEvent {
  TLineEventKind kind = TLineEventKind::DtmfDigit;
  unsigned line = 0;  // 0-based: the box's "L1" is 0
  uint64_t first = 0;
  uint64_t last = 0;

  // DTMF: the key, one of "0123456789*#ABCD". FSK: the calling number's
  // digits as the message gives them (empty when it carries none).
  std::string text;

  // ---- DTMF ----
  // The nominal frequencies of the pair and the levels heard, in dB against
  // a full-scale sine (TDecoderOptions::fullScale).
  double lowHz = 0, highHz = 0;
  double lowDb = 0, highDb = 0;

  // ---- FSK ----
  TFskModulation modulation = TFskModulation::Bell202;
  uint8_t messageType = 0;  // 0x04 SDMF, 0x80 MDMF, or what the message said
  std::string name;         // MDMF calling name
  std::string dateTime;     // "MMDDHHMM" as sent
  // Why a number or name is absent: "O" out of area, "P" private (MDMF
  // parameters 0x04 and 0x08, the SDMF number field "O"/"P").
  std::string numberAbsent, nameAbsent;
  // The message bytes from the type to the checksum, as received.
  std::vector<uint8_t> bytes;
  // The checksum made the byte sum zero. A message whose checksum fails is
  // still an event (its fields as received), so the findings can name it.
  bool checksumOk = true;
  // The message ended before its length said (the carrier dropped).
  bool truncated = false;
};

// The event kind's and the modulation's names as the CSV and the viewer
// give them: "DTMF", "FSK"; "Bell 202", "V.23".
const char* LineEventKindName(TLineEventKind kind);
const char* FskModulationName(TFskModulation modulation);

// Acceptance rules of the DTMF receiver. The defaults are ITU-T Q.24's
// (Table A-1) and the values most administrations there give:
//  - each tone within ±1.5 % of nominal is accepted (Q.24: operate within
//    ±(1.5 % + 2 Hz)); the 13 ms filters lose under 1 dB there, and do not
//    reject Q.24's ±3.5 % non-operate band (`acceptDeviation` documents the
//    value, the filters' width sets it);
//  - a tone pair of 40 ms or more is a digit, one under 23 ms never is
//    (Q.24 recognition time: 40 ms; North America 40 ms, Europe/CEPT 40 ms,
//    Japan 40 ms);
//  - pauses of 40 ms or more separate digits, interruptions of up to 10 ms
//    are bridged (Q.24 pause and interruption);
//  - twist: the high group may be up to 4 dB above the low group (reverse
//    twist) and up to 8 dB below it (forward twist) — the North American
//    values of Q.24 (Japan 5 dB both ways; CEPT T/CS 46-02 6 dB both ways);
//  - each tone at least -28 dBm0 at the box's nominal line level, as a level
//    in dB against full scale here (Q.24: -25 to -28 dBm0 per frequency);
//  - the strongest other DTMF frequency of each group at least 10 dB below
//    the detected one, and the pair at least 6 dB above the rest of the
//    band (speech and noise do not make a digit).
struct TDtmfRules {
  double acceptDeviation = 0.015;
  double minToneMs = 40;
  double rejectToneMs = 23;
  double minPauseMs = 40;
  double bridgeMs = 10;
  double reverseTwistDb = 4;
  double forwardTwistDb = 8;
  double minLevelDb = -38;  // against full scale (about -28 dBm0 at the box's line level)
  double neighbourDb = 10;
  double signalToRestDb = 6;
};

// Rules of the FSK receiver (Telcordia GR-30-CORE and ETSI EN 300 659-1):
// a channel seizure of at least `minSeizureBits` alternating bits (300 are
// sent), then at least `minMarkBits` of mark (180 ± 25 are sent, 80 ± 25 by
// operator option: 55 is the least either gives), then the message. The
// carrier at least `minLevelDb` against full scale.
struct TFskRules {
  int minSeizureBits = 100;
  int minMarkBits = 55;
  double minLevelDb = -42;
};

struct TDecoderOptions {
  uint32_t sampleRate = 8000;  // of the stream, per line
  // Peak of a full-scale sine in sample units: 2048 for the box's 12-bit
  // samples, 32768 for 16-bit recordings.
  double fullScale = 2048;
  bool dtmf = true;
  bool fsk = true;
  TDtmfRules dtmfRules;
  TFskRules fskRules;
};

// The receivers of one line. Feed it the line's samples in order; each
// event is appended once it is over (a digit when its tone has ended, a
// message at its checksum or when its carrier drops), so a capture being
// followed gets its events as they finish. Finish() gives what the end of
// the input cuts short (a tone still sounding that has lasted long
// enough).
class TLineDecoder {
 public:
  TLineDecoder(unsigned line, const TDecoderOptions& options);
  ~TLineDecoder();
  TLineDecoder(TLineDecoder&&) noexcept;
  TLineDecoder& operator=(TLineDecoder&&) noexcept;

  void Feed(const int16_t* samples, size_t count, std::vector<TLineEvent>& out);
  void Finish(std::vector<TLineEvent>& out);
  // Samples fed so far.
  uint64_t Samples() const;
  const TDecoderOptions& Options() const;

 private:
  struct TState;
  std::unique_ptr<TState> s_;
};

// The box's text lines with where they stand on the lines' samples: the
// caller reports and the rest of the box's notes.
struct TBoxNote {
  uint64_t endWord = 0;  // the word just after the line feed's group
  std::string text;
};

// The receivers of every line of a debug file, fed its data bytes as they
// are read (a TDebugFileVisitor: hand it to ReadDebugFile, or forward the
// index's Header and Data to it). The groups turn through the lines as the
// file's other readers turn them (DebugFormat.h, "Replies"). With `pool`,
// the lines are decoded side by side on it, behind the caller: Data gathers
// the bytes and hands each megabyte to a thread of the decoder's own, which
// decodes it while the caller reads the next (at most one being decoded,
// one being gathered). Whatever reads the results (Events, TakeNew, Notes,
// Groups, Finish) first waits for what was given so far. The pool must not
// be running work of the caller's thread.
class TDebugDecoder : public TDebugFileVisitor {
 public:
  explicit TDebugDecoder(uint32_t sampleRate, TWorkPool* pool = nullptr);
  // Options for every line; its sampleRate wins over the one above.
  TDebugDecoder(const TDecoderOptions& options, TWorkPool* pool = nullptr);
  ~TDebugDecoder() override;

  void Header(const TDebugFileHeader& header) override;
  void Data(const uint8_t* bytes, size_t size) override;
  // The end of the data: the lines' decoders are finished.
  void Finish();

  const TDebugFileHeader& FileHeader() const { return header_; }
  // Every event so far, in the order they ended: each line's in time
  // order, the lines' mixed (DecodeDebugFile sorts them by line, then
  // time). TakeNew() returns those added since it was last called, for a
  // follower.
  const std::vector<TLineEvent>& Events() const {
    Settle();
    return events_;
  }
  std::vector<TLineEvent> TakeNew();
  const std::vector<TBoxNote>& Notes() const {
    Settle();
    return notes_;
  }
  uint64_t Groups() const {
    Settle();
    return groups_;
  }
  const TDecoderOptions& Options() const { return options_; }

 private:
  void Lines(const uint8_t* bytes, size_t groups);
  // What was given decoded: the batch being decoded waited for, what is
  // gathered decoded here. The results are the bytes' however they were
  // cut, so this changes nothing a reader sees but when.
  void Settle() const;
  void Hand();  // the gathered groups to the decoding thread
  void WaitIdle() const;
  void Work();
  // The decoded results made the readers': on the caller's thread only, so
  // what Events() and Notes() return changes only within a call.
  void Publish();
  TDecoderOptions options_;
  TWorkPool* pool_;
  TDebugFileHeader header_;
  bool interleaved_ = false;
  std::vector<TLineDecoder> lines_;
  std::vector<std::vector<TLineEvent>> fresh_;  // per line, from the last Data
  std::vector<TLineEvent> events_;
  size_t taken_ = 0;
  std::vector<TBoxNote> notes_;
  TDebugTextDecoder text_{0, true};
  std::vector<uint8_t> carry_;
  std::vector<std::vector<int16_t>> scratch_;  // per line
  uint64_t groups_ = 0;
  // What Lines decoded, not published yet.
  std::vector<TLineEvent> stagedEvents_;
  std::vector<TBoxNote> stagedNotes_;
  uint64_t decoded_ = 0;
  bool finished_ = false;
  // With a pool: the bytes gathered, the batch being decoded and its thread.
  std::vector<uint8_t> gathered_, batch_;
  std::thread worker_;
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_, idle_;
  bool busy_ = false, stop_ = false;
  mutable std::exception_ptr failure_;  // what the decoding thread threw
};

// The sample of line `line` (0-based) that a word offset of the data stands
// at: the samples of that line in the groups before the word's group.
uint64_t LineSampleAtWord(uint64_t word, const TDebugFileHeader& header, unsigned line);

// A whole file decoded: its header, events, notes and how its read ended.
struct TFileDecode {
  TDebugFileHeader header;
  std::vector<TLineEvent> events;
  std::vector<TBoxNote> notes;
  TReadResult read;
};
TFileDecode DecodeDebugFile(const std::string& path, const TDecoderOptions& options,
                            TWorkPool* pool = nullptr);

// ---- Sample rate -------------------------------------------------------------

// Rates the box's debug stream is known to run at, per line.
inline constexpr uint32_t kKnownDebugRates[] = {8000, 16000, 75000};

struct TRateOffer {
  uint32_t rate = 0;  // 0: no rate made the file's signals decode
  // What decoded at that rate: messages with a sound checksum, DTMF digits,
  // and how many of them a box report confirmed.
  size_t messages = 0;
  size_t digits = 0;
  size_t confirmed = 0;
};

// Tries each rate on the file's samples (every candidate's receivers run
// side by side over one read) and offers the one at which its tones and
// messages decode: the most sound messages and box-confirmed numbers, then
// the most digits. Reads at most `maxDataBytes` of data (0: all), and stops
// early once one rate has a confirmed message and no other has any
// message. `stop`, when set and true, ends the read.
TRateOffer DetectSampleRate(const std::string& path,
                            const std::vector<uint32_t>& candidates = {std::begin(kKnownDebugRates),
                                                                       std::end(kKnownDebugRates)},
                            uint64_t maxDataBytes = 0, const std::atomic<bool>* stop = nullptr);

}  // namespace qir
