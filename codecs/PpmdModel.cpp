/*
 * Decodes a byte stream with an adaptive context model driven by a carry-less range decoder;
 * contexts and their symbol states are little-endian records in a heap, linked by 32-bit offsets
 * from base_. Start must come first to size the heap and set the order. Begin then primes the
 * coder and builds the initial model, and DecodeSome alternates DecodeSymbol and Update for each
 * byte. DecodeSymbol codes in codingContext_ and, on an escape, drops down the suffix chain with
 * the symbols already tried masked. Update moves to the hit state's successor or lets LearnSymbol
 * and BuildSuccessors extend the model, which is rebuilt if that fails.
 */
#include "codecs/PpmdModel.h"

#include <array>
#include <cstring>

namespace vl::ppmd {
namespace {

// Normalise needs no byte while the top bytes of Low and Low + Range differ (kTop) and Range is at
// least kBottom; a state is six bytes (symbol, frequency, successor), and a frequency above
// kMaxFreq triggers Rescale.
constexpr std::uint32_t kStateSize = 6;
constexpr std::uint32_t kMaxFreq = 124;
constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kBottom = 1u << 15;
// Scale of the probabilities of one-state contexts; DecodeBinary shifts Range right by 14 to match
// it.
constexpr std::uint32_t kBinTotal = 1u << 14;

constexpr std::uint16_t kBinInitTable[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                             0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                             0x68F6, 0x549B, 0x6BCA, 0x3AB0};
constexpr std::uint8_t kEscapeFromProb[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Column of BinaryProbs by the state count of the suffix (indexed by count - 1).
constexpr std::array<std::uint8_t, 256> kBinColumn = [] {
  std::array<std::uint8_t, 256> t{};
  // Counts 1..6 map to even columns 0..10, counts 7..50 to 12 and larger counts to 14;
  // DecodeBinary adds lastHit_ (0 or 1), so the column stays within the 16 of binaryProbs_.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i < 6 ? 2 * i : i < 50 ? 12 : 14);
  return t;
}();

// Row of EscapeContexts by the number of unmasked states (indexed by that number - 1).
constexpr std::array<std::uint8_t, 256> kEscapeRow = [] {
  std::array<std::uint8_t, 256> t{};
  // Rows are exact for 1..4 unmasked states, then buckets widen to two, four and eight states,
  // e.g. 20 states gives i = 19 and row 8 + (7 >> 2) = 9; the assert pins the last row at 42, the
  // highest of the 43 rows of escapeContexts_.
  for (int i = 0; i < 256; ++i) {
    int r;
    if (i < 4) {
      r = i;
    } else if (i < 12) {
      r = 4 + ((i - 4) >> 1);
    } else if (i < 44) {
      r = 8 + ((i - 12) >> 2);
    } else {
      r = 16 + ((i - 44) >> 3);
    }
    t[i] = static_cast<std::uint8_t>(r);
  }
  return t;
}();
static_assert(kEscapeRow[255] == 42);

// Exchanges two whole state records, so symbol, frequency and successor move together.
inline void SwapStates(std::uint8_t* a, std::uint8_t* b) {
  std::uint8_t t[kStateSize];
  std::memcpy(t, a, kStateSize);
  std::memcpy(a, b, kStateSize);
  std::memcpy(b, t, kStateSize);
}

}  // namespace

// base_ is read only after the heap exists, since every Ptr and Ref is relative to it.
bool PpmdDecoder::Start(int order, std::uint32_t megaBytes) {
  if (order < kMinOrder || order > kMaxOrder) return false;
  if (!heap_.StartHeap(megaBytes)) return false;
  base_ = heap_.Base();
  modelOrder_ = order;
  return true;
}

bool PpmdDecoder::Normalise(RangeCoder& rc) {
  if ((rc.Low ^ (rc.Low + rc.Range)) >= kTop && rc.Range >= kBottom) [[likely]]
    return true;
  // A zero range never comes from a consistent model; it would stall the decoder.
  if (rc.Range == 0) return false;
  for (;;) {
    if ((rc.Low ^ (rc.Low + rc.Range)) >= kTop) {
      if (rc.Range >= kBottom) return true;
      // Top bytes differ but Range is too small, so Range is cut until Low + Range reaches the
      // next multiple of kBottom, e.g. Low ending in 0x7000 gives Range 0x1000; shifting can then
      // go on without a carry.
      rc.Range = (0u - rc.Low) & (kBottom - 1);
    }
    // Shifts one input byte into Code and scales Low and Range with it; the loop repeats until
    // both conditions hold.
    rc.Code = (rc.Code << 8) | NextByte(rc);
    rc.Range <<= 8;
    rc.Low <<= 8;
  }
}

void PpmdDecoder::RestartModel() {
  heap_.ResetHeap();

  // The root context holds each of the 256 symbols once with frequency 1, and its FreqSum of 257
  // leaves one unit for the escape; suffix 0 marks it as the bottom of every suffix chain.
  std::uint8_t* root = Ptr(heap_.AllocContextUnit());
  Store16LE(root, 256);
  Store16LE(root + 2, 257);
  Store32LE(root + 8, 0);
  // 128 units for 256 states, as two states share a unit throughout (Rescale frees (m + 1) >> 1
  // units for m states).
  const std::uint32_t states = heap_.AllocBlock(128);
  Store32LE(root + 4, states);
  std::uint8_t* s = Ptr(states);
  for (std::uint32_t i = 0; i < 256; ++i, s += kStateSize) {
    s[0] = static_cast<std::uint8_t>(i);
    s[1] = 1;
    Store32LE(s + 2, 0);
  }
  lastHit_ = 0;
  textTail_ = root;

  // The text starts as if ModelOrder zero bytes came before it.
  orderDrop_ = 1;
  // Builds a chain of one-state contexts for a run of symbol 0, each hung off the previous level's
  // state for 0 and with that level as its suffix; the last one gets no state.
  std::uint8_t* p = Ptr(states);
  std::uint8_t* previous = root;
  for (int k = 1; k <= modelOrder_; ++k) {
    const std::uint32_t c = heap_.AllocContextUnit();
    std::uint8_t* cp = Ptr(c);
    Store32LE(p + 2, c);
    Store16LE(cp, 1);
    Store32LE(cp + 8, Ref(previous));
    textTail_ = cp;
    if (k < modelOrder_) {
      p = OnlyState(cp);
      p[0] = 0;
      p[1] = 1;
    }
    previous = cp;
  }
  Store16LE(textTail_, 0);  // the top order context is still pending
  // Coding starts one order below the pending context, and orderDrop_ 1 records that gap.
  codingContext_ = topContext_ = Ptr(Suffix(textTail_));

  for (int r = 0; r < 128; ++r) {
    for (int k = 0; k < 16; ++k) {
      // Row r is the single state's frequency minus one, and the column comes from kBinColumn plus
      // lastHit_; higher rows start closer to kBinTotal, so a more frequent single state starts
      // with a higher hit probability.
      binaryProbs_[r][k] = static_cast<std::uint16_t>(kBinTotal - kBinInitTable[k] / (r + 2));
    }
  }
  for (int r = 0; r < 43; ++r) {
    for (auto& e : escapeContexts_[r]) {
      // Each escape context starts with Sum >> Shift = 4r + 10, e.g. row 0 has Sum 80 and an
      // estimate of 10.
      e.Sum = static_cast<std::uint16_t>((4 * r + 10) * 8);
      e.Shift = 3;
      e.Count = 3;
    }
  }
  // Shift 7 keeps DecodeMasked from ever adapting this context, which serves only full 256-state
  // contexts with a fixed escape scale of 1.
  fixedEscapeContext_.Shift = 7;
  // A symbol is masked while its entry equals maskStamp_, so stamp 1 over a zeroed table leaves
  // every symbol unmasked, and raising the stamp later unmasks all of them at once.
  std::memset(symbolMask_, 0, sizeof symbolMask_);
  maskStamp_ = 1;
}

void PpmdDecoder::DecodeBinary(std::uint8_t* c, RangeCoder& rc) {
  std::uint8_t* s = OnlyState(c);
  const std::uint32_t suffixCount = StateCount(Ptr(Suffix(c)));
  // Both indices are in range in a consistent model; the masks only keep a damaged one
  // inside the table.
  std::uint16_t& prob =
      binaryProbs_[(s[1] - 1u) & 127][lastHit_ + kBinColumn[(suffixCount - 1) & 255]];
  const std::uint32_t b = prob;
  // Range is split in 14-bit units: the state takes b of the kBinTotal units and the escape takes
  // the rest.
  rc.Range >>= 14;
  // count < b, with count = (Code - Low) / Range, without the division.
  if (rc.Code - rc.Low < std::uint64_t{b} * rc.Range) {
    hitState_ = s;
    if (s[1] < 128) ++s[1];
    rc.Range *= b;
    // A hit raises b by 128 minus a decay of about b / 128, e.g. 8192 + 128 - 64 = 8256, and
    // lastHit_ 1 moves the next lookup one column right.
    prob = static_cast<std::uint16_t>(b + 128 - ((b + 32) >> 7));
    lastHit_ = 1;
  } else {
    rc.Low += rc.Range * b;
    rc.Range *= kBinTotal - b;
    // An escape lowers b by the same decay, e.g. 8192 to 8128. Bits 10-13 of the result (here 7)
    // pick newEscape_, which LearnSymbol uses when it turns a one-state context into two states.
    const std::uint32_t nb = b - ((b + 32) >> 7);
    prob = static_cast<std::uint16_t>(nb);
    newEscape_ = kEscapeFromProb[(nb >> 10) & 15];
    maskedCount_ = 1;
    // The single state's symbol is masked, so the lower contexts skip it.
    symbolMask_[s[0]] = maskStamp_;
    lastHit_ = 0;
    hitState_ = nullptr;
  }
}

bool PpmdDecoder::DecodeFirst(std::uint8_t* c, RangeCoder& rc) {
  std::uint8_t* p = Ptr(States(c));
  const std::uint32_t scale = FreqSum(c);
  if (scale == 0) return false;
  // Range becomes the size of one frequency unit; a zero sum or a zero unit cannot be decoded on.
  rc.Range /= scale;
  if (rc.Range == 0) return false;
  // Each test hi > count, with count = (Code - Low) / Range, is made without the division.
  const std::uint32_t offset = rc.Code - rc.Low;
  std::uint32_t hi = p[1];
  if (offset < std::uint64_t{hi} * rc.Range) {
    rc.Range *= hi;
    // lastHit_ is 1 only when the first state holds more than half the scale, e.g. frequency 60 of
    // scale 100.
    lastHit_ = 2 * hi > scale ? 1 : 0;
    // Each hit adds 4 to the state's frequency and to FreqSum, so FreqSum stays the states' total
    // plus the escape's share.
    p[1] = static_cast<std::uint8_t>(hi + 4);
    hitState_ = p;
    Store16LE(c + 2, scale + 4);
    if (p[1] > kMaxFreq) Rescale(c);
    return true;
  }
  lastHit_ = 0;
  const std::uint32_t n = StateCount(c);
  // Later states are tried by running total; the first with hi above the offset's count is decoded
  // with the sub-range [hi - freq, hi).
  for (std::uint32_t i = 1; i < n; ++i) {
    p += kStateSize;
    hi += p[1];
    if (offset < std::uint64_t{hi} * rc.Range) {
      __builtin_prefetch(Ptr(Successor(p)));
      rc.Low += rc.Range * (hi - p[1]);
      rc.Range *= p[1];
      hitState_ = p;
      p[1] = static_cast<std::uint8_t>(p[1] + 4);
      Store16LE(c + 2, scale + 4);
      // A state that now outweighs its predecessor moves one place forward, which keeps the array
      // roughly in falling frequency; hitState_ follows it.
      if (p[1] > p[1 - static_cast<int>(kStateSize)]) {
        SwapStates(p, p - kStateSize);
        hitState_ = p - kStateSize;
        if (hitState_[1] > kMaxFreq) Rescale(c);
      }
      return true;
    }
  }
  // No state was hit: the escape takes the scale above hi, and every symbol of this context is
  // masked for the lower ones.
  rc.Low += rc.Range * hi;
  rc.Range *= scale - hi;
  maskedCount_ = n;
  p = Ptr(States(c));
  for (std::uint32_t i = 0; i < n; ++i, p += kStateSize) symbolMask_[p[0]] = maskStamp_;
  hitState_ = nullptr;
  return true;
}

std::uint32_t PpmdDecoder::DecodeMasked(std::uint8_t* c, std::uint32_t range,
                                        std::uint32_t offset) {
  const std::uint32_t n = StateCount(c);
  // d is the number of still unmasked states; maskedCount_ comes from the contexts escaped from.
  const std::int32_t d = static_cast<std::int32_t>(n) - static_cast<std::int32_t>(maskedCount_);
  // A consistent model always leaves 1..255 unmasked states here.
  if (d <= 0 || n > 256) return 0;

  EscapeContext* e;
  std::uint32_t scale;
  if (n != 256) {
    const auto suffixCount = static_cast<std::int32_t>(StateCount(Ptr(Suffix(c))));
    // The escape context is picked by d's bucket row and three bits: d below the suffix's surplus
    // of states, FreqSum under 11 per state, and more masked than unmasked states.
    const int column = (d < suffixCount - static_cast<std::int32_t>(n) ? 1 : 0) +
                       (FreqSum(c) < 11 * n ? 2 : 0) +
                       (static_cast<std::int32_t>(maskedCount_) > d ? 4 : 0);
    e = &escapeContexts_[kEscapeRow[d - 1]][column];
    // The escape scale is Sum >> Shift, and that much is taken off Sum, e.g. Sum 80 and Shift 3
    // give 10 and leave 70; the scale is kept within 10 bits and is at least 1.
    std::uint32_t r = e->Sum >> e->Shift;
    e->Sum = static_cast<std::uint16_t>(e->Sum - r);
    r &= 0x3FF;
    scale = r != 0 ? r : 1;
  } else {
    e = &fixedEscapeContext_;
    scale = 1;
  }

  std::uint8_t* unmasked[256];
  std::uint32_t k = 0;
  std::uint32_t hi = 0;
  std::uint8_t* p = Ptr(States(c));
  // One pass gathers the unmasked states and their frequency total hi; the escape lies above hi in
  // the scale.
  for (std::uint32_t i = 0; i < n; ++i, p += kStateSize) {
    if (symbolMask_[p[0]] != maskStamp_) {
      unmasked[k++] = p;
      hi += p[1];
    }
  }
  scale += hi;
  range /= scale;
  if (range == 0) return 0;
  // count is the offset in scale units: below hi it falls inside an unmasked state, otherwise
  // inside the escape.
  const std::uint32_t count = offset / range;

  if (count < hi) {
    std::uint32_t sum = 0;
    std::uint32_t i = 0;
    for (;; ++i) {
      p = unmasked[i];
      sum += p[1];
      if (sum > count) break;
    }
    highCount_ = sum;
    lowCount_ = sum - p[1];
    // After 3 << Shift hits the context doubles Sum and raises Shift, so its estimate keeps its
    // size but adapts more slowly, up to Shift 7.
    if (e->Shift < 7 && --e->Count == 0) {
      e->Sum = static_cast<std::uint16_t>(e->Sum * 2);
      e->Count = static_cast<std::uint8_t>(3 << e->Shift);
      ++e->Shift;
    }
    hitState_ = p;
    p[1] = static_cast<std::uint8_t>(p[1] + 4);
    Store16LE(c + 2, FreqSum(c) + 4);
    if (p[1] > kMaxFreq) Rescale(c);
    // A decoded symbol ends masking for it; a new stamp unmasks every symbol at once.
    ++maskStamp_;
  } else {
    lowCount_ = hi;
    highCount_ = scale;
    // On an escape the remaining states are masked too, and the escape context gains the whole
    // scale, so later escapes here are estimated larger.
    for (std::uint32_t i = 0; i < k; ++i) symbolMask_[unmasked[i][0]] = maskStamp_;
    e->Sum = static_cast<std::uint16_t>(e->Sum + scale);
    maskedCount_ = n;
    hitState_ = nullptr;
  }
  return range;
}

void PpmdDecoder::Rescale(std::uint8_t* c) {
  const std::uint32_t m = StateCount(c);
  std::uint8_t* const first = Ptr(States(c));
  // The hit state is swapped forward to the front before all frequencies are halved.
  for (std::uint8_t* p = hitState_; p != first; p -= kStateSize) SwapStates(p, p - kStateSize);

  first[1] = static_cast<std::uint8_t>(first[1] + 4);
  std::uint32_t freqSum = (FreqSum(c) + 4) & 0xFFFF;
  // esc starts as FreqSum minus the first frequency, and each other frequency is subtracted before
  // halving, which leaves the escape's share.
  std::uint32_t esc = freqSum - first[1];
  // Halving rounds up while orderDrop_ is nonzero and down otherwise, e.g. 7 becomes 4 or 3.
  const std::uint32_t add = orderDrop_ != 0 ? 1 : 0;
  first[1] = static_cast<std::uint8_t>((first[1] + add) >> 1);
  freqSum = first[1];
  for (std::uint32_t i = 1; i < m; ++i) {
    std::uint8_t* p = first + i * kStateSize;
    esc -= p[1];
    p[1] = static_cast<std::uint8_t>((p[1] + add) >> 1);
    freqSum += p[1];
    // Insertion step: a halved state larger than its predecessor shifts forward past every smaller
    // one.
    if (p[1] > p[1 - static_cast<int>(kStateSize)]) {
      std::uint8_t moved[kStateSize];
      std::memcpy(moved, p, kStateSize);
      std::uint8_t* q = p;
      do {
        std::memcpy(q, q - kStateSize, kStateSize);
        q -= kStateSize;
      } while (q != first && moved[1] > q[1 - static_cast<int>(kStateSize)]);
      std::memcpy(q, moved, kStateSize);
    }
  }

  std::uint32_t count = m;
  // States halved to zero sit at the end of the sorted array and are dropped into esc. The first
  // state keeps at least 2, since 4 was added before halving, so count is at least 1.
  if (first[(m - 1) * kStateSize + 1] == 0) {
    std::uint32_t zeros = 0;
    do {
      ++zeros;
    } while (zeros < m && first[(m - 1 - zeros) * kStateSize + 1] == 0);
    count = m - zeros;
    esc += zeros;
    Store16LE(c, count);
    // With one state left the context becomes a one-state context: the frequency is halved once
    // for each halving of esc down to 1, and the array is freed.
    if (count == 1) {
      // Copied before the array is freed: the free list link overwrites its first bytes.
      std::uint8_t s[kStateSize];
      std::memcpy(s, first, kStateSize);
      do {
        s[1] = static_cast<std::uint8_t>(s[1] - (s[1] >> 1));
        esc >>= 1;
      } while (esc > 1);
      heap_.FreeBlock(Ref(first), (m + 1) >> 1);
      std::memcpy(OnlyState(c), s, kStateSize);
      hitState_ = OnlyState(c);
      return;
    }
  }
  // The escape share is halved, rounding up, and added back into FreqSum.
  esc -= esc >> 1;
  Store16LE(c + 2, freqSum + esc);
  // Unit counts differ only when the count crosses a pair, e.g. 5 to 4 states goes from 3 units to
  // 2, while 4 to 3 keeps 2.
  if (((m + 1) >> 1) != ((count + 1) >> 1)) {
    Store32LE(c + 4, heap_.ShrinkBlock(Ref(first), (m + 1) >> 1, (count + 1) >> 1));
  }
  hitState_ = Ptr(States(c));
}

std::uint8_t* PpmdDecoder::FindState(std::uint8_t* c, std::uint8_t symbol) {
  const std::uint32_t n = StateCount(c);
  // A one-state context returns its state without checking the symbol.
  if (n == 1) return OnlyState(c);
  std::uint8_t* p = Ptr(States(c));
  for (std::uint32_t i = 0; i < n; ++i, p += kStateSize) {
    if (p[0] == symbol) return p;
  }
  return nullptr;  // only in a damaged model
}

bool PpmdDecoder::BuildSuccessors(int skip, std::uint8_t* p1) {
  std::uint8_t* pc = codingContext_;
  const std::uint32_t up = Successor(hitState_);
  const std::uint8_t symbol = hitState_[0];
  // Walks down the suffix chain collecting states for the hit symbol whose successor is still up,
  // the pending text record, until one has a real context; new one-state contexts are then created
  // from the last collected state back to the first, each the suffix of the next.
  std::uint8_t* list[kMaxOrder + 2];
  int listLen = 0;

  bool walk = true;
  // skip 0 also gives hitState_ itself a new context and stops at the root; skip 2 starts one
  // level lower; p1, when given, is the state already found one level down and spares a search.
  if (skip == 0) {
    list[listLen++] = hitState_;
    if (Suffix(pc) == 0) walk = false;
  } else if (skip == 2) {
    pc = Ptr(Suffix(pc));
  }
  if (walk) {
    std::uint8_t* p = nullptr;
    if (p1 != nullptr) {
      p = p1;
      pc = Ptr(Suffix(pc));
    }
    for (;;) {
      if (p == nullptr) {
        pc = Ptr(Suffix(pc));
        p = FindState(pc, symbol);
        if (p == nullptr) return false;
      }
      if (Successor(p) != up) {
        pc = Ptr(Successor(p));
        break;
      }
      // The list holds at most kMaxOrder + 2 states, and a longer walk returns false.
      if (listLen == kMaxOrder + 2) return false;
      list[listLen++] = p;
      if (Suffix(pc) == 0) break;
      p = nullptr;
    }
  }

  // The pending symbol's frequency, estimated from the context below the new ones.
  std::uint8_t* upc = Ptr(up);
  if (StateCount(pc) == 1) {
    upc[3] = OnlyState(pc)[1];
  } else {
    const std::uint8_t* q = FindState(pc, upc[2]);
    if (q == nullptr) return false;
    const std::uint32_t cf = q[1] - 1u;
    const std::uint32_t s0 = FreqSum(pc) - StateCount(pc) - cf;
    std::uint32_t freq;
    // s0 counts the escape, so it is at least 1 in a consistent model.
    if (s0 == 0) return false;
    // cf is the symbol's frequency above 1 and s0 the rest of FreqSum above one per state; e.g. cf
    // 9 and s0 4 give 1 + 29 / 8 = 4, and when s0 is at least 2cf the result is 1, or 2 if s0 <
    // 5cf.
    if (s0 < 2 * cf) {
      freq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    } else {
      freq = 1 + (s0 < 5 * cf ? 1 : 0);
    }
    upc[3] = static_cast<std::uint8_t>(freq);
  }

  while (listLen > 0) {
    const std::uint32_t c = heap_.AllocContextUnit();
    if (c == 0) return false;
    std::uint8_t* cp = Ptr(c);
    // Each new context hangs off its listed state's successor field, copies the pending state with
    // its estimated frequency, and has the previous context as its suffix.
    Store32LE(list[--listLen] + 2, c);
    Store16LE(cp, 1);
    Store32LE(cp + 8, Ref(pc));
    std::memcpy(OnlyState(cp), upc + 2, kStateSize);
    pc = cp;
  }
  if (orderDrop_ == 0) {
    // The pending context becomes a one-state context in place.
    Store16LE(upc, 1);
    Store32LE(upc + 8, Ref(pc));
  }
  return true;
}

bool PpmdDecoder::LearnSymbol() {
  const std::uint8_t fSymbol = hitState_[0];
  const std::uint32_t fFreq = hitState_[1];
  const std::uint32_t fSuccessor = Successor(hitState_);
  std::uint8_t* const cc = codingContext_;

  std::uint8_t* p = nullptr;
  int skip = 0;
  // Only a symbol with frequency under 31 is reinforced one order lower: +1 up to 32 in a
  // one-state context, otherwise +2 below 108, moving ahead of a predecessor it equals or exceeds.
  if (fFreq < 31 && Suffix(cc) != 0) {
    std::uint8_t* pc = Ptr(Suffix(cc));
    if (StateCount(pc) == 1) {
      p = OnlyState(pc);
      if (p[1] < 32) ++p[1];
    } else {
      p = Ptr(States(pc));
      if (p[0] != fSymbol) {
        const std::uint32_t n = StateCount(pc);
        std::uint32_t i = 1;
        for (p += kStateSize; i < n && p[0] != fSymbol; ++i) p += kStateSize;
        if (i == n) return false;  // only in a damaged model
        if (p[1] >= p[1 - static_cast<int>(kStateSize)]) {
          SwapStates(p, p - kStateSize);
          p -= kStateSize;
        }
      }
      if (p[1] < 108) {
        p[1] = static_cast<std::uint8_t>(p[1] + 2);
        Store16LE(pc + 2, FreqSum(pc) + 2);
      }
    }
  }

  if (orderDrop_ == 0) {
    if (!BuildSuccessors(2, nullptr)) return false;
    // BuildSuccessors turns the pending record fSuccessor into a context in place, so coding moves
    // straight into it.
    codingContext_ = topContext_ = Ptr(fSuccessor);
    return true;
  }

  std::uint32_t succ;
  // When orderDrop_ reaches 0 the hit state's successor becomes the text pointer; otherwise a
  // fresh pending record with state count 0 will hold the next symbol.
  if (--orderDrop_ == 0) {
    succ = fSuccessor;
    skip = 1;
  } else {
    succ = heap_.AllocContextUnit();
    if (succ == 0) return false;
    Store16LE(Ptr(succ), 0);
  }
  if (StateCount(textTail_) == 0) {
    // A pending record keeps the symbol and the next text pointer where a one-state context keeps
    // its state, so BuildSuccessors can read them as a state.
    textTail_[2] = fSymbol;
    Store32LE(textTail_ + 4, succ);
  }

  const std::uint32_t ns = StateCount(cc);
  // s0 is the decoding context's FreqSum above one per state, less the symbol's own frequency
  // above 1.
  const std::uint32_t s0 = FreqSum(cc) - ns - (fFreq - 1);
  for (std::uint8_t* pc = topContext_; pc != cc; pc = Ptr(Suffix(pc))) {
    const std::uint32_t n = StateCount(pc);
    std::uint8_t* states;
    if (n != 1) {
      std::uint32_t ref = States(pc);
      // An even count means the last unit is full, so the array grows by one unit for the new
      // state.
      if ((n & 1) == 0) {
        ref = heap_.ExpandBlock(ref, n >> 1);
        if (ref == 0) return false;
        Store32LE(pc + 4, ref);
      }
      states = Ptr(ref);
      const std::uint32_t fs = FreqSum(pc);
      // Contexts with few states against ns get a larger FreqSum: +1 when 2n < ns, and 2 more when
      // 4n <= ns and the sum is at most 8 per state.
      Store16LE(pc + 2, fs + (2 * n < ns ? 1 : 0) + ((4 * n <= ns && fs <= 8 * n) ? 2 : 0));
    } else {
      const std::uint32_t q = heap_.AllocBlock(1);
      if (q == 0) return false;
      states = Ptr(q);
      std::memcpy(states, OnlyState(pc), kStateSize);
      Store32LE(pc + 4, q);
      // A one-state context gets a one-unit array with its state's frequency doubled (120 from 30
      // on) and a FreqSum of that, newEscape_, and 1 more when ns exceeds 3.
      states[1] = static_cast<std::uint8_t>(states[1] < 30 ? 2 * states[1] : 120);
      Store16LE(pc + 2, states[1] + newEscape_ + (ns > 3 ? 1 : 0));
    }
    const std::uint32_t fs = FreqSum(pc);
    // The new state's frequency follows 2 * fFreq * (FreqSum + 6) against s0 + FreqSum. Below six
    // times that it gets 1 to 3 and FreqSum gains 3, otherwise 4 to 7, which FreqSum gains too;
    // e.g. fFreq 1, FreqSum 10 and s0 5 give 32 against 15, so 2 and FreqSum 13.
    std::uint32_t cf = 2 * fFreq * (fs + 6);
    const std::uint32_t sf = s0 + fs;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      Store16LE(pc + 2, fs + 3);
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      Store16LE(pc + 2, fs + cf);
    }
    std::uint8_t* s = states + n * kStateSize;
    s[0] = fSymbol;
    s[1] = static_cast<std::uint8_t>(cf);
    Store32LE(s + 2, succ);
    Store16LE(pc, n + 1);
  }

  // With a successor, a pending one is built first and coding follows it; with none, the hit state
  // is pointed at the text and orderDrop_ grows.
  if (fSuccessor != 0) {
    if (StateCount(Ptr(fSuccessor)) == 0 && !BuildSuccessors(skip, p)) return false;
    codingContext_ = Ptr(Successor(hitState_));
  } else {
    Store32LE(hitState_ + 2, succ);
    ++orderDrop_;
  }
  topContext_ = codingContext_;
  textTail_ = Ptr(succ);
  return true;
}

PpmdDecoder::Piece PpmdDecoder::NextPiece(IBlockInput* more) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  // The first byte is returned on its own and In starts after it, so NextByte needs no second
  // check; a failed or empty piece ends the input.
  if (more != nullptr && more->Next(data, size) && size != 0) {
    return Piece{data + 1, data + size, more, data[0]};
  }
  // Past the last piece: an empty input that asks nowhere.
  return Piece{nullptr, nullptr, nullptr, 0xFFFFFFFFu};
}

bool PpmdDecoder::DecodeSymbol(RangeCoder& rc, std::uint8_t& symbol) {
  std::uint8_t* c = codingContext_;
  // Bytes 4-7 are the state array or, in a one-state context, the state's successor;
  // bytes 8-11 the suffix. Both are wanted soon; fetching them together hides one miss.
  __builtin_prefetch(Ptr(Load32LE(c + 4)));
  __builtin_prefetch(Ptr(Suffix(c)));
  // Either path leaves hitState_ null on an escape.
  if (StateCount(c) != 1) {
    if (!DecodeFirst(c, rc)) return false;
  } else {
    DecodeBinary(c, rc);
  }
  while (hitState_ == nullptr) {
    if (!Normalise(rc)) return false;
    const std::uint32_t masked = maskedCount_;
    // Suffixes whose state count equals the masked count are skipped without decoding, each
    // counted in orderDrop_; escaping past the root ends the stream.
    do {
      ++orderDrop_;
      const std::uint32_t suffix = Suffix(c);
      if (suffix == 0) return false;  // the end marker
      c = Ptr(suffix);
    } while (StateCount(c) == masked);
    codingContext_ = c;
    const std::uint32_t range = DecodeMasked(c, rc.Range, rc.Code - rc.Low);
    if (range == 0) return false;
    // DecodeMasked's per-unit range and sub-range give the new Low and Range.
    rc.Low += range * lowCount_;
    rc.Range = range * (highCount_ - lowCount_);
  }
  symbol = hitState_[0];
  return true;
}

void PpmdDecoder::Update() {
  const std::uint32_t successor = Successor(hitState_);
  // At full order with a real successor (state count nonzero) only the context moves; a missing or
  // pending successor needs learning.
  if (orderDrop_ == 0 && successor != 0 && StateCount(Ptr(successor)) != 0) {
    codingContext_ = topContext_ = Ptr(successor);
  } else {
    if (!LearnSymbol()) {
      // When learning fails, e.g. a heap allocation returns 0, the model starts over; stamp 0
      // forces the mask table to be cleared below, as a wrapped stamp does too.
      RestartModel();
      maskStamp_ = 0;
    }
    if (maskStamp_ == 0) {
      maskStamp_ = 1;
      std::memset(symbolMask_, 0, sizeof symbolMask_);
    }
  }
}

void PpmdDecoder::Begin(const std::uint8_t* in, std::size_t inLen, IBlockInput* more) {
  // Low 0 and Range all ones cover the whole 32-bit interval; four bytes fill Code, and
  // RestartModel relies on Start having set up the heap.
  RangeCoder rc{0, 0xFFFFFFFFu, 0, in, in + inLen, more};
  for (int i = 0; i < 4; ++i) rc.Code = (rc.Code << 8) | NextByte(rc);
  rc_ = rc;
  RestartModel();
  ended_ = false;
}

std::int32_t PpmdDecoder::DecodeSome(std::uint8_t* out, std::int32_t outLen) {
  if (ended_) return 0;
  if (outLen <= 0) return 0;  // no room: paused
  // Works on a local copy of the coder, stored back at the end. ended stays true unless the loop
  // stops for room, so after the end marker or a failure later calls return 0.
  RangeCoder rc = rc_;
  std::uint8_t* next = out;
  std::uint8_t* const end = out + outLen;
  bool ended = true;
  for (;;) {
    if (next == end) {  // paused for room: the stream may go on
      ended = false;
      break;
    }
    std::uint8_t symbol = 0;
    if (!DecodeSymbol(rc, symbol)) break;
    *next++ = symbol;
    Update();
    // Normalise follows Update so the next symbol starts with a full range.
    if (!Normalise(rc)) break;
  }
  rc_ = rc;
  ended_ = ended;
  return static_cast<std::int32_t>(next - out);
}

std::int32_t PpmdDecoder::Decode(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out,
                                 std::int32_t outLen) {
  // With no further input, bytes past inLen read as all ones.
  Begin(in, inLen, nullptr);
  return DecodeSome(out, outLen);
}

}  // namespace vl::ppmd
