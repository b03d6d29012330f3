#include "LineDecoders.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "UnitWorkPool.h"

namespace qir {

namespace {

constexpr double kPi = std::numbers::pi;
// ITU-T Q.23.
constexpr double kLowHz[4] = {697, 770, 852, 941};
constexpr double kHighHz[4] = {1209, 1336, 1477, 1633};
constexpr char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
// Bell 202 (GR-30-CORE) and V.23 (EN 300 659-1): mark, space.
constexpr double kBellMark = 1200, kBellSpace = 2200, kV23Mark = 1300, kV23Space = 2100;
constexpr double kBaud = 1200;
// The receivers' own rate: the telephone band below 4 kHz.
constexpr uint32_t kWorkRate = 8000;
// Below the band: mains hum and its low harmonics, and the line's offset.
constexpr double kHighPassHz = 400;

double Db(double amplitude, double fullScale) {
  return 20 * std::log10(std::max(amplitude, 1e-12) / fullScale);
}

// A second-order Butterworth high-pass (RBJ's cookbook form), direct form
// I, its sum ordered so that only the last product waits for the output
// before: a multiply and a subtraction from output to output, where the
// transposed form has four operations.
struct THighPass {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  THighPass(double hz, double rate) {
    const double w = 2 * kPi * hz / rate, alpha = std::sin(w) / (2 * std::sqrt(0.5));
    const double c = std::cos(w), a0 = 1 + alpha;
    b0 = (1 + c) / 2 / a0;
    b1 = -(1 + c) / a0;
    b2 = b0;
    a1 = -2 * c / a0;
    a2 = (1 - alpha) / a0;
  }
  double Run(double x) {
    const double y = ((b0 * x + b1 * x1) + (b2 * x2 - a2 * y2)) - a1 * y1;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// ---- DTMF -------------------------------------------------------------------
//
// Goertzel's DFT at the eight frequencies over a window of about 13 ms,
// judged every half window. A window counts a key when the rules hold; a
// tone's length is taken from its first to its last counting window, less
// the part of a window a tone may miss and still count.
class TDtmf {
 public:
  TDtmf(const TDecoderOptions& o, double rate, unsigned factor, unsigned line)
      : rules_(o.dtmfRules), fullScale_(o.fullScale), rate_(rate), factor_(factor), line_(line) {
    n_ = static_cast<size_t>(std::lround(rate * 0.0133));
    hop_ = n_ / 2;
    ring_.assign(2 * n_, 0);
    for (int i = 0; i < 4; ++i) {
      coef_[i] = 2 * std::cos(2 * kPi * kLowHz[i] / rate);
      coef_[4 + i] = 2 * std::cos(2 * kPi * kHighHz[i] / rate);
    }
    const double hopMs = 1000.0 * static_cast<double>(hop_) / rate;
    const double coverMs = 1000.0 * (1 - 2 * kEdge) * static_cast<double>(n_) / rate;
    // A tone of T ms counts in at least floor((T - cover) / hop) windows, at
    // most one more; a pause of P ms is missed by at least
    // floor((P + cover) / hop): what the shortest tone and pause to be
    // taken always give.
    minHits_ = std::max(2, static_cast<int>(std::floor((rules_.minToneMs - coverMs) / hopMs)));
    endMisses_ = std::max(1, static_cast<int>(std::floor((rules_.minPauseMs + coverMs) / hopMs)));
    neighbour_ = std::pow(10.0, -rules_.neighbourDb / 20);
    signalToRest_ = std::pow(10.0, rules_.signalToRestDb / 10);
    // A window's amplitude at any frequency is at most 2 sqrt(energy / n)
    // (Cauchy-Schwarz on its DFT term). Below half the least level's
    // amplitude no filter can reach it, whatever the filters' rounding.
    const double least = fullScale_ * std::pow(10.0, rules_.minLevelDb / 20) / 2;
    quietEnergy_ = static_cast<double>(n_) * least * least / 4;
  }

  // A block of samples; each window judged as its last sample comes. `at`,
  // when given, gets for each event the block's sample that ended it.
  void Run(const double* x, size_t count, std::vector<TLineEvent>& out,
           std::vector<size_t>* at = nullptr) {
    for (size_t k = 0; k < count;) {
      // Samples up to the next window's end: the first when n are in, then
      // one a hop.
      const size_t due = std::max(count_ < n_ ? n_ - static_cast<size_t>(count_) : 0,
                                  sinceHop_ < hop_ ? hop_ - sinceHop_ : 1);
      const size_t take = std::min(due, count - k);
      for (size_t j = 0; j < take; ++j) {
        // Each sample twice, n apart: the window is then always in one piece.
        ring_[at_] = ring_[at_ + n_] = x[k + j];
        at_ = at_ + 1 == n_ ? 0 : at_ + 1;
      }
      count_ += take;
      sinceHop_ += take;
      k += take;
      if (take < due) break;
      sinceHop_ = 0;
      Step(Judge(), out);
      if (at) at->resize(out.size(), k - 1);
    }
  }

  void Finish(std::vector<TLineEvent>& out) {
    if (key_) End(out);
  }

 private:
  // What part of a window a tone may miss and still count there.
  static constexpr double kEdge = 0.05;

  struct TJudged {
    char key = 0;
    int low = 0, high = 0;
    double lowDb = 0, highDb = 0;
  };

  // The eight filters run only as far as the rules may still hold: below
  // the least level no tone can be there, and the high group is not needed
  // where the low group has no single tone. Whichever rule fails, the
  // window counts no key, so the order of the rules changes nothing.
  TJudged Judge() {
    const double* w = ring_.data() + at_;  // the window, oldest first
    TJudged j;
    if (Quiet(w)) {
      nextLow_.valid = false;
      return j;
    }
    std::array<double, 8> amp{};
    Low(w, amp);
    j.low = static_cast<int>(std::max_element(amp.begin(), amp.begin() + 4) - amp.begin());
    const double lo = amp[static_cast<size_t>(j.low)];
    j.lowDb = Db(lo, fullScale_);
    if (j.lowDb < rules_.minLevelDb) return j;
    for (int i = 0; i < 4; ++i)
      if (i != j.low && amp[static_cast<size_t>(i)] > lo * neighbour_) return j;
    TGoertzel high;
    high.Run(coef_.data() + 4, w, n_);
    high.Amplitudes(coef_.data() + 4, n_, amp.data() + 4);
    j.high = static_cast<int>(std::max_element(amp.begin() + 4, amp.end()) - amp.begin()) - 4;
    const double hi = amp[static_cast<size_t>(4 + j.high)];
    j.highDb = Db(hi, fullScale_);
    if (j.highDb < rules_.minLevelDb) return j;
    if (j.highDb - j.lowDb > rules_.reverseTwistDb) return j;
    if (j.lowDb - j.highDb > rules_.forwardTwistDb) return j;
    for (int i = 0; i < 4; ++i)
      if (i != j.high && amp[static_cast<size_t>(4 + i)] > hi * neighbour_) return j;
    // The pair's energy in the window against the rest of it.
    double energy = 0;
    for (size_t k = 0; k < n_; ++k) energy += w[k] * w[k];
    const double tones = (lo * lo + hi * hi) / 2 * static_cast<double>(n_);
    const double rest = std::max(energy - tones, 0.0);
    if (tones < rest * signalToRest_) return j;
    j.key = kKeys[j.low][j.high];
    return j;
  }

  // Too weak for any filter to reach the least level. The energy is summed
  // four ways at once, which rounds differently from one sum; the bound
  // holds with a factor of four to spare, so the answer is the same.
  bool Quiet(const double* w) const {
    double e[4] = {};
    size_t k = 0;
    for (; k + 4 <= n_; k += 4)
      for (size_t l = 0; l < 4; ++l) e[l] += w[k + l] * w[k + l];
    for (; k < n_; ++k) e[0] += w[k] * w[k];
    return (e[0] + e[1]) + (e[2] + e[3]) < quietEnergy_;
  }

  // Four Goertzel filters side by side (a group's frequencies).
  struct TGoertzel {
    double s1[4] = {}, s2[4] = {};
    bool valid = false;
    void Run(const double* c, const double* x, size_t count) {
      for (size_t k = 0; k < count; ++k) {
        const double v = x[k];
        for (size_t f = 0; f < 4; ++f) {
          const double s0 = v + c[f] * s1[f] - s2[f];
          s2[f] = s1[f];
          s1[f] = s0;
        }
      }
    }
    void Amplitudes(const double* c, size_t n, double* amp) const {
      for (size_t f = 0; f < 4; ++f)
        amp[f] = 2 *
                 std::sqrt(std::max(s1[f] * s1[f] + s2[f] * s2[f] - c[f] * s1[f] * s2[f], 0.0)) /
                 static_cast<double>(n);
    }
  };

  // The low group's amplitudes over the window. Windows overlap: the one
  // that ends a hop later began in this one, so its filters run here over
  // the shared samples beside this window's last hop (eight chains at once
  // instead of four twice), each filter over its own samples in order as
  // if alone.
  void Low(const double* w, std::array<double, 8>& amp) {
    TGoertzel now = nextLow_;
    if (!now.valid) {
      now = {};
      now.Run(coef_.data(), w, n_ - hop_);
    }
    TGoertzel next;
    const double* c = coef_.data();
    // The next window's samples here: the last n - hop, of which the last
    // hop are this window's too.
    const size_t shared = n_ - hop_, alone = shared - hop_;
    const double* x = w + hop_;
    next.Run(c, x, alone);
    x += alone;
    for (size_t k = 0; k < hop_; ++k) {
      const double v = x[k];
      for (size_t f = 0; f < 4; ++f) {
        const double s0 = v + c[f] * now.s1[f] - now.s2[f];
        now.s2[f] = now.s1[f];
        now.s1[f] = s0;
        const double t0 = v + c[f] * next.s1[f] - next.s2[f];
        next.s2[f] = next.s1[f];
        next.s1[f] = t0;
      }
    }
    next.valid = true;
    nextLow_ = next;
    now.Amplitudes(c, n_, amp.data());
  }

  void Step(const TJudged& j, std::vector<TLineEvent>& out) {
    const uint64_t end = count_ - 1;  // the window's last sample
    if (key_ && j.key == key_) {
      ++hits_;
      misses_ = 0;
      lastEnd_ = end;
      lowDb_ = std::max(lowDb_, j.lowDb);
      highDb_ = std::max(highDb_, j.highDb);
      return;
    }
    if (key_ && (j.key || ++misses_ >= endMisses_)) End(out);
    if (j.key && !key_) {
      key_ = j.key;
      low_ = j.low;
      high_ = j.high;
      hits_ = 1;
      misses_ = 0;
      firstStart_ = end + 1 - n_;
      lastEnd_ = end;
      lowDb_ = j.lowDb;
      highDb_ = j.highDb;
    }
  }

  void End(std::vector<TLineEvent>& out) {
    if (hits_ >= minHits_) {
      const auto edge = static_cast<uint64_t>(std::lround(kEdge * static_cast<double>(n_)));
      TLineEvent e;
      e.kind = TLineEventKind::DtmfDigit;
      e.line = line_;
      e.first = (firstStart_ + edge) * factor_;
      e.last = (lastEnd_ - edge) * factor_ + factor_ - 1;
      e.text = std::string(1, key_);
      e.lowHz = kLowHz[low_];
      e.highHz = kHighHz[high_];
      e.lowDb = lowDb_;
      e.highDb = highDb_;
      out.push_back(std::move(e));
    }
    key_ = 0;
    hits_ = misses_ = 0;
  }

  TDtmfRules rules_;
  double fullScale_;
  double rate_;
  unsigned factor_;
  unsigned line_;
  size_t n_ = 0, hop_ = 0;
  std::array<double, 8> coef_{};
  double neighbour_ = 0, signalToRest_ = 0, quietEnergy_ = 0;
  std::vector<double> ring_;  // the last n samples, twice over
  size_t at_ = 0, sinceHop_ = 0;
  TGoertzel nextLow_;  // the next window's low group, over what it has had
  uint64_t count_ = 0;
  int minHits_ = 0, endMisses_ = 0;
  char key_ = 0;
  int low_ = 0, high_ = 0, hits_ = 0, misses_ = 0;
  uint64_t firstStart_ = 0, lastEnd_ = 0;
  double lowDb_ = 0, highDb_ = 0;
};

// ---- FSK --------------------------------------------------------------------
//
// Four correlators over one bit's length (Bell 202's and V.23's mark and
// space), a discriminator from the pair heard louder, and an asynchronous
// receiver that samples each character's bits at their middles counted
// from its start bit's edge.
class TFsk {
 public:
  TFsk(const TDecoderOptions& o, double rate, unsigned factor, unsigned line)
      : rules_(o.fskRules), factor_(factor), line_(line), bit_(rate / kBaud), rate_(rate) {
    len_ = static_cast<size_t>(std::lround(bit_));
    persist_ = std::max(2, static_cast<int>(std::lround(bit_ / 3)));
    recent_.assign(std::bit_ceil(static_cast<size_t>(persist_) + 2), {});
    recentMask_ = recent_.size() - 1;
    history_.assign(static_cast<size_t>(std::lround(rate * 0.02)), 0);
    const double hz[4] = {kBellMark, kBellSpace, kV23Mark, kV23Space};
    for (size_t k = 0; k < 4; ++k) {
      corr_.stepR[k] = std::cos(2 * kPi * hz[k] / rate);
      corr_.stepI[k] = -std::sin(2 * kPi * hz[k] / rate);
    }
    corr_.ring.assign(8 * len_, 0);
    // A sine of amplitude A gives a correlation of about A len / 2.
    const double a = o.fullScale * std::pow(10.0, rules_.minLevelDb / 20);
    minEnergy_ = a * a * static_cast<double>(len_ * len_) / 4;
  }

  // A block of samples: the correlators over all of it first (their state
  // kept in registers), then the receiver sample by sample. `at`, when
  // given, gets for each event the block's sample that ended it.
  void Run(const double* x, size_t count, std::vector<TLineEvent>& out,
           std::vector<size_t>* at = nullptr) {
    double e[kPiece][4];
    for (size_t k = 0; k < count;) {
      // Up to the next renormalisation, which follows the sample that
      // makes the count a multiple of 4096.
      const size_t piece =
          std::min({count - k, kPiece, size_t{4096} - static_cast<size_t>(n_ & 4095)});
      corr_.Run(x + k, piece, at_, len_, e);
      if (((n_ + piece) & 4095) == 0) Renormalise();
      for (size_t j = 0; j < piece; ++j) {
        Receive(x[k + j], e[j], out);
        if (at) at->resize(out.size(), k + j);
      }
      k += piece;
    }
  }

  void Finish(std::vector<TLineEvent>& out) { Drop(out); }

 private:
  static constexpr size_t kPiece = 256;

  void Receive(double x, const double* e, std::vector<TLineEvent>& out) {
    history_[historyAt_] = x;
    historyAt_ = historyAt_ + 1 == history_.size() ? 0 : historyAt_ + 1;
    ++n_;
    const double bell = e[0] + e[1], v23 = e[2] + e[3];
    if (state_ == TState::Hunt) v23_ = v23 > bell;
    // In noise the louder pair changes at random: picked by index, not by
    // a branch.
    const size_t pair = size_t{v23_} * 2;
    const double mark = e[pair], space = e[pair + 1];
    const bool carrier = std::max(bell, v23) >= minEnergy_;
    // The discriminator (mark - space) / (mark + space): its sign is the
    // numerator's (the denominator is positive and the quotient never
    // underflows to zero), its value is worked out only where it is used.
    const TDiscriminator now{mark - space, mark + space + 1e-30};
    const bool toSpace = now.num < 0;
    const double t = static_cast<double>(n_ - 1);
    if (!carrier) {
      if (++quiet_ > static_cast<int>(2 * bit_)) Drop(out);
    } else {
      quiet_ = 0;
    }
    // A change of tone counts once it has held for a third of a bit: at
    // the edges the discriminator may cross zero and back. Where it began
    // is found then from the discriminators kept (in noise the sign
    // changes often and at random: nothing is done where it may begin).
    const uint64_t i = n_ - 1;
    recent_[i & recentMask_] = now;
    std::optional<double> edge;
    const bool differ = toSpace != space_;
    pendingFor_ = (pendingFor_ + 1) * int{differ};
    if (pendingFor_ >= persist_) {
      space_ = toSpace;
      pendingFor_ = 0;
      const uint64_t from = i - static_cast<uint64_t>(persist_);  // the sample before
      const double a = recent_[from & recentMask_].Value();
      const double b = recent_[(from + 1) & recentMask_].Value();
      edge = static_cast<double>(from + 1) - 1 + a / (a - b);
    }
    // The three samples about t - 1, where a bit's middle was reached.
    const bool sample = state_ == TState::Byte && BitDue(t - 1);
    const double around = sample ? (now.Value() + recent_[(i - 1) & recentMask_].Value() +
                                    recent_[(i - 2) & recentMask_].Value()) /
                                       3
                                 : 0;
    if (state_ == TState::Byte) {
      if (sample) Sample(t - 1, around, out);
    } else if (carrier && edge) {
      Crossing(*edge, space_, out);
    } else if (state_ == TState::Gap && t - gapFrom_ > kMostGapBits * bit_) {
      Drop(out);
    }
  }

  enum class TState { Hunt, Byte, Gap };
  // Marks between a message's characters, at most (EN 300 659-1 allows
  // none; GR-30 at most 10 between them).
  static constexpr double kMostGapBits = 40;

  // The four correlators side by side, each a sum over the last bit of
  // the samples times its own oscillator.
  struct TCorrelators {
    double stepR[4] = {1, 1, 1, 1}, stepI[4] = {}, r[4] = {1, 1, 1, 1}, i[4] = {};
    double sumR[4] = {}, sumI[4] = {};
    // The last len products, a slot of eight a sample: the four real
    // parts, then the four imaginary ones.
    std::vector<double> ring;
    // Over `count` samples, the ring's slot `at` on: each sample's four
    // energies.
    void Run(const double* x, size_t count, size_t& at, size_t len, double (*energy)[4]) {
#if defined(__SSE2__) || defined(_M_X64)
      // Two correlators a register: the same operations as below, lane by
      // lane, so the same results.
      __m128d rv[2], iv[2], sr[2], si[2], sR[2], sI[2];
      for (size_t h = 0; h < 2; ++h) {
        rv[h] = _mm_loadu_pd(r + 2 * h);
        iv[h] = _mm_loadu_pd(i + 2 * h);
        sr[h] = _mm_loadu_pd(sumR + 2 * h);
        si[h] = _mm_loadu_pd(sumI + 2 * h);
        sR[h] = _mm_loadu_pd(stepR + 2 * h);
        sI[h] = _mm_loadu_pd(stepI + 2 * h);
      }
      for (size_t k = 0; k < count; ++k) {
        double* slot = ring.data() + 8 * at;
        const __m128d xv = _mm_set1_pd(x[k]);
        for (size_t h = 0; h < 2; ++h) {
          const __m128d pr = _mm_mul_pd(xv, rv[h]), pi = _mm_mul_pd(xv, iv[h]);
          sr[h] = _mm_add_pd(sr[h], _mm_sub_pd(pr, _mm_loadu_pd(slot + 2 * h)));
          si[h] = _mm_add_pd(si[h], _mm_sub_pd(pi, _mm_loadu_pd(slot + 4 + 2 * h)));
          _mm_storeu_pd(slot + 2 * h, pr);
          _mm_storeu_pd(slot + 4 + 2 * h, pi);
          const __m128d nr = _mm_sub_pd(_mm_mul_pd(rv[h], sR[h]), _mm_mul_pd(iv[h], sI[h]));
          iv[h] = _mm_add_pd(_mm_mul_pd(rv[h], sI[h]), _mm_mul_pd(iv[h], sR[h]));
          rv[h] = nr;
          _mm_storeu_pd(energy[k] + 2 * h,
                        _mm_add_pd(_mm_mul_pd(sr[h], sr[h]), _mm_mul_pd(si[h], si[h])));
        }
        at = (at + 1) * size_t{at + 1 != len};  // no branch to mispredict
      }
      for (size_t h = 0; h < 2; ++h) {
        _mm_storeu_pd(r + 2 * h, rv[h]);
        _mm_storeu_pd(i + 2 * h, iv[h]);
        _mm_storeu_pd(sumR + 2 * h, sr[h]);
        _mm_storeu_pd(sumI + 2 * h, si[h]);
      }
#else
      for (size_t k = 0; k < count; ++k) {
        double* slot = ring.data() + 8 * at;
        for (size_t c = 0; c < 4; ++c) {
          const double pr = x[k] * r[c], pi = x[k] * i[c];
          sumR[c] += pr - slot[c];
          sumI[c] += pi - slot[4 + c];
          slot[c] = pr;
          slot[4 + c] = pi;
          const double nr = r[c] * stepR[c] - i[c] * stepI[c];
          i[c] = r[c] * stepI[c] + i[c] * stepR[c];
          r[c] = nr;
          energy[k][c] = sumR[c] * sumR[c] + sumI[c] * sumI[c];
        }
        at = at + 1 == len ? 0 : at + 1;
      }
#endif
    }
  };

  // The oscillators back on the unit circle, and the sums afresh from
  // their terms, before rounding adds up.
  void Renormalise() {
    for (size_t c = 0; c < 4; ++c) {
      const double m = std::hypot(corr_.r[c], corr_.i[c]);
      corr_.r[c] /= m;
      corr_.i[c] /= m;
      corr_.sumR[c] = corr_.sumI[c] = 0;
      for (size_t k = 0; k < len_; ++k) {
        corr_.sumR[c] += corr_.ring[8 * k + c];
        corr_.sumI[c] += corr_.ring[8 * k + 4 + c];
      }
    }
  }

  void Crossing(double at, bool toSpace, std::vector<TLineEvent>& out) {
    if (state_ == TState::Gap) {
      if (toSpace) StartByte(at);
      return;
    }
    const double bits = (at - lastCross_) / bit_;
    if (bits >= 0.6 && bits <= 1.4) {
      if (alternations_++ == 0) seizureFrom_ = lastCross_;
    } else if (toSpace && alternations_ + 1 >= rules_.minSeizureBits &&
               bits >= rules_.minMarkBits) {
      message_.clear();
      modulation_ = MarkModulation();
      v23_ = modulation_ == TFskModulation::V23;  // the message's pair from here on
      first_ = seizureFrom_ - static_cast<double>(len_) / 2 - bit_;
      StartByte(at);
    } else {
      alternations_ = 0;
    }
    lastCross_ = at;
    (void)out;
  }

  // Which mark the line sent: 1200 or 1300 Hz over the 10 ms of mark
  // before the first start bit (the oldest of the samples kept). One bit's
  // correlators cannot tell them apart; they hear both.
  TFskModulation MarkModulation() const {
    const size_t n = history_.size() / 2;
    double bell = 0, v23 = 0;
    for (int k = 0; k < 2; ++k) {
      const double w = 2 * kPi * (k ? kV23Mark : kBellMark) / rate_, c = 2 * std::cos(w);
      double s1 = 0, s2 = 0;
      for (size_t i = 0; i < n; ++i) {
        const double s0 = history_[(historyAt_ + i) % history_.size()] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      (k ? v23 : bell) = s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return v23 > bell ? TFskModulation::V23 : TFskModulation::Bell202;
  }

  void StartByte(double at) {
    state_ = TState::Byte;
    byteFrom_ = at;
    bitIndex_ = 0;
    shift_ = 0;
  }

  // The bit whose middle this sample reached.
  bool BitDue(double t) const { return t >= byteFrom_ + (bitIndex_ + 0.5) * bit_; }
  void Sample(double t, double d, std::vector<TLineEvent>& out) {
    const bool mark = d > 0;
    if (bitIndex_ == 0 && mark) {  // no start bit after all
      state_ = TState::Gap;
      gapFrom_ = t;
      return;
    }
    if (bitIndex_ >= 1 && bitIndex_ <= 8 && mark)
      shift_ |= static_cast<uint16_t>(1u << (bitIndex_ - 1));
    if (bitIndex_ < 9) {
      ++bitIndex_;
      return;
    }
    if (!mark) {  // framing error: the message ends here
      Drop(out);
      return;
    }
    message_.push_back(static_cast<uint8_t>(shift_));
    last_ = byteFrom_ + 10 * bit_ - static_cast<double>(len_) / 2;
    if (message_.size() >= 2 && message_.size() == size_t{message_[1]} + 3) {
      Emit(false, out);
      return;
    }
    state_ = TState::Gap;
    gapFrom_ = t;
  }

  // The carrier or the framing ended a message early, or nothing was on.
  void Drop(std::vector<TLineEvent>& out) {
    if (state_ != TState::Hunt && message_.size() >= 2) Emit(true, out);
    state_ = TState::Hunt;
    message_.clear();
    alternations_ = 0;
  }

  void Emit(bool truncated, std::vector<TLineEvent>& out);

  TFskRules rules_;
  unsigned factor_;
  unsigned line_;
  double bit_;
  size_t len_ = 1;
  TCorrelators corr_;
  double minEnergy_ = 0;
  size_t at_ = 0;
  uint64_t n_ = 0;
  bool v23_ = false;
  double rate_;
  std::vector<double> history_;  // the last 20 ms
  size_t historyAt_ = 0;
  TFskModulation modulation_ = TFskModulation::Bell202;
  struct TDiscriminator {
    double num = 0, den = 1;
    double Value() const { return num / den; }
  };
  // The last discriminators, by sample (a power of two of them, more than
  // a pending change of tone spans).
  std::vector<TDiscriminator> recent_;
  uint64_t recentMask_ = 0;
  bool space_ = false;
  int pendingFor_ = 0, persist_ = 2;
  int quiet_ = 0;
  TState state_ = TState::Hunt;
  double lastCross_ = -1e9, seizureFrom_ = 0;
  int alternations_ = 0;
  double first_ = 0, last_ = 0, byteFrom_ = 0, gapFrom_ = 0;
  int bitIndex_ = 0;
  uint16_t shift_ = 0;
  std::vector<uint8_t> message_;
};

std::string Printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t k = 0; k < n; ++k)
    s.push_back(p[k] >= 32 && p[k] < 127 ? static_cast<char>(p[k]) : '?');
  return s;
}

// The fields of a message (GR-30-CORE, EN 300 659-3): SDMF's date and time
// and number, MDMF's parameters.
void ReadFields(TLineEvent& e) {
  const std::vector<uint8_t>& m = e.bytes;
  if (m.size() < 2) return;
  e.messageType = m[0];
  const size_t end = std::min(m.size(), size_t{m[1]} + 2);
  if (m[0] == 0x04) {  // SDMF
    if (end < 10) return;
    e.dateTime = Printable(&m[2], 8);
    const std::string rest = Printable(&m[10], end - 10);
    if (rest == "O" || rest == "P") e.numberAbsent = rest;
    else e.text = rest;
    return;
  }
  if (m[0] != 0x80 && m[0] != 0x82) return;  // MDMF call setup, message waiting
  for (size_t at = 2; at + 2 <= end;) {
    const uint8_t type = m[at], n = m[at + 1];
    if (at + 2 + n > end) break;
    const std::string value = Printable(&m[at + 2], n);
    switch (type) {
      case 0x01: e.dateTime = value; break;
      case 0x02: e.text = value; break;
      case 0x04: e.numberAbsent = value; break;
      case 0x07: e.name = value; break;
      case 0x08: e.nameAbsent = value; break;
      default: break;
    }
    at += 2 + size_t{n};
  }
}

void TFsk::Emit(bool truncated, std::vector<TLineEvent>& out) {
  TLineEvent e;
  e.kind = TLineEventKind::FskMessage;
  e.line = line_;
  e.first = static_cast<uint64_t>(std::max(first_, 0.0)) * factor_;
  e.last = static_cast<uint64_t>(std::max(last_, 0.0)) * factor_ + factor_ - 1;
  e.modulation = modulation_;
  e.bytes = message_;
  e.truncated = truncated;
  uint8_t sum = 0;
  for (uint8_t b : message_) sum = static_cast<uint8_t>(sum + b);
  e.checksumOk = !truncated && sum == 0;
  ReadFields(e);
  out.push_back(std::move(e));
  state_ = TState::Hunt;
  message_.clear();
  alternations_ = 0;
}

}  // namespace

const char* LineEventKindName(TLineEventKind kind) {
  return kind == TLineEventKind::DtmfDigit ? "DTMF" : "FSK";
}
const char* FskModulationName(TFskModulation m) {
  return m == TFskModulation::Bell202 ? "Bell 202" : "V.23";
}

struct TLineDecoder::TState {
  TDecoderOptions options;
  unsigned factor;
  THighPass highPass;
  std::optional<TDtmf> dtmf;
  std::optional<TFsk> fsk;
  double sum = 0;
  unsigned summed = 0;
  uint64_t samples = 0;
  static constexpr size_t kBlock = 256;
  // What each receiver ended within a block, and at which of its samples.
  std::vector<TLineEvent> dtmfEvents, fskEvents;
  std::vector<size_t> dtmfAt, fskAt;
  void Receive(const double* x, size_t count, std::vector<TLineEvent>& out);
  TState(unsigned line, const TDecoderOptions& o)
      : options(o),
        factor(std::max(1u, o.sampleRate / kWorkRate)),
        highPass(kHighPassHz, static_cast<double>(o.sampleRate) / factor) {
    const double rate = static_cast<double>(o.sampleRate) / factor;
    if (o.dtmf) dtmf.emplace(o, rate, factor, line);
    if (o.fsk) fsk.emplace(o, rate, factor, line);
  }
};

TLineDecoder::TLineDecoder(unsigned line, const TDecoderOptions& options)
    : s_(std::make_unique<TState>(line, options)) {}
TLineDecoder::~TLineDecoder() = default;
TLineDecoder::TLineDecoder(TLineDecoder&&) noexcept = default;
TLineDecoder& TLineDecoder::operator=(TLineDecoder&&) noexcept = default;

void TLineDecoder::Feed(const int16_t* samples, size_t count, std::vector<TLineEvent>& out) {
  TState& s = *s_;
  s.samples += count;
  // A faster stream averaged down to the receivers' rate: the average over
  // `factor` samples passes the band within 1 dB at 75 kHz and holds off
  // what would fold onto it. A block at a time, the filter's state in
  // registers, then each receiver over the block.
  const double scale = 1.0 / s.factor;
  double block[TState::kBlock];
  for (size_t k = 0; k < count;) {
    THighPass highPass = s.highPass;
    double sum = s.sum;
    unsigned summed = s.summed;
    size_t m = 0;
    while (m < TState::kBlock && k < count) {
      // Whole numbers add up exactly, in any order and in an int.
      const size_t take = std::min<size_t>(s.factor - summed, count - k);
      int64_t part = 0;
      for (size_t j = 0; j < take; ++j) part += samples[k + j];
      k += take;
      sum += static_cast<double>(part);
      summed += static_cast<unsigned>(take);
      if (summed < s.factor) continue;
      block[m++] = highPass.Run(sum * scale);
      sum = 0;
      summed = 0;
    }
    s.highPass = highPass;
    s.sum = sum;
    s.summed = summed;
    s.Receive(block, m, out);
  }
}

void TLineDecoder::TState::Receive(const double* x, size_t count, std::vector<TLineEvent>& out) {
  if (!dtmf || !fsk) {
    if (dtmf) dtmf->Run(x, count, out);
    if (fsk) fsk->Run(x, count, out);
    return;
  }
  // Each receiver's events with the sample that ended them, merged in the
  // order one sample at a time through both would give (DTMF first).
  dtmfEvents.clear();
  dtmfAt.clear();
  dtmf->Run(x, count, dtmfEvents, &dtmfAt);
  fskEvents.clear();
  fskAt.clear();
  fsk->Run(x, count, fskEvents, &fskAt);
  size_t d = 0, f = 0;
  while (d < dtmfEvents.size() || f < fskEvents.size()) {
    if (f == fskEvents.size() || (d < dtmfEvents.size() && dtmfAt[d] <= fskAt[f]))
      out.push_back(std::move(dtmfEvents[d++]));
    else out.push_back(std::move(fskEvents[f++]));
  }
}

void TLineDecoder::Finish(std::vector<TLineEvent>& out) {
  if (s_->dtmf) s_->dtmf->Finish(out);
  if (s_->fsk) s_->fsk->Finish(out);
}

uint64_t TLineDecoder::Samples() const { return s_->samples; }
const TDecoderOptions& TLineDecoder::Options() const { return s_->options; }

// ---- The file's lines -----------------------------------------------------------

TDebugDecoder::TDebugDecoder(uint32_t sampleRate, TWorkPool* pool) : pool_(pool) {
  options_.sampleRate = sampleRate;
}
TDebugDecoder::TDebugDecoder(const TDecoderOptions& options, TWorkPool* pool)
    : options_(options), pool_(pool) {}
TDebugDecoder::~TDebugDecoder() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void TDebugDecoder::Header(const TDebugFileHeader& header) {
  Settle();
  gathered_.clear();
  header_ = header;
  interleaved_ = (header.optionFlags & kOptionInterleave) && header.lineCount > 1;
  lines_.clear();
  const unsigned count = interleaved_ ? header.lineCount : 1;
  for (unsigned k = 0; k < count; ++k)
    lines_.emplace_back(interleaved_ ? k : header.line, options_);
  fresh_.assign(count, {});
  scratch_.assign(count, {});
}

namespace {
// A batch of data decoded at once: 2 of them (about 3 ms of inflating) in
// memory at most, and the pool woken a few hundred times a second.
constexpr size_t kBatchBytes = size_t{1} << 20;
}  // namespace

void TDebugDecoder::Data(const uint8_t* bytes, size_t size) {
  if (lines_.empty() || finished_) return;
  if (pool_) {
    gathered_.insert(gathered_.end(), bytes, bytes + size);
    if (gathered_.size() >= kBatchBytes) Hand();
    return;
  }
  size_t at = 0;
  if (!carry_.empty()) {
    const size_t take = std::min(size, 8 - carry_.size());
    carry_.insert(carry_.end(), bytes, bytes + take);
    at = take;
    if (carry_.size() < 8) return;
    Lines(carry_.data(), 1);
    carry_.clear();
    Publish();
  }
  const size_t groups = (size - at) / 8;
  Lines(bytes + at, groups);
  carry_.assign(bytes + at + groups * 8, bytes + size);
  Publish();
}

void TDebugDecoder::Publish() {
  // Nothing written when nothing is new: readers of a settled decoder may
  // then read it side by side.
  if (groups_ == decoded_ && stagedEvents_.empty() && stagedNotes_.empty()) return;
  events_.insert(events_.end(), std::make_move_iterator(stagedEvents_.begin()),
                 std::make_move_iterator(stagedEvents_.end()));
  stagedEvents_.clear();
  notes_.insert(notes_.end(), std::make_move_iterator(stagedNotes_.begin()),
                std::make_move_iterator(stagedNotes_.end()));
  stagedNotes_.clear();
  groups_ = decoded_;
}

void TDebugDecoder::Lines(const uint8_t* bytes, size_t groups) {
  if (groups == 0) return;
  const uint64_t base = decoded_;
  const uint64_t wordBase = base * 4;
  text_.Decode(bytes, static_cast<int32_t>(groups * 8), [&](std::string&& text, int32_t end) {
    stagedNotes_.push_back({wordBase + static_cast<uint64_t>(end) / 2, std::move(text)});
  });
  const size_t count = lines_.size();
  auto one = [&](size_t k) {
    std::vector<int16_t>& s = scratch_[k];
    // The first of this piece's groups that belongs to line k.
    const size_t first = count == 1 ? 0 : static_cast<size_t>((k + count - base % count) % count);
    s.resize(first < groups ? 4 * ((groups - first + count - 1) / count) : 0);
    int16_t* to = s.data();
    for (size_t g = first; g < groups; g += count) {
      const uint8_t* p = bytes + 8 * g;
      for (size_t w = 0; w < 4; ++w) *to++ = static_cast<int16_t>(SignedSample(WordAt(p, w)));
    }
    lines_[k].Feed(s.data(), s.size(), fresh_[k]);
  };
  if (pool_ && count > 1) pool_->Run(count, one);
  else
    for (size_t k = 0; k < count; ++k) one(k);
  decoded_ += groups;
  for (auto& f : fresh_) {
    stagedEvents_.insert(stagedEvents_.end(), std::make_move_iterator(f.begin()),
                         std::make_move_iterator(f.end()));
    f.clear();
  }
}

void TDebugDecoder::WaitIdle() const {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !busy_; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, {}));
}

void TDebugDecoder::Hand() {
  WaitIdle();
  Publish();
  const size_t whole = gathered_.size() / 8 * 8;
  if (!whole) return;
  std::swap(batch_, gathered_);
  gathered_.assign(batch_.begin() + static_cast<std::ptrdiff_t>(whole), batch_.end());
  batch_.resize(whole);
  if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
  {
    std::lock_guard lock(mutex_);
    busy_ = true;
  }
  wake_.notify_one();
}

void TDebugDecoder::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return busy_ || stop_; });
    if (!busy_) return;
    lock.unlock();
    std::exception_ptr failure;
    try {
      Lines(batch_.data(), batch_.size() / 8);
    } catch (...) {  // handed to the caller's thread, which rethrows it
      failure = std::current_exception();
    }
    lock.lock();
    failure_ = failure;
    busy_ = false;
    idle_.notify_all();
  }
}

void TDebugDecoder::Settle() const {
  if (!pool_) return;
  WaitIdle();
  // Logically const: the results were fixed by the bytes given; only when
  // they are worked out changes.
  auto& self = const_cast<TDebugDecoder&>(*this);
  self.Publish();
  const size_t whole = gathered_.size() / 8 * 8;
  if (!whole) return;
  self.Lines(gathered_.data(), whole / 8);
  self.Publish();
  self.gathered_.erase(self.gathered_.begin(),
                       self.gathered_.begin() + static_cast<std::ptrdiff_t>(whole));
}

void TDebugDecoder::Finish() {
  if (finished_) return;
  Settle();
  finished_ = true;
  for (size_t k = 0; k < lines_.size(); ++k) lines_[k].Finish(fresh_[k]);
  for (auto& f : fresh_) {
    events_.insert(events_.end(), std::make_move_iterator(f.begin()),
                   std::make_move_iterator(f.end()));
    f.clear();
  }
}

std::vector<TLineEvent> TDebugDecoder::TakeNew() {
  Settle();
  std::vector<TLineEvent> fresh(events_.begin() + static_cast<std::ptrdiff_t>(taken_),
                                events_.end());
  taken_ = events_.size();
  return fresh;
}

uint64_t LineSampleAtWord(uint64_t word, const TDebugFileHeader& header, unsigned line) {
  const uint64_t groups = word / 4;
  const bool interleaved = (header.optionFlags & kOptionInterleave) && header.lineCount > 1;
  if (!interleaved) return groups * 4;
  const uint64_t n = header.lineCount;
  // Groups before `groups` that line `line` has: those at line, line + n, ...
  return (groups + n - 1 - std::min<uint64_t>(line, n - 1)) / n * 4;
}

namespace {
void SortEvents(std::vector<TLineEvent>& events) {
  std::stable_sort(events.begin(), events.end(), [](const TLineEvent& a, const TLineEvent& b) {
    return a.line != b.line ? a.line < b.line : a.first < b.first;
  });
}
}  // namespace

TFileDecode DecodeDebugFile(const std::string& path, const TDecoderOptions& options,
                            TWorkPool* pool) {
  TDebugDecoder decoder(options, pool);
  TFileDecode d;
  d.read = ReadDebugFile(path, decoder);
  decoder.Finish();
  d.header = decoder.FileHeader();
  d.events = decoder.Events();
  SortEvents(d.events);
  d.notes = decoder.Notes();
  return d;
}

}  // namespace qir
