// Decoding entries ahead of their turn, on worker threads, while the caller's thread
// writes the entries before them and answers their events.
//
// The caller still sees a run of one thread: everything that reaches its host (progress,
// the password loop) and its output stream is delivered on its own thread, in the order
// and with the bytes that decoding the entry there and then would give. A worker decodes
// into memory, or into an unnamed file when the settings give one, and records what the
// decoder did; when the caller comes to the entry, the record is played to the caller's
// host and stream. An unnamed file may instead become the caller's output itself: the
// caller gives it the entry's name, and its bytes need not be written again. A worker
// never asks a question: an entry whose password the worker cannot confirm, and every
// answer that departs from the record (a cancel, a write that falls short), is decoded
// again on the caller's thread from the point the record reached, with the events and
// bytes already delivered left out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codecs/EntryPipeline.h"
#include "platform/Destination.h"
#include "platform/Stream.h"

namespace vl {

// One entry's decoding from its data into Out, reporting to Host: what DecodeItemData does
// for the caller. A job may run on any thread; it reads the archive through a cursor of
// its own.
using TDecodeJob =
    std::function<TDecodeResult(TStream& Out, IDecodeHost& Host, TDecodeTally& Tally)>;

class TDecodeAhead {
 public:
  struct TSettings {
    unsigned Threads = 2;
    // Entries handed out ahead at most. Decoded bytes that the caller has not taken yet:
    // the next entry holds at most Buffer of them, the entries after it at most Budget in
    // all; a worker waits while its entry holds its share.
    std::size_t Window = 32;
    std::int64_t Buffer = std::int64_t{4} << 20;
    std::int64_t Budget = std::int64_t{16} << 20;
    // Where workers write what they decode instead of memory: a new unnamed file for each
    // entry, or none (then memory). Bytes in such files that the caller has not come to
    // yet, beyond the next entry's, are held to FileBudget.
    std::function<std::unique_ptr<TUnnamedFile>()> Unnamed;
    std::int64_t FileBudget = std::int64_t{256} << 20;
  };
  // Order: the entries in the order the caller will come to them. Job(Index) makes an
  // entry's job. Key() is the password the caller holds, read on the caller's thread as
  // an entry is handed to a worker; the worker tries that one alone.
  TDecodeAhead(std::vector<std::int32_t> Order, std::function<TDecodeJob(std::int32_t)> Job,
               std::function<std::string()> Key, const TSettings& Settings);
  ~TDecodeAhead();
  TDecodeAhead(const TDecodeAhead&) = delete;
  TDecodeAhead& operator=(const TDecodeAhead&) = delete;

  // The unnamed file that a worker is decoding entry Index into, when there is one and the
  // entry's password is still Key; null otherwise. The file stays with the entry: the
  // caller may give it a name and open it as its output, and then says so to Decode
  // (Named). Entries of the order before Index are given up, and an entry that no worker
  // has taken yet is left to the caller's thread.
  TUnnamedFile* Content(std::int32_t Index, const std::string& Key);

  // Lets go of the unnamed files that the entries after Index hold, and makes no more:
  // those entries are decoded again, into memory. Entry Index's own file goes too where
  // the caller copies out of it; the caller's thread then decodes the rest of the entry.
  // For a caller whose write or file found no room that a run on one thread would have
  // had. True when a file was let go.
  bool DropFiles(std::int32_t Index);

  // Decodes entry Index into Out for Host, as Here(Out, Host, Tally) would on this thread:
  // from what a worker decoded when the entry is next in the order and the caller's
  // password is still the one it was given, else by Here itself. Named: Out is the entry's
  // unnamed file (see Content), opened at its start, whose bytes are there already; where
  // the entry must be decoded again, Out is cut back to what the caller has been given.
  // Entries of the order before Index are given up. Raises what the decoding raises.
  TDecodeResult Decode(std::int32_t Index, const std::string& Key, TStream& Out, IDecodeHost& Host,
                       TDecodeTally& Tally, const TDecodeJob& Here, bool Named = false);

  // How many threads "one per processor" means here.
  static unsigned ProcessorCount();

 private:
  struct TSlot;
  class TWorkerHost;
  class TWorkerOut;

  void Work();
  void Fill();
  TSlot* FirstWaiting();                  // the first slot that no worker took yet; lock held
  bool HasRoom(const TSlot& Slot) const;  // lock held
  // Waits, lock held, until Slot has room or is given up; false when it is given up.
  bool WaitForRoom(TSlot& Slot, std::unique_lock<std::mutex>& Lock);
  // Gives up the slots before Index and tops the window up. Lock is held.
  void PassTo(std::int32_t Index, std::unique_lock<std::mutex>& Lock);
  // An output buffer for Size bytes; Size becomes its capacity. Chunks of the pipeline's
  // size are kept for reuse.
  std::unique_ptr<std::uint8_t[]> TakeBuffer(std::int64_t& Size);
  void GiveBack(std::unique_ptr<std::uint8_t[]> Buffer, std::int64_t Capacity);  // lock held
  // Stops a slot's worker (if one runs it) and waits for it. Lock is held.
  void GiveUp(TSlot& Slot, std::unique_lock<std::mutex>& Lock);
  // What a record's play delivered to the caller before it stopped.
  struct TDelivered {
    std::int64_t Totals = 0, Reports = 0, Bytes = 0;
    bool CancelLast = false;  // the last report was answered with a cancel
  };
  TDecodeResult Replay(TSlot& Slot, TStream& Out, IDecodeHost& Host, TDecodeTally& Tally,
                       bool Named);
  // Decodes the entry again on this thread, with what was delivered left out.
  TDecodeResult Resume(TSlot& Slot, const TDelivered& Done, TStream& Out, IDecodeHost& Host,
                       TDecodeTally& Tally, bool Named);

  const std::vector<std::int32_t> order_;
  const std::function<TDecodeJob(std::int32_t)> job_;
  const std::function<std::string()> key_;
  const TSettings settings_;
  std::size_t next_ = 0;         // the next entry of the order to hand out
  std::size_t waitingFrom_ = 0;  // no slot before this place in the order is waiting

  std::mutex mutex_;
  std::condition_variable work_;   // workers: an entry to decode, room in a buffer, the end
  std::condition_variable ready_;  // the caller: a record grew or an entry ended
  std::deque<std::unique_ptr<TSlot>> slots_;  // handed out, in the order
  std::int64_t held_ = 0;                     // decoded bytes in all slots' records
  std::int64_t inFiles_ = 0;                  // the same in unnamed files
  int waitingForRoom_ = 0;                    // workers waiting for room in their records
  bool callerWaiting_ = false;                // the caller waits for its next entry's record
  static constexpr std::size_t kKeptChunks = 16;
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  bool stop_ = false;
  bool filesOff_ = false;  // DropFiles was called: no more unnamed files
  std::vector<std::unique_ptr<TUnnamedFile>> spares_;  // made for entries not taken yet
  std::size_t makingSpares_ = 0;                       // workers making one
  std::vector<std::thread> workers_;                   // last: they start once the rest stands
};

}  // namespace vl
