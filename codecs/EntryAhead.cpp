#include "codecs/EntryAhead.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace vl {
namespace {

// A worker wakes a waiting caller once its entry holds this much output.
constexpr std::int64_t kWakeBytes = 256 << 10;
// Output pieces up to this size are held in buffers of their own size.
constexpr std::int64_t kSmallPiece = 64 << 10;

// The lock is held for a few instructions at a time, so a thread that finds it taken
// tries again for a moment before it sleeps: going to sleep and being woken cost far more
// (on a run of small entries, a third of all context switches were waits for this lock).
constexpr int kLockSpins = 100;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void LockBriefly(std::unique_lock<std::mutex>& Lock) {
  for (int i = 0; i < kLockSpins; ++i) {
    if (Lock.try_lock()) return;
    CpuRelax();
  }
  Lock.lock();
}

std::unique_lock<std::mutex> Acquire(std::mutex& Mutex) {
  std::unique_lock lock(Mutex, std::defer_lock);
  LockBriefly(lock);
  return lock;
}

}  // namespace

// What a worker made of one entry: the record of the decoder's calls, in their order, and
// its end.
struct TDecodeAhead::TSlot {
  enum class TState { Waiting, Running, Done };
  struct TOp {
    enum class TKind { Total, Progress, Data } Kind = TKind::Data;
    long double Total = 0;
    std::int64_t Done = 0;
    std::unique_ptr<std::uint8_t[]> Data;  // none when the bytes are in File
    std::int64_t Size = 0;
    std::int64_t Capacity = 0;  // what Data holds room for, and counts against the bounds
  };

  std::int32_t Index = 0;
  std::size_t Position = 0;  // in the order
  TDecodeJob Job;
  std::string Key;

  TState State = TState::Waiting;
  bool Abort = false;  // the caller gave the entry up, or needs the worker no more
  std::deque<TOp> Ops;
  std::int64_t Held = 0;   // room that the data in Ops takes
  bool NeedsHere = false;  // the key did not open the entry: the caller's thread asks
  // The unnamed file that the data goes to, set as a worker takes the entry; null: memory.
  std::unique_ptr<TUnnamedFile> File;
  bool FileFailed = false;  // a write to File fell short: the caller's thread decodes
  bool Copied = false;      // the caller decodes the entry and copies File's bytes out
  TDecodeResult Result = TDecodeResult::Failed;
  TDecodeTally Tally;
  std::exception_ptr Error;
};

// The worker's host: it records progress, and tries the key it was given as the only
// password.
class TDecodeAhead::TWorkerHost final : public IDecodeHost {
 public:
  TWorkerHost(TDecodeAhead& Owner, TSlot& Slot) : owner_(Owner), slot_(Slot) {}

  void SetProgressTotal(long double Total) override {
    TSlot::TOp op;
    op.Kind = TSlot::TOp::TKind::Total;
    op.Total = Total;
    Push(std::move(op));
  }

  bool Progress(std::int64_t Done) override {
    TSlot::TOp op;
    op.Kind = TSlot::TOp::TKind::Progress;
    op.Done = Done;
    return Push(std::move(op));
  }

  bool VerifyPassword(const std::function<bool(const std::string&)>& Check) override {
    if (Check(slot_.Key)) return true;
    const auto lock = Acquire(owner_.mutex_);
    slot_.NeedsHere = true;
    return false;
  }

  const std::string& Password() const override { return slot_.Key; }

 private:
  bool Push(TSlot::TOp&& Op) {
    const auto lock = Acquire(owner_.mutex_);
    if (slot_.Abort) return false;
    slot_.Ops.push_back(std::move(Op));
    return true;
  }

  TDecodeAhead& owner_;
  TSlot& slot_;
};

// The worker's output: decoded bytes join the record, in memory or in the entry's unnamed
// file (then the record notes how many bytes each write put there), and the worker waits
// while its entry holds as much as the settings allow. A write to the file that falls
// short stops the decoding and leaves the entry to the caller's thread, which meets the
// disk's answer itself.
class TDecodeAhead::TWorkerOut final : public TStream {
 public:
  TWorkerOut(TDecodeAhead& Owner, TSlot& Slot) : owner_(Owner), slot_(Slot) {}

  std::int64_t Read(void*, std::int64_t) override { return 0; }

  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    if (Count <= 0) return 0;
    TSlot::TOp op;
    op.Size = Count;
    op.Capacity = Count;
    if (slot_.File) {
      // Nothing goes to the disk beyond what the bounds allow.
      {
        auto lock = Acquire(owner_.mutex_);
        if (!owner_.WaitForRoom(slot_, lock)) return 0;
      }
      if (slot_.File->Stream().Write(Buffer, Count) != Count) {
        const auto lock = Acquire(owner_.mutex_);
        slot_.FileFailed = true;
        return 0;
      }
    } else {
      op.Data = owner_.TakeBuffer(op.Capacity);
      std::memcpy(op.Data.get(), Buffer, static_cast<std::size_t>(Count));
    }
    auto lock = Acquire(owner_.mutex_);
    if (!owner_.WaitForRoom(slot_, lock)) {
      owner_.GiveBack(std::move(op.Data), op.Capacity);
      return 0;
    }
    slot_.Held += op.Capacity;
    (slot_.File ? owner_.inFiles_ : owner_.held_) += op.Capacity;
    slot_.Ops.push_back(std::move(op));
    pos_ += Count;
    // The caller is woken for a good piece of output; the end of the entry wakes it for
    // the rest, so that small entries cost one wake-up. It is woken once the lock is let
    // go, so that it does not wake only to wait for the lock.
    const bool wake = owner_.callerWaiting_ && slot_.Held >= kWakeBytes;
    lock.unlock();
    if (wake) owner_.ready_.notify_one();
    return Count;
  }

  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
    if (Origin == TSeekOrigin::soBeginning) pos_ = Offset;
    if (Origin != TSeekOrigin::soBeginning) pos_ += Offset;
    return pos_;
  }
  void SetSize(std::int64_t) override { throw EWriteError(); }
  std::int64_t Size() override { return pos_; }

 private:
  TDecodeAhead& owner_;
  TSlot& slot_;
  std::int64_t pos_ = 0;
};

namespace {

// The caller's output when an entry is decoded again: the first Skip bytes reached it
// already.
class TResumeOut final : public TStream {
 public:
  TResumeOut(TStream& Out, std::int64_t Skip) : out_(Out), skip_(Skip) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    if (Count <= 0) return 0;
    const std::int64_t skipped = std::min(Count, skip_);
    skip_ -= skipped;
    if (skipped == Count) return Count;
    return skipped +
           out_.Write(static_cast<const std::uint8_t*>(Buffer) + skipped, Count - skipped);
  }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
    return out_.Seek(Offset, Origin);
  }
  void SetSize(std::int64_t NewSize) override { out_.SetSize(NewSize); }
  std::int64_t Size() override { return out_.Size(); }

 private:
  TStream& out_;
  std::int64_t skip_;
};

// The caller's host when an entry is decoded again: the first SilentTotals totals and
// Silent progress reports reached it already; the last report was answered with a cancel
// when CancelLast is set.
class TResumeHost final : public IDecodeHost {
 public:
  TResumeHost(IDecodeHost& Host, std::int64_t SilentTotals, std::int64_t Silent, bool CancelLast)
      : host_(Host), silentTotals_(SilentTotals), silent_(Silent), cancelLast_(CancelLast) {}
  void SetProgressTotal(long double Total) override {
    if (silentTotals_ > 0) {
      --silentTotals_;
      return;
    }
    host_.SetProgressTotal(Total);
  }
  bool Progress(std::int64_t Done) override {
    if (seen_ >= silent_) return host_.Progress(Done);
    ++seen_;
    return !(cancelLast_ && seen_ == silent_);
  }
  bool VerifyPassword(const std::function<bool(const std::string&)>& Check) override {
    return host_.VerifyPassword(Check);
  }
  const std::string& Password() const override { return host_.Password(); }

 private:
  IDecodeHost& host_;
  std::int64_t silentTotals_;
  std::int64_t silent_;
  bool cancelLast_;
  std::int64_t seen_ = 0;
};

}  // namespace

TDecodeAhead::TDecodeAhead(std::vector<std::int32_t> Order,
                           std::function<TDecodeJob(std::int32_t)> Job,
                           std::function<std::string()> Key, const TSettings& Settings)
    : order_(std::move(Order)),
      job_(std::move(Job)),
      key_(std::move(Key)),
      settings_{std::max(Settings.Threads, 1u),
                std::max<std::size_t>(Settings.Window, 1),
                std::max<std::int64_t>(Settings.Buffer, 1),
                std::max<std::int64_t>(Settings.Budget, 1),
                Settings.Unnamed,
                std::max<std::int64_t>(Settings.FileBudget, 1)} {
  // Fewer threads than asked for (the system may refuse one) still work; none at all
  // leaves every entry to the caller's thread.
  for (unsigned i = 0; i < settings_.Threads; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      break;
    }
  }
  const auto lock = Acquire(mutex_);
  Fill();
}

TDecodeAhead::~TDecodeAhead() {
  {
    const auto lock = Acquire(mutex_);
    stop_ = true;
    for (auto& slot : slots_) slot->Abort = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

unsigned TDecodeAhead::ProcessorCount() {
  return std::max(std::thread::hardware_concurrency(), 1u);
}

void TDecodeAhead::Work() {
  auto lock = Acquire(mutex_);
  for (;;) {
    // The unnamed file for the next entry is made before the entry is taken, so that an
    // entry that a worker runs always has its file when it writes to one. It waits with
    // the others' where DropFiles finds it: even empty, it takes an inode.
    if (settings_.Unnamed && !filesOff_ && spares_.size() + makingSpares_ < settings_.Threads) {
      ++makingSpares_;
      lock.unlock();
      std::unique_ptr<TUnnamedFile> spare = settings_.Unnamed();
      LockBriefly(lock);
      --makingSpares_;
      if (spare) spares_.push_back(std::move(spare));
      // DropFiles waits for the files being made, to let them go too.
      if (filesOff_ && makingSpares_ == 0) ready_.notify_all();
    }
    TSlot* slot = nullptr;
    work_.wait(lock, [&] {
      if (stop_) return true;
      // The first entry waiting: entries are taken in the order, so the entry the caller
      // waits for is always running or done, or a worker is free to take it.
      slot = FirstWaiting();
      return slot != nullptr;
    });
    if (stop_) return;
    slot->State = TSlot::TState::Running;
    if (!filesOff_ && !spares_.empty()) {
      slot->File = std::move(spares_.back());
      spares_.pop_back();
    }
    lock.unlock();
    TWorkerHost host(*this, *slot);
    TWorkerOut out(*this, *slot);
    TDecodeTally tally;
    TDecodeResult result = TDecodeResult::Failed;
    std::exception_ptr error;
    try {
      result = slot->Job(out, host, tally);
    } catch (...) {
      error = std::current_exception();
    }
    LockBriefly(lock);
    slot->Result = result;
    slot->Tally = tally;
    slot->Error = std::move(error);
    slot->State = TSlot::TState::Done;
    if (callerWaiting_ || slot->Abort) {
      lock.unlock();
      ready_.notify_all();
      LockBriefly(lock);
    }
  }
}

TDecodeAhead::TSlot* TDecodeAhead::FirstWaiting() {
  if (slots_.empty()) return nullptr;
  // A slot never waits again once it left waiting, and new ones join behind the others
  // (DropFiles moves the mark back to where it hands entries out again): the search goes
  // on from where it last stopped, rather than from the front of a window of a thousand.
  const std::size_t front = slots_.front()->Position;
  waitingFrom_ = std::max(waitingFrom_, front);
  while (waitingFrom_ - front < slots_.size()) {
    TSlot& slot = *slots_[waitingFrom_ - front];
    if (slot.State == TSlot::TState::Waiting) return &slot;
    ++waitingFrom_;
  }
  return nullptr;
}

bool TDecodeAhead::HasRoom(const TSlot& Slot) const {
  // The entry the caller takes next may always hold its own share, so that it never waits
  // for entries behind it (in a file, its share is all of it); the others share what the
  // settings allow.
  const bool next = !slots_.empty() && slots_.front().get() == &Slot;
  if (Slot.File) return next || inFiles_ < settings_.FileBudget;
  if (next) return Slot.Held < settings_.Buffer;
  return held_ < settings_.Budget;
}

bool TDecodeAhead::WaitForRoom(TSlot& Slot, std::unique_lock<std::mutex>& Lock) {
  if (!Slot.Abort && !HasRoom(Slot)) {
    // The caller may be waiting for what this entry holds already.
    if (callerWaiting_) ready_.notify_all();
    ++waitingForRoom_;
    work_.wait(Lock, [&] { return Slot.Abort || HasRoom(Slot); });
    --waitingForRoom_;
  }
  return !Slot.Abort;
}

std::unique_ptr<std::uint8_t[]> TDecodeAhead::TakeBuffer(std::int64_t& Size) {
  // Pieces of more than a few pages take a whole chunk, which is used again: fresh ones
  // would cost the system a page fault for every page of every piece.
  if (Size > kSmallPiece && Size <= kChunkSize) {
    Size = kChunkSize;
    const auto lock = Acquire(mutex_);
    if (!chunks_.empty()) {
      auto chunk = std::move(chunks_.back());
      chunks_.pop_back();
      return chunk;
    }
  }
  return std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(Size));
}

void TDecodeAhead::GiveBack(std::unique_ptr<std::uint8_t[]> Buffer, std::int64_t Capacity) {
  if (Buffer && Capacity == kChunkSize && chunks_.size() < kKeptChunks)
    chunks_.push_back(std::move(Buffer));
}

void TDecodeAhead::Fill() {
  if (workers_.empty()) return;
  // The window is topped up once half of it is used, so that idle workers are woken for
  // a batch of entries rather than for each.
  if (slots_.size() > settings_.Window / 2) return;
  bool added = false;
  while (slots_.size() < settings_.Window && next_ < order_.size()) {
    auto slot = std::make_unique<TSlot>();
    slot->Position = next_;
    slot->Index = order_[next_++];
    slot->Job = job_(slot->Index);
    slot->Key = key_();
    slots_.push_back(std::move(slot));
    added = true;
  }
  if (added) work_.notify_all();
}

void TDecodeAhead::GiveUp(TSlot& Slot, std::unique_lock<std::mutex>& Lock) {
  Slot.Abort = true;
  if (Slot.State == TSlot::TState::Running) {
    // Its worker may wait for room in the record.
    work_.notify_all();
    ready_.wait(Lock, [&] { return Slot.State != TSlot::TState::Running; });
  }
  Slot.State = TSlot::TState::Done;
  for (TSlot::TOp& op : Slot.Ops) {
    if (op.Kind == TSlot::TOp::TKind::Data) GiveBack(std::move(op.Data), op.Capacity);
  }
  Slot.Ops.clear();
  (Slot.File ? inFiles_ : held_) -= Slot.Held;
  Slot.Held = 0;
  // An unnamed file that the caller did not name vanishes here; a named one stays open
  // as the caller's output.
  Slot.File.reset();
  if (waitingForRoom_ > 0) work_.notify_all();
}

void TDecodeAhead::PassTo(std::int32_t Index, std::unique_lock<std::mutex>& Lock) {
  while (!slots_.empty() && slots_.front()->Index < Index) {
    GiveUp(*slots_.front(), Lock);
    slots_.pop_front();
  }
  // Entries that the caller passed by before they were handed out are left out.
  while (slots_.empty() && next_ < order_.size() && order_[next_] < Index) ++next_;
  Fill();
}

bool TDecodeAhead::DropFiles(std::int32_t Index) {
  auto lock = Acquire(mutex_);
  filesOff_ = true;
  ready_.wait(lock, [this] { return makingSpares_ == 0; });
  bool dropped = !spares_.empty();
  spares_.clear();
  // The entry's own unnamed file, where the caller copies out of it rather than taking it
  // as its file, takes as much room again as the copy: it goes too, and the caller's
  // thread decodes the rest of the entry again.
  if (!slots_.empty() && slots_.front()->Index == Index && slots_.front()->File != nullptr &&
      slots_.front()->Copied) {
    slots_.front()->FileFailed = true;
    GiveUp(*slots_.front(), lock);
    dropped = true;
  }
  // From the first entry after Index that holds a file on, the entries are given up and
  // handed out again: their workers decode them into memory.
  const auto first = std::find_if(slots_.begin(), slots_.end(), [Index](const auto& s) {
    return s->Index > Index && s->File != nullptr;
  });
  if (first == slots_.end()) return dropped;
  const auto keep = static_cast<std::size_t>(first - slots_.begin());
  const std::size_t from = (*first)->Position;
  while (slots_.size() > keep) {
    GiveUp(*slots_.back(), lock);
    slots_.pop_back();
  }
  next_ = from;
  waitingFrom_ = std::min(waitingFrom_, from);
  Fill();
  return true;
}

TUnnamedFile* TDecodeAhead::Content(std::int32_t Index, const std::string& Key) {
  auto lock = Acquire(mutex_);
  PassTo(Index, lock);
  if (slots_.empty() || slots_.front()->Index != Index) return nullptr;
  TSlot& slot = *slots_.front();
  if (slot.State == TSlot::TState::Waiting) {
    // No worker has started it: this thread decodes it straight into the entry's file.
    GiveUp(slot, lock);
    slots_.pop_front();
    Fill();
    return nullptr;
  }
  if (slot.Key != Key || slot.FileFailed) return nullptr;
  return slot.File.get();
}

TDecodeResult TDecodeAhead::Decode(std::int32_t Index, const std::string& Key, TStream& Out,
                                   IDecodeHost& Host, TDecodeTally& Tally, const TDecodeJob& Here,
                                   bool Named) {
  auto lock = Acquire(mutex_);
  PassTo(Index, lock);
  TSlot* slot = !slots_.empty() && slots_.front()->Index == Index ? slots_.front().get() : nullptr;
  if (slot != nullptr && slot->Key != Key) {
    // A prompt changed the password since the entry was handed out: the worker may have
    // opened it with a key that this thread would no longer try first.
    GiveUp(*slot, lock);
    slots_.pop_front();
    Fill();
    slot = nullptr;
  }
  if (slot != nullptr) slot->Copied = !Named;
  if (slot == nullptr) {
    lock.unlock();
    if (Named) {
      // What the worker wrote is not what this thread delivers.
      Out.SetSize(0);
      Out.Seek(0, TSeekOrigin::soBeginning);
    }
    return Here(Out, Host, Tally);
  }
  lock.unlock();
  // However the entry ends, its slot goes and the next entry is handed out.
  struct TDone {
    TDecodeAhead& Owner;
    TSlot& Slot;
    ~TDone() {
      auto lock = Acquire(Owner.mutex_);
      Owner.GiveUp(Slot, lock);
      if (!Owner.slots_.empty() && Owner.slots_.front().get() == &Slot) Owner.slots_.pop_front();
      // The entry after it is the next one now, with a share of its own.
      if (Owner.waitingForRoom_ > 0) Owner.work_.notify_all();
      Owner.Fill();
    }
  } done{*this, *slot};
  return Replay(*slot, Out, Host, Tally, Named);
}

TDecodeResult TDecodeAhead::Replay(TSlot& Slot, TStream& Out, IDecodeHost& Host,
                                   TDecodeTally& Tally, bool Named) {
  TDelivered done;     // what reached Host and Out
  TSlot::TOp written;  // the last piece written, whose buffer goes back with the next lock
  for (;;) {
    TSlot::TOp op;
    bool wakeWorkers = false;
    {
      auto lock = Acquire(mutex_);
      if (written.Data) GiveBack(std::move(written.Data), written.Capacity);
      if (Slot.Ops.empty() && Slot.State != TSlot::TState::Done) {
        callerWaiting_ = true;
        ready_.wait(lock, [&] { return !Slot.Ops.empty() || Slot.State == TSlot::TState::Done; });
        callerWaiting_ = false;
      }
      if (Slot.Ops.empty()) break;
      op = std::move(Slot.Ops.front());
      Slot.Ops.pop_front();
      if (op.Kind == TSlot::TOp::TKind::Data) {
        Slot.Held -= op.Capacity;
        (Slot.File ? inFiles_ : held_) -= op.Capacity;
        wakeWorkers = waitingForRoom_ > 0;
      }
    }
    if (wakeWorkers) work_.notify_all();
    switch (op.Kind) {
      case TSlot::TOp::TKind::Total:
        ++done.Totals;
        Host.SetProgressTotal(op.Total);
        break;
      case TSlot::TOp::TKind::Progress:
        ++done.Reports;
        if (!Host.Progress(op.Done)) {
          done.CancelLast = true;
          return Resume(Slot, done, Out, Host, Tally, Named);
        }
        break;
      case TSlot::TOp::TKind::Data: {
        const std::int64_t size = op.Size;
        if (Named) {
          // The bytes are in the caller's file already.
          done.Bytes += size;
          break;
        }
        if (!op.Data) {
          // Where the unnamed file did not become the caller's file, its bytes are copied.
          op.Capacity = size;
          op.Data = TakeBuffer(op.Capacity);
          if (Slot.File->Stream().ReadAt(op.Data.get(), size, done.Bytes) != size) {
            written = std::move(op);
            return Resume(Slot, done, Out, Host, Tally, Named);
          }
        }
        const std::int64_t n = Out.Write(op.Data.get(), size);
        written = std::move(op);
        if (n != size) {
          // The decoder meets the short write itself, from where this piece started.
          if (n > 0) Out.Seek(-n, TSeekOrigin::soCurrent);
          return Resume(Slot, done, Out, Host, Tally, Named);
        }
        done.Bytes += n;
        break;
      }
    }
  }
  if (Slot.FileFailed) {
    // Most likely the disk is full: what the entries after this one hold goes before
    // this thread writes the rest, as it would not be there for a run on one thread.
    DropFiles(Slot.Index);
  }
  if (Slot.NeedsHere || Slot.FileFailed) return Resume(Slot, done, Out, Host, Tally, Named);
  if (Slot.Error) std::rethrow_exception(Slot.Error);
  Tally = Slot.Tally;
  return Slot.Result;
}

TDecodeResult TDecodeAhead::Resume(TSlot& Slot, const TDelivered& Done, TStream& Out,
                                   IDecodeHost& Host, TDecodeTally& Tally, bool Named) {
  {
    auto lock = Acquire(mutex_);
    GiveUp(Slot, lock);
  }
  if (Named) {
    // The worker is stopped: its file keeps what the caller was given, and goes on from
    // there.
    Out.SetSize(Done.Bytes);
    Out.Seek(Done.Bytes, TSeekOrigin::soBeginning);
  }
  TResumeOut out(Out, Done.Bytes);
  TResumeHost host(Host, Done.Totals, Done.Reports, Done.CancelLast);
  return Slot.Job(out, host, Tally);
}

}  // namespace vl
