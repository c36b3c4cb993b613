// SHA-256 of the bytes a transfer sends, computed on a thread of its own, so
// that proving every frame costs the sending thread a copy, not the hash.
#ifndef TCPFLASH_DRIVER_BACKGROUND_SHA256_H_
#define TCPFLASH_DRIVER_BACKGROUND_SHA256_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "util/sha256.h"

// Bytes the caller fills before they go to the thread, and how many such
// pieces may wait for it: the caller waits only when all of them do.
constexpr size_t BACKGROUND_SHA256_PIECE = 64 * 1024;
constexpr int BACKGROUND_SHA256_PIECES = 4;

class BackgroundSha256 {
 public:
  BackgroundSha256() = default;
  // Waits for the thread if Finish was not called.
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  // Adds data[0,size) to the message: copies it, so data may change as
  // soon as this returns. data may be null when size is 0.
  void Update(const uint8_t* data, size_t size);
  // Waits until every byte was hashed and writes the digest to
  // digest[0,SHA256_DIGEST_SIZE). The object must not be updated afterwards.
  void Finish(uint8_t* digest);

 private:
  // Hands the piece being filled to the thread (started on the first one);
  // hashes it here when no thread or no memory for the pieces could be had.
  void HandOver();
  void ThreadLoop();

  Sha256 hash_;  // the thread's while it runs
  std::unique_ptr<uint8_t[]> pieces_;
  size_t filled_[BACKGROUND_SHA256_PIECES] = {};
  size_t used_ = 0;       // bytes in the piece being filled
  long long handed_ = 0;  // pieces handed over; the one filled is handed_ % PIECES
  long long hashed_ = 0;  // pieces the thread has hashed
  bool finishing_ = false;
  bool inline_ = false;  // no thread: every byte is hashed by the caller
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

#endif  // TCPFLASH_DRIVER_BACKGROUND_SHA256_H_
