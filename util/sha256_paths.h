// The compression functions behind Sha256, one per way of computing it, so
// that the tests and the benchmark can run each on its own. Sha256 objects
// take the fastest one this processor runs, chosen once at run time.
#ifndef TCPFLASH_UTIL_SHA256_PATHS_H_
#define TCPFLASH_UTIL_SHA256_PATHS_H_

#include <cstddef>
#include <cstdint>

// The 64 round constants, aligned for 16-byte vector loads.
alignas(16) extern const uint32_t SHA256_ROUND_CONSTANTS[64];

// Folds count 64-byte blocks, blocks[0,64*count), into state[0,8) (the eight
// working words, a first); blocks may be null when count is 0.
using Sha256BlocksFunction = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);

// Portable C++: the path wherever the processor has no SHA instructions.
void Sha256BlocksPlain(uint32_t* state, const uint8_t* blocks, size_t count);

// x86 SHA extensions (util/sha256_x86.cc, built for x86 targets only).
// Sha256ExtensionsPresent says whether this processor has them (SHA, SSE4.1
// and SSSE3); Sha256BlocksExtensions must be called only when it says so.
bool Sha256ExtensionsPresent();
void Sha256BlocksExtensions(uint32_t* state, const uint8_t* blocks, size_t count);

struct Sha256Path {
  const char* name;  // "plain" or "extensions"
  Sha256BlocksFunction blocks;
};
constexpr int SHA256_PATHS_MAX = 2;

// Writes the paths this build has and this processor runs to
// paths[0,SHA256_PATHS_MAX), the plain path first and the fastest last.
// Returns how many it wrote (1 or 2).
int Sha256Paths(Sha256Path* paths);

// Makes the Sha256 objects constructed afterwards use blocks; null restores
// the fastest path. For the tests and the benchmark: call it while no other
// thread constructs Sha256 objects.
void UseSha256Blocks(Sha256BlocksFunction blocks);

#endif  // TCPFLASH_UTIL_SHA256_PATHS_H_
