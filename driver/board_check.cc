#include "driver/board_check.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "net/interrupt.h"
#include "net/tcp_endpoint.h"
#include "protocol/app_commands.h"
#include "protocol/loader_commands.h"

int ReadRunningFirmware(TcpEndpoint& endpoint, RunObserver& events, RunningFirmware* firmware) {
  firmware->hasVersion = false;
  firmware->lineOpen = false;
  firmware->mode = QueryDeviceMode(endpoint);
  events.ModeReported(firmware->mode > 0 ? firmware->mode : 0);
  if (firmware->mode < 1) return firmware->mode;
  std::printf("Device found %d\r\n", firmware->mode);
  const bool application = firmware->mode == MODE_APPLICATION;
  const int read = application ? RequestAppVersion(endpoint, &firmware->version)
                               : RequestLoaderVersion(endpoint, &firmware->version);
  if (read == 0) {
    firmware->hasVersion = true;
    firmware->lineOpen = !application;
    events.VersionReported(application ? VersionOf::kApplication : VersionOf::kLoader,
                           firmware->version.bytes, firmware->version.length);
  } else if (!application) {
    std::printf("Version request error!\r\n");
  }
  return firmware->mode;
}

void PrintVersion(const VersionText& version) { PrintVersionText(version.bytes, version.length); }

namespace {

// The length of text[0,n) without its trailing spaces and NUL bytes.
size_t UnpaddedLength(const uint8_t* text, size_t n) {
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return n;
}

}  // namespace

bool VersionIs(const VersionText& version, const char* expected) {
  const auto* want = reinterpret_cast<const uint8_t*>(expected);
  const size_t wantLength = UnpaddedLength(want, std::strlen(expected));
  const size_t haveLength =
      UnpaddedLength(version.bytes, static_cast<size_t>(version.length > 0 ? version.length : 0));
  return haveLength == wantLength && std::memcmp(version.bytes, want, wantLength) == 0;
}

RunFailure CheckBoot(TcpEndpoint& endpoint, int bootTimeoutS, const char* expectVersion,
                     RunObserver& events, RunningFirmware* firmware) {
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::milliseconds;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(bootTimeoutS);
  const Clock::time_point lastAttempt = deadline - Ms(BOOT_LAST_ATTEMPT_LEAD_MS);
  const int connectTimeoutMs = endpoint.connectTimeoutMs;
  std::printf("Checking that the board starts its application...");
  bool answered = false;
  for (int attempt = 1;; ++attempt) {
    // A board needs a moment to restart: right after the close its old
    // firmware may still take a connection that it never serves. The
    // attempts keep their pace whatever the connections cost, and the last
    // one comes just before the bound, so that the whole time is watched.
    Clock::time_point at = start + Ms(static_cast<long long>(attempt) * BOOT_ATTEMPT_PAUSE_MS);
    const bool last = at >= lastAttempt;
    if (last) at = lastAttempt;
    const Clock::time_point now = Clock::now();
    if (at > now) {
      InterruptibleSleep(
          static_cast<unsigned long>(std::chrono::duration_cast<Ms>(at - now).count()));
    }
    // Rounded up: an attempt cut to the time left hangs until the bound is
    // reached, not a moment short of it (which would make room for one more).
    const long long leftMs = std::chrono::ceil<Ms>(deadline - Clock::now()).count();
    const long long allowedMs =
        leftMs > BOOT_LAST_ATTEMPT_LEAD_MS ? leftMs : BOOT_LAST_ATTEMPT_LEAD_MS;
    endpoint.connectTimeoutMs =
        allowedMs < connectTimeoutMs ? static_cast<int>(allowedMs) : connectTimeoutMs;
    if (endpoint.Connect() == 0) {
      events.Connected(attempt);
      ReadRunningFirmware(endpoint, events, firmware);
      endpoint.Close();
      // An application that cannot tell its version yet is still starting.
      answered = firmware->mode > MODE_APPLICATION ||
                 (firmware->mode == MODE_APPLICATION && firmware->hasVersion);
      if (answered) break;
    }
    // An attempt that ran past the bound (a board that took the connection
    // but answered slowly) was the last one too.
    if (last || Clock::now() >= deadline) break;
  }
  endpoint.connectTimeoutMs = connectTimeoutMs;
  if (!answered) {
    std::printf("The board did not start its application within %d s\r\n", bootTimeoutS);
    return RunFailure::kBoot;
  }
  if (firmware->mode != MODE_APPLICATION) {
    if (firmware->lineOpen) std::printf("\r\n");
    std::printf("The board started its update loader again, not its application\r\n");
    return RunFailure::kBootLoader;
  }
  if (expectVersion != nullptr && !VersionIs(firmware->version, expectVersion)) {
    std::printf("Board runs version ");
    PrintVersion(firmware->version);
    std::printf(", not %s\r\n", expectVersion);
    return RunFailure::kVersionMismatch;
  }
  std::printf("Board runs its application, version ");
  PrintVersion(firmware->version);
  std::printf("\r\n");
  return RunFailure::kNone;
}
