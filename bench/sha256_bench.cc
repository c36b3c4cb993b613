// How fast SHA-256 hashes, on each path this processor runs (the plain one
// and, where present, the x86 SHA extensions): a 1 MiB message of random
// bytes handed over in 64 KiB pieces (as a file is hashed before the
// transfer) and in 750-byte pieces (as each frame's bytes are hashed while
// they go out). Prints bytes/s of message per path and piece size.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/loader_commands.h"
#include "util/sha256.h"
#include "util/sha256_paths.h"

namespace {

constexpr size_t kMessageBytes = 1u << 20;

const std::vector<uint8_t>& Message() {
  static const std::vector<uint8_t> bytes = [] {
    std::mt19937 rng(5);
    std::vector<uint8_t> b(kMessageBytes);
    for (uint8_t& byte : b) byte = static_cast<uint8_t>(rng());
    return b;
  }();
  return bytes;
}

void HashInPieces(benchmark::State& state, Sha256BlocksFunction blocks, size_t piece) {
  const std::vector<uint8_t>& message = Message();
  UseSha256Blocks(blocks);
  uint8_t digest[SHA256_DIGEST_SIZE];
  for (auto _ : state) {
    Sha256 hash;
    for (size_t at = 0; at < message.size(); at += piece) {
      hash.Update(message.data() + at, std::min(piece, message.size() - at));
    }
    hash.Finish(digest);
    benchmark::DoNotOptimize(digest);
  }
  UseSha256Blocks(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(message.size()));
}

}  // namespace

// Registers BM_Sha256_<path>/<piece> for every path this processor runs.
int main(int argc, char** argv) {
  Sha256Path paths[SHA256_PATHS_MAX];
  const int n = Sha256Paths(paths);
  for (int i = 0; i < n; ++i) {
    for (size_t piece : {size_t{1} << 16, size_t{IMAGE_BLOCK_SIZE}}) {
      const Sha256BlocksFunction blocks = paths[i].blocks;
      benchmark::RegisterBenchmark(
          ("BM_Sha256_" + std::string(paths[i].name) + "/" + std::to_string(piece)).c_str(),
          [blocks, piece](benchmark::State& state) { HashInPieces(state, blocks, piece); });
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
