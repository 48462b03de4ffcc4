// PPMd variant G model and range decoder. One object decodes one block; it owns the heap
// and every table, so independent blocks can be decoded at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/BlockInput.h"
#include "codecs/PpmdAlloc.h"

namespace vl::ppmd {

inline constexpr int kMinOrder = 2;
inline constexpr int kMaxOrder = 16;

class PpmdDecoder {
 public:
  PpmdDecoder() = default;
  PpmdDecoder(const PpmdDecoder&) = delete;
  PpmdDecoder& operator=(const PpmdDecoder&) = delete;

  // order 2..16, heap 1..256 MiB. False when the heap cannot be obtained.
  bool Start(int order, std::uint32_t megaBytes);
  // Decodes the range coder bytes (the block after its header) into out and returns the
  // number of bytes written, at most outLen.
  std::int32_t Decode(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out,
                      std::int32_t outLen);

  // Decoding in pieces: Begin takes the first range coder bytes and, when they run out,
  // asks more (when given) for the next; beyond the last piece every bit reads as one.
  // Each DecodeSome call then goes on where the last one stopped and writes at most outLen
  // bytes; Ended tells whether the stream has ended (its end marker, or data that cannot
  // be decoded on) rather than paused for room.
  void Begin(const std::uint8_t* in, std::size_t inLen, IBlockInput* more);
  std::int32_t DecodeSome(std::uint8_t* out, std::int32_t outLen);
  bool Ended() const { return ended_; }

 private:
  // Secondary escape estimation: an adaptive escape frequency.
  struct EscapeContext {
    std::uint16_t Sum;
    std::uint8_t Shift;
    std::uint8_t Count;
  };

  // Context record, one unit: StateCount, then FreqSum/States or OnlyState, then Suffix.
  static std::uint32_t StateCount(const std::uint8_t* c) { return Load16LE(c); }
  static std::uint32_t FreqSum(const std::uint8_t* c) { return Load16LE(c + 2); }
  static std::uint32_t States(const std::uint8_t* c) { return Load32LE(c + 4); }
  static std::uint32_t Suffix(const std::uint8_t* c) { return Load32LE(c + 8); }
  static std::uint8_t* OnlyState(std::uint8_t* c) { return c + 2; }
  // State record, 6 bytes: Symbol, Freq, Successor.
  static std::uint32_t Successor(const std::uint8_t* s) { return Load32LE(s + 2); }

  std::uint8_t* Ptr(std::uint32_t ref) const { return base_ + ref; }
  std::uint32_t Ref(const std::uint8_t* p) const { return static_cast<std::uint32_t>(p - base_); }

  // Range decoder registers. Decode keeps them in a local so that they stay in registers:
  // as members they would be reloaded after every byte the model writes into the heap.
  struct RangeCoder {
    std::uint32_t Low;
    std::uint32_t Range;
    std::uint32_t Code;
    const std::uint8_t* In;
    const std::uint8_t* End;
    IBlockInput* More;  // where the next piece comes from; nullptr: none
  };

  // The next piece of the input and where the one after it comes from; Byte is its first
  // byte, or all ones when there is none.
  struct Piece {
    const std::uint8_t* In;
    const std::uint8_t* End;
    IBlockInput* More;
    std::uint32_t Byte;
  };
  [[gnu::always_inline]] static inline std::uint32_t NextByte(RangeCoder& rc) {
    if (rc.In < rc.End) [[likely]]
      return *rc.In++;
    // Taken by value and handed back, so that the registers never need an address.
    const Piece next = NextPiece(rc.More);
    rc.In = next.In;
    rc.End = next.End;
    rc.More = next.More;
    return next.Byte;
  }
  [[gnu::noinline]] static Piece NextPiece(IBlockInput* more);
  // False when the range has run out, which only a damaged stream does.
  [[gnu::always_inline]] static inline bool Normalise(RangeCoder& rc);

  void RestartModel();
  // Each decodes one decision and removes its sub-range; false when the stream cannot be
  // decoded on.
  [[gnu::always_inline]] inline void DecodeBinary(std::uint8_t* c, RangeCoder& rc);
  [[gnu::always_inline]] inline bool DecodeFirst(std::uint8_t* c, RangeCoder& rc);
  // Takes the range and Code - Low; returns the range divided by the scale (0: stop) and
  // leaves the sub-range in lowCount_ and highCount_.
  std::uint32_t DecodeMasked(std::uint8_t* c, std::uint32_t range, std::uint32_t offset);
  void Rescale(std::uint8_t* c);
  bool LearnSymbol();
  bool BuildSuccessors(int skip, std::uint8_t* p1);
  std::uint8_t* FindState(std::uint8_t* c, std::uint8_t symbol);

  // One symbol: false when the stream ends before it (the end marker, or data that
  // cannot be decoded on).
  [[gnu::always_inline]] inline bool DecodeSymbol(RangeCoder& rc, std::uint8_t& symbol);
  // The model learns the symbol just decoded and moves to its next context.
  [[gnu::always_inline]] inline void Update();

  PpmdAllocator heap_;
  RangeCoder rc_{0, 0, 0, nullptr, nullptr, nullptr};
  bool ended_ = true;
  std::uint8_t* base_ = nullptr;
  int modelOrder_ = 0;

  std::uint8_t* codingContext_ = nullptr;
  std::uint8_t* topContext_ = nullptr;
  std::uint8_t* textTail_ = nullptr;
  std::uint8_t* hitState_ = nullptr;  // nullptr: none (after an escape)
  std::int32_t orderDrop_ = 0;
  std::uint32_t maskedCount_ = 0;
  std::uint8_t maskStamp_ = 0;
  std::uint32_t lastHit_ = 0;
  std::uint8_t newEscape_ = 0;

  std::uint32_t lowCount_ = 0;
  std::uint32_t highCount_ = 0;

  std::uint8_t symbolMask_[256] = {};
  std::uint16_t binaryProbs_[128][16] = {};
  EscapeContext escapeContexts_[43][8] = {};
  EscapeContext fixedEscapeContext_ = {};
};

}  // namespace vl::ppmd
