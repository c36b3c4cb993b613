#include "util/sha256.h"

#include <cstring>

#include "util/sha256_paths.h"

alignas(16) const uint32_t SHA256_ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Compilers turn this into one load and a byte swap.
inline uint32_t LoadBigEndian(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Message word r of the current sixteen rounds, kept in w[0,16) as a ring:
// from round 16 on, word t replaces word t-16 in its slot.
inline uint32_t Word(uint32_t* w, int r, bool schedule) {
  if (schedule) {
    const uint32_t w15 = w[(r + 1) & 15], w2 = w[(r + 14) & 15];
    w[r] += (Rotr(w2 ^ Rotr(w2, 2), 17) ^ (w2 >> 10)) + w[(r + 9) & 15] +
            (Rotr(w15 ^ Rotr(w15, 11), 7) ^ (w15 >> 3));
  }
  return w[r];
}

// One round, with the roles of the eight working words rotated by the caller
// (no copies). The majority of a, b and c is b ^ ((a ^ b) & (b ^ c)); b ^ c is
// the a ^ b of the round before, carried in bc.
inline void Round(uint32_t a, uint32_t b, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                  uint32_t& h, uint32_t kw, uint32_t& bc) {
  const uint32_t t1 = h + Rotr(e ^ Rotr(e ^ Rotr(e, 14), 5), 6) + (g ^ (e & (f ^ g))) + kw;
  const uint32_t ab = a ^ b;
  const uint32_t t2 = Rotr(a ^ Rotr(a ^ Rotr(a, 9), 11), 2) + (b ^ (ab & bc));
  bc = ab;
  d += t1;
  h = t1 + t2;
}

}  // namespace

// Four times sixteen rounds written out with their roles rotated and the
// schedule computed as it goes; each xor of rotations is written as nested
// rotations (ror6(e ^ ror5(e ^ ror14(e))) is ror6(e) ^ ror11(e) ^ ror25(e)),
// which needs fewer register copies. Together about 1.4 times the speed of a
// loop that shifts the working words along and schedules all 64 words first.
void Sha256BlocksPlain(uint32_t* state, const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(blocks + 4 * t);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint32_t bc = b ^ c;
    for (int j = 0; j < 64; j += 16) {
      const uint32_t* k = SHA256_ROUND_CONSTANTS + j;
      const bool s = j > 0;
      Round(a, b, d, e, f, g, h, k[0] + Word(w, 0, s), bc);
      Round(h, a, c, d, e, f, g, k[1] + Word(w, 1, s), bc);
      Round(g, h, b, c, d, e, f, k[2] + Word(w, 2, s), bc);
      Round(f, g, a, b, c, d, e, k[3] + Word(w, 3, s), bc);
      Round(e, f, h, a, b, c, d, k[4] + Word(w, 4, s), bc);
      Round(d, e, g, h, a, b, c, k[5] + Word(w, 5, s), bc);
      Round(c, d, f, g, h, a, b, k[6] + Word(w, 6, s), bc);
      Round(b, c, e, f, g, h, a, k[7] + Word(w, 7, s), bc);
      Round(a, b, d, e, f, g, h, k[8] + Word(w, 8, s), bc);
      Round(h, a, c, d, e, f, g, k[9] + Word(w, 9, s), bc);
      Round(g, h, b, c, d, e, f, k[10] + Word(w, 10, s), bc);
      Round(f, g, a, b, c, d, e, k[11] + Word(w, 11, s), bc);
      Round(e, f, h, a, b, c, d, k[12] + Word(w, 12, s), bc);
      Round(d, e, g, h, a, b, c, k[13] + Word(w, 13, s), bc);
      Round(c, d, f, g, h, a, b, k[14] + Word(w, 14, s), bc);
      Round(b, c, e, f, g, h, a, k[15] + Word(w, 15, s), bc);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

namespace {

Sha256BlocksFunction forcedBlocks = nullptr;

Sha256BlocksFunction FastestBlocks() {
  // Asking the processor once is enough; a function-local static is
  // initialised once even when threads race to it.
  static const Sha256BlocksFunction fastest = [] {
    Sha256Path paths[SHA256_PATHS_MAX];
    return paths[Sha256Paths(paths) - 1].blocks;
  }();
  return fastest;
}

}  // namespace

int Sha256Paths(Sha256Path* paths) {
  int n = 0;
  paths[n++] = {"plain", Sha256BlocksPlain};
#if TCPFLASH_SHA256_X86
  if (Sha256ExtensionsPresent()) paths[n++] = {"extensions", Sha256BlocksExtensions};
#endif
  return n;
}

void UseSha256Blocks(Sha256BlocksFunction blocks) { forcedBlocks = blocks; }

Sha256::Sha256() : blocks_(forcedBlocks != nullptr ? forcedBlocks : FastestBlocks()) {
  std::memcpy(state_, kInitialState, sizeof state_);
}

void Sha256::Update(const uint8_t* data, size_t size) {
  if (size == 0) return;
  totalBytes_ += size;
  if (blockUsed_ > 0) {
    const size_t take = size < sizeof block_ - blockUsed_ ? size : sizeof block_ - blockUsed_;
    std::memcpy(block_ + blockUsed_, data, take);
    blockUsed_ += take;
    data += take;
    size -= take;
    if (blockUsed_ < sizeof block_) return;
    blocks_(state_, block_, 1);
    blockUsed_ = 0;
  }
  // Whole blocks straight from the caller's bytes, all in one call: the
  // extension path keeps the state in registers between them.
  const size_t whole = size / sizeof block_;
  if (whole > 0) {
    blocks_(state_, data, whole);
    data += whole * sizeof block_;
    size -= whole * sizeof block_;
  }
  if (size > 0) {
    std::memcpy(block_, data, size);
    blockUsed_ = size;
  }
}

void Sha256::Finish(uint8_t* digest) {
  const uint64_t bitLength = totalBytes_ * 8;
  // A one bit, zeros up to 56 bytes into a block, then the length in bits.
  block_[blockUsed_++] = 0x80;
  if (blockUsed_ > 56) {
    std::memset(block_ + blockUsed_, 0, sizeof block_ - blockUsed_);
    blocks_(state_, block_, 1);
    blockUsed_ = 0;
  }
  std::memset(block_ + blockUsed_, 0, 56 - blockUsed_);
  for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<uint8_t>(bitLength >> (56 - 8 * i));
  blocks_(state_, block_, 1);
  blockUsed_ = 0;
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state_[i]);
  }
}

void Sha256Hex(const uint8_t* digest, char* hex) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < SHA256_DIGEST_SIZE; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  hex[2 * SHA256_DIGEST_SIZE] = '\0';
}

int Sha256OfStream(FILE* file, char* hex, long long* size) {
  Sha256 hash;
  static uint8_t buffer[1 << 16];
  long long total = 0;
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    hash.Update(buffer, got);
    total += static_cast<long long>(got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file) != 0) return -1;
  uint8_t digest[SHA256_DIGEST_SIZE];
  hash.Finish(digest);
  Sha256Hex(digest, hex);
  *size = total;
  return 0;
}
