#include "util/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/testutil.h"
#include "util/sha256_paths.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Sha256Path> AllPaths() {
  Sha256Path paths[SHA256_PATHS_MAX];
  return std::vector<Sha256Path>(paths, paths + Sha256Paths(paths));
}

// Makes the Sha256 objects of its scope use one path.
class UsePath {
 public:
  explicit UsePath(const Sha256Path& path) { UseSha256Blocks(path.blocks); }
  ~UsePath() { UseSha256Blocks(nullptr); }
  UsePath(const UsePath&) = delete;
  UsePath& operator=(const UsePath&) = delete;
};

// The hex digest of bytes, handed to Update in pieces that end at each of
// cuts (ascending, within the size) and at the end.
std::string HexOf(const uint8_t* bytes, size_t size, const std::vector<size_t>& cuts = {}) {
  Sha256 hash;
  size_t at = 0;
  for (size_t cut : cuts) {
    hash.Update(bytes + at, cut - at);
    at = cut;
  }
  hash.Update(bytes + at, size - at);
  uint8_t digest[SHA256_DIGEST_SIZE];
  hash.Finish(digest);
  char hex[SHA256_HEX_SIZE];
  Sha256Hex(digest, hex);
  return hex;
}

std::string HexOf(const std::string& message, const std::vector<size_t>& cuts = {}) {
  return HexOf(reinterpret_cast<const uint8_t*>(message.data()), message.size(), cuts);
}

// Cuts every piece bytes.
std::vector<size_t> EveryPiece(size_t size, size_t piece) {
  std::vector<size_t> cuts;
  for (size_t at = piece; at < size; at += piece) cuts.push_back(at);
  return cuts;
}

// Up to count cuts at random places, repeats (empty pieces) allowed.
std::vector<size_t> RandomCuts(size_t size, int count, std::mt19937& rng) {
  std::vector<size_t> cuts;
  for (int i = 0; i < count; ++i) cuts.push_back(rng() % (size + 1));
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

Bytes RandomBytes(size_t size, std::mt19937& rng) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

TEST(Sha256Test, PublishedVectorsOnEveryPathInAnyPieces) {
  const struct {
    std::string message;
    const char* digest;
  } kCases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      // 448 bits: the padding no longer fits behind them, a second block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      // 55 bytes leave room for the length field, 56 do not.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Sha256Path& path : AllPaths()) {
    const UsePath use(path);
    for (const auto& c : kCases) {
      for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{1000}, c.message.size()}) {
        if (piece == 0 || (piece == 1 && c.message.size() > 100000)) continue;
        SCOPED_TRACE(testing::Message()
                     << path.name << ": " << c.message.size() << " bytes in pieces of " << piece);
        EXPECT_EQ(HexOf(c.message, EveryPiece(c.message.size(), piece)), c.digest);
      }
    }
  }
}

// Bytes that another implementation can reproduce: an xorshift32 stream
// seeded by the length.
Bytes PatternBytes(size_t size) {
  Bytes bytes(size);
  uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(size);
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

TEST(Sha256Test, EveryLengthUpTo1024MatchesAnotherImplementation) {
  // The SHA-256 of the 1025 hex digests, one line each, of PatternBytes(n)
  // for n from 0 to 1024, as Python's hashlib computes it:
  //   def pattern(n):
  //     x, out = (0x9E3779B9 ^ n) & 0xFFFFFFFF, bytearray()
  //     for _ in range(n):
  //       x ^= (x << 13) & 0xFFFFFFFF; x ^= x >> 17; x ^= (x << 5) & 0xFFFFFFFF
  //       out.append(x >> 24)
  //     return bytes(out)
  //   lines = "".join(hashlib.sha256(pattern(n)).hexdigest() + "\n" for n in range(1025))
  //   hashlib.sha256(lines.encode()).hexdigest()
  const char* kDigestOfDigests = "a8e3de29d4a53a7806e28d1f881ad867bf307363c4b9b6ab7f76ea2038bb025c";
  for (const Sha256Path& path : AllPaths()) {
    const UsePath use(path);
    std::string lines;
    for (size_t n = 0; n <= 1024; ++n) {
      const Bytes bytes = PatternBytes(n);
      lines += HexOf(bytes.data(), n) + "\n";
    }
    EXPECT_EQ(HexOf(lines), kDigestOfDigests) << path.name;
  }
}

TEST(Sha256Test, PathsAgreeOnEveryLengthUpTo1024SplitAnywhere) {
  const std::vector<Sha256Path> paths = AllPaths();
  if (paths.size() < 2) {
    GTEST_SKIP() << "only the plain path runs on this processor";
  }
  std::mt19937 rng(22);
  for (size_t n = 0; n <= 1024; ++n) {
    const Bytes bytes = RandomBytes(n, rng);
    const std::vector<size_t> cuts = RandomCuts(n, static_cast<int>(rng() % 6), rng);
    std::string plain;
    {
      const UsePath use(paths[0]);
      plain = HexOf(bytes.data(), n);
    }
    for (const Sha256Path& path : paths) {
      const UsePath use(path);
      EXPECT_EQ(HexOf(bytes.data(), n, cuts), plain) << path.name << ", " << n << " bytes";
    }
  }
}

TEST(Sha256Test, PathsAgreeOnLargeInputsSplitAnywhere) {
  std::mt19937 rng(2222);
  const std::vector<Sha256Path> paths = AllPaths();
  for (size_t n : {size_t{1} << 20, (size_t{3} << 20) + 4093}) {
    const Bytes bytes = RandomBytes(n, rng);
    std::string plain;
    {
      const UsePath use(paths[0]);
      plain = HexOf(bytes.data(), n);
    }
    for (const Sha256Path& path : paths) {
      const UsePath use(path);
      for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(HexOf(bytes.data(), n, RandomCuts(n, 1 + round * 200, rng)), plain)
            << path.name << ", " << n << " bytes, round " << round;
      }
    }
  }
}

TEST(Sha256Test, PathsAgreeFromAnyStateOnRuns) {
  // The block functions alone, from random states and over runs of blocks:
  // a state word taken from or put back to the wrong lane shows at once.
  const std::vector<Sha256Path> paths = AllPaths();
  std::mt19937 rng(7);
  for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) {
    const Bytes blocks = RandomBytes(64 * count, rng);
    uint32_t start[8];
    for (uint32_t& word : start) word = static_cast<uint32_t>(rng());
    uint32_t plain[8];
    std::memcpy(plain, start, sizeof plain);
    paths[0].blocks(plain, blocks.data(), count);
    if (count == 0) {
      EXPECT_EQ(std::memcmp(plain, start, sizeof plain), 0);
    }
    for (const Sha256Path& path : paths) {
      uint32_t state[8];
      std::memcpy(state, start, sizeof state);
      path.blocks(state, blocks.data(), count);
      for (int i = 0; i < 8; ++i) EXPECT_EQ(state[i], plain[i]) << path.name << " word " << i;
    }
  }
}

TEST(Sha256Test, ExtensionPathWhereTheProcessorHasIt) {
  // Linux names the processor's features; elsewhere there is nothing to compare with.
  std::ifstream cpuinfo("/proc/cpuinfo");
  if (!cpuinfo) {
    GTEST_SKIP() << "no /proc/cpuinfo";
  }
  std::string line;
  bool sha = false, sse41 = false, ssse3 = false;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    line += ' ';
    sha = line.find(" sha_ni ") != std::string::npos;
    sse41 = line.find(" sse4_1 ") != std::string::npos;
    ssse3 = line.find(" ssse3 ") != std::string::npos;
    break;
  }
#if defined(__x86_64__) || defined(__i386__)
  const size_t expected = sha && sse41 && ssse3 ? 2 : 1;
#else
  const size_t expected = 1;
#endif
  const std::vector<Sha256Path> paths = AllPaths();
  ASSERT_EQ(paths.size(), expected);
  EXPECT_STREQ(paths[0].name, "plain");
  if (expected == 2) {
    EXPECT_STREQ(paths[1].name, "extensions");
  }
}

TEST(Sha256Test, StreamFromItsPosition) {
  FILE* file = TempFileWith(std::string("xxabc"));
  ASSERT_NE(file, nullptr);
  std::fseek(file, 2, SEEK_SET);
  char hex[SHA256_HEX_SIZE];
  long long size = -1;
  ASSERT_EQ(Sha256OfStream(file, hex, &size), 0);
  EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(size, 3);
  std::fclose(file);
}

}  // namespace
