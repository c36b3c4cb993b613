/*
 * Update copies the caller's bytes into a ring of BACKGROUND_SHA256_PIECES fixed pieces, and each
 * full piece goes to a thread that HandOver starts on the first one. That thread hashes the pieces
 * in order. The counters handed_ and hashed_, guarded by mutex_ and signalled through changed_,
 * keep the two sides apart. Finish hands over the partial piece, lets the thread drain what is
 * left, joins it and reads the digest from hash_. When the ring or the thread cannot be had,
 * inline_ makes the caller hash everything itself.
 */
#include "driver/background_sha256.h"

#include <cstring>
#include <new>
#include <system_error>

#include "trace/thread_signals.h"

BackgroundSha256::~BackgroundSha256() {
  // The thread returns only once hashed_ reaches handed_, so the join waits for every handed
  // piece; a partly filled piece is never hashed.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundSha256::Update(const uint8_t* data, size_t size) {
  // The ring is allocated on the first Update; if it cannot be, the whole message is hashed
  // inline.
  if (!inline_ && pieces_ == nullptr) {
    pieces_.reset(new (std::nothrow) uint8_t[BACKGROUND_SHA256_PIECES * BACKGROUND_SHA256_PIECE]);
    inline_ = pieces_ == nullptr;
  }
  if (inline_) {
    hash_.Update(data, size);
    return;
  }
  while (size > 0) {
    const size_t room = BACKGROUND_SHA256_PIECE - used_;
    const size_t take = size < room ? size : room;
    // For example, handed_ = 5 with 4 pieces fills slot 1, at byte offset 65536.
    uint8_t* piece = pieces_.get() + static_cast<size_t>(handed_ % BACKGROUND_SHA256_PIECES) *
                                         BACKGROUND_SHA256_PIECE;
    std::memcpy(piece + used_, data, take);
    used_ += take;
    data += take;
    size -= take;
    if (used_ == BACKGROUND_SHA256_PIECE) HandOver();
  }
}

void BackgroundSha256::HandOver() {
  if (!thread_.joinable() && !inline_) {
    // The library's only way to say that no thread could be made is an
    // exception: caught here, and the hashing stays on this thread.
    try {
      thread_ = std::thread(&BackgroundSha256::ThreadLoop, this);
    } catch (const std::system_error&) {
      inline_ = true;
    }
  }
  // handed_ does not advance inline, so the same slot is filled again.
  const size_t at = static_cast<size_t>(handed_ % BACKGROUND_SHA256_PIECES);
  if (inline_) {
    hash_.Update(pieces_.get() + at * BACKGROUND_SHA256_PIECE, used_);
    used_ = 0;
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The length is recorded because the piece Finish hands over may be short.
    filled_[at] = used_;
    ++handed_;
    // The next piece to fill must be one the thread is done with.
    changed_.notify_all();
    // For example, handed_ = 6 and hashed_ = 2 give 4, not below 4: slot 6 % 4 = 2 is still being
    // hashed, so the caller waits.
    changed_.wait(lock, [this] { return handed_ - hashed_ < BACKGROUND_SHA256_PIECES; });
  }
  used_ = 0;
}

void BackgroundSha256::ThreadLoop() {
  BlockSignalsInThisThread();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return hashed_ < handed_ || finishing_; });
    // finishing_ ends the loop only after every handed piece was hashed.
    if (hashed_ == handed_) return;  // finishing, nothing left
    const size_t at = static_cast<size_t>(hashed_ % BACKGROUND_SHA256_PIECES);
    const size_t n = filled_[at];
    // The caller may fill other slots meanwhile; it cannot reach this one until hashed_ advances.
    lock.unlock();
    hash_.Update(pieces_.get() + at * BACKGROUND_SHA256_PIECE, n);
    lock.lock();
    ++hashed_;
    changed_.notify_all();
  }
}

void BackgroundSha256::Finish(uint8_t* digest) {
  if (used_ > 0) HandOver();
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finishing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  hash_.Finish(digest);
}
