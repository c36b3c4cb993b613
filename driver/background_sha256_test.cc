#include "driver/background_sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> Digest(const std::vector<uint8_t>& data) {
  Sha256 hash;
  hash.Update(data.data(), data.size());
  std::vector<uint8_t> digest(SHA256_DIGEST_SIZE);
  hash.Finish(digest.data());
  return digest;
}

// The same digest as the plain hash, whatever the pieces the bytes come in
// and whatever the caller does with its buffer once a piece was handed in.
TEST(BackgroundSha256Test, SameDigestAsThePlainHashInAnyPieces) {
  const size_t piece = BACKGROUND_SHA256_PIECE;
  const size_t lengths[] = {0,         1,         750,           piece - 1,      piece,
                            piece + 1, 4 * piece, 4 * piece + 1, 9 * piece + 17, (1u << 20) + 3};
  std::mt19937 random(7);
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> data(length);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    BackgroundSha256 hash;
    std::vector<uint8_t> buffer;
    for (size_t at = 0; at < length;) {
      size_t n = random() % 3 == 0 ? random() % (2 * piece) : random() % 1000;
      if (n > length - at) n = length - at;
      buffer.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
      hash.Update(buffer.data(), buffer.size());
      std::memset(buffer.data(), 0xAB, buffer.size());  // taken: the caller may reuse it
      at += n;
    }
    std::vector<uint8_t> digest(SHA256_DIGEST_SIZE);
    hash.Finish(digest.data());
    EXPECT_EQ(digest, Digest(data));
  }
}

TEST(BackgroundSha256Test, AnUnfinishedHashEndsCleanly) {
  std::vector<uint8_t> data(3 * BACKGROUND_SHA256_PIECE, 0x5A);
  BackgroundSha256 hash;
  hash.Update(data.data(), data.size());
}

}  // namespace
