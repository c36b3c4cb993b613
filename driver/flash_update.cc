#include "driver/flash_update.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "driver/event_writer.h"
#include "driver/file_stamp.h"
#include "driver/output_file.h"
#include "driver/progress.h"
#include "driver/run_events.h"
#include "driver/select_target.h"
#include "driver/terminal.h"
#include "driver/tool_options.h"
#include "driver/trace_output.h"
#include "driver/update_run.h"
#include "net/interrupt.h"
#include "net/tcp_endpoint.h"
#include "util/regular_file.h"
#include "util/sha256.h"
#include "util/shown_text.h"
#include "util/tool_version.h"

namespace {

// Writes "tcpflash: <before><path shown><after>\n" on standard error.
void TellAboutPath(const char* before, const char* path, const char* after) {
  std::fprintf(stderr, "tcpflash: %s", before);
  WriteShownText(stderr, path);
  std::fprintf(stderr, "%s\n", after);
}

// Opens the event stream that options name: standard error for "-", else
// the file, created or truncated. Returns null with *refused false when no
// events are wanted; null with *refused true after a message when the file
// cannot be written or is the image itself.
FILE* OpenEvents(const ToolOptions& options, bool* refused) {
  *refused = false;
  const char* path = options.eventsPath;
  if (path == nullptr) return nullptr;
  if (std::strcmp(path, "-") == 0) return stderr;
  std::error_code error;
  if (std::filesystem::equivalent(path, options.imagePath, error)) {
    TellAboutPath("--events ", path, " names the image");
    *refused = true;
    return nullptr;
  }
  int openError = 0;
  FILE* file = OpenOutputFile(path, &openError);
  if (file == nullptr) {
    char reason[128];
    std::snprintf(
        reason, sizeof reason, " (%s)",
        openError == OUTPUT_NO_READER ? "a FIFO that no process reads" : std::strerror(openError));
    TellAboutPath("cannot write the events to ", path, reason);
    *refused = true;
  }
  return file;
}

// What an interrupt must end: the run's event stream and, while they exist,
// its connection and progress display.
struct RunInProgress {
  RunObserver* events = nullptr;
  EventWriter* writer = nullptr;
  FILE* eventsFile = nullptr;  // null without --events
  bool info = false;
  TcpEndpoint* endpoint = nullptr;
  Progress* progress = nullptr;
  TraceOutput* trace = nullptr;
};

// The end of every run: reports result (its status already set) and closes
// the event stream. Returns the exit status.
int EndRun(RunInProgress& run, RunResult& result) {
  result.flashed =
      result.status == 0 && result.failure == RunFailure::kNone && !run.info && !result.skipped;
  run.trace->End(result);
  run.events->Ended(result);
  if (run.eventsFile != nullptr && run.eventsFile != stderr && std::fclose(run.eventsFile) != 0) {
    run.writer->WriteFailed(errno);
  }
  return result.status;
}

// The end of a run that an interrupt stopped, called from the wait that
// noticed it: the console says so on a line of its own, the connection is
// closed and the result reported, and the process ends with -1.
[[noreturn]] void EndInterrupted(void* context) {
  auto& run = *static_cast<RunInProgress*>(context);
  SetInterruptEnd(nullptr, nullptr);
  if (run.progress != nullptr) run.progress->Erase();
  std::printf("\r\nInterrupted\r\n");
  if (run.endpoint != nullptr) {
    run.endpoint->Close();
    WSACleanup();
  }
  RunResult result;
  result.status = -1;
  result.failure = RunFailure::kInterrupted;
  std::exit(EndRun(run, result));
}

// Hashes the image from its first byte into digest[0,SHA256_DIGEST_SIZE)
// and compares it with expected (when not null), leaving the stream at its
// first byte again. Returns 0 when it was hashed (and matches); 1 after a
// message and with *failure set when the file could not be read or does not
// match.
int HashOpenedImage(FILE* image, long long imageSize, const uint8_t* expected, uint8_t* digest,
                    RunFailure* failure) {
  static uint8_t chunk[1 << 16];
  Sha256 sha;
  long long hashed = 0;
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, image)) > 0) {
    sha.Update(chunk, n);
    hashed += static_cast<long long>(n);
  }
  sha.Finish(digest);
  if (std::ferror(image) != 0 || std::fseek(image, 0, SEEK_SET) != 0) {
    std::printf("Image read error\n");
    *failure = RunFailure::kImageUnreadable;
    return 1;
  }
  // A size that moved since the file was opened is another image too.
  if (expected != nullptr &&
      (hashed != imageSize || std::memcmp(digest, expected, SHA256_DIGEST_SIZE) != 0)) {
    std::printf("Image does not match the expected SHA-256\n");
    *failure = RunFailure::kImageMismatch;
    return 1;
  }
  return 0;
}

// Refuses a trace path that names the image: the image would be lost.
// Returns 0, or 1 after a message.
int CheckTracePath(const ToolOptions& options) {
  if (options.tracePath == nullptr || options.info) return 0;
  std::error_code error;
  if (!std::filesystem::equivalent(options.tracePath, options.imagePath, error)) return 0;
  TellAboutPath("--trace ", options.tracePath, " names the image");
  return 1;
}

// Opens the trace that options ask for, its header naming the image (path,
// size, SHA-256). imageSha256 is the image's digest taken when it was opened
// (null with --info, which sends none). Returns the observer for the
// endpoint, or null (no trace, or one that cannot be written).
EndpointObserver* OpenTrace(const ToolOptions& options, long long imageSize,
                            const uint8_t* imageSha256, TraceOutput* trace) {
  if (options.tracePath == nullptr) return nullptr;
  char application[80];
  std::snprintf(application, sizeof application, "tcpflash %s", ToolVersionText());
  char comment[PCAPNG_TEXT_MAX];
  if (imageSha256 == nullptr) {
    std::snprintf(comment, sizeof comment, "tcpflash --info: no image");
  } else {
    char hex[SHA256_HEX_SIZE];
    Sha256Hex(imageSha256, hex);
    std::snprintf(comment, sizeof comment, "image %s, %lld bytes, SHA-256 %s", options.imagePath,
                  imageSize, hex);
  }
  return trace->Open(options.tracePath, application, comment);
}

// The run after the options were read: everything from the banner to the
// end. Returns the exit status, with result's failure, skipped and version
// after set.
int Run(const ToolOptions& options, FILE* input, bool eventsOnStderr, RunObserver& events,
        RunResult* result, RunInProgress& run) {
  // Refused once the options were read, so that the events tell it too.
  if (CheckOptionsTogether(options) != 0) {
    result->failure = RunFailure::kUsage;
    return 1;
  }
  std::printf("TCP/IP Application Flash Utility Version %s fuer Arm7 und Arm9 %s\r\n", "0.07",
              "(06.02.2008)");
  char address[ADDRESS_TEXT_SIZE];
  int port = DEFAULT_PORT;
  const int kept =
      options.positionalCount < POSITIONAL_KEPT ? options.positionalCount : POSITIONAL_KEPT;
  const int selected = SelectTarget(kept, options.positional, input, address, &port);
  if (selected != 0) {
    result->failure = selected == SELECT_NO_INPUT ? RunFailure::kNoAddress : RunFailure::kUsage;
    return 1;
  }
  CompleteAddress(address);

  // --info changes nothing, so it needs no image.
  FILE* image = nullptr;
  long long imageSize = 0;
  FileStamp openedStamp;
  UpdateChecks checks;
  if (options.info) {
    events.Started(address, port, nullptr, -1);
  } else {
    image = OpenRegularFile(options.imagePath, &imageSize);
    events.Started(address, port, options.imagePath, image != nullptr ? imageSize : -1);
    if (image == nullptr) {
      std::printf("Cannot open ");
      WriteShownText(stdout, options.imagePath);
      std::printf("\n");
      result->failure = RunFailure::kNoImage;
      return 1;
    }
    // The image is read 750 bytes at a time; a large buffer saves system calls.
    static char imageBuffer[1 << 16];
    std::setvbuf(image, imageBuffer, _IOFBF, sizeof imageBuffer);
    if (ReadFileStamp(image, &openedStamp) == 0) checks.openedStamp = &openedStamp;
    // Hashed once now, before the network is touched: what goes out must
    // hash the same, or the image changed on its way (the stamps cannot
    // tell every such change, a write through a shared mapping not).
    static uint8_t imageSha256[SHA256_DIGEST_SIZE];
    if (HashOpenedImage(image, imageSize,
                        options.hasExpectedSha256 ? options.expectedSha256 : nullptr, imageSha256,
                        &result->failure) != 0) {
      return 1;
    }
    checks.imageSha256 = imageSha256;
    checks.readyTimeoutS = options.readyTimeoutS;
    checks.verify = options.verify;
    checks.bootTimeoutS = options.bootTimeoutS;
    checks.expectVersion = options.expectVersion;
    checks.skipCurrent = options.skipCurrent;
  }

  // One endpoint for the whole run, across the reconnect to the update loader.
  TcpEndpoint endpoint;
  run.endpoint = &endpoint;
  endpoint.observer = OpenTrace(options, imageSize, checks.imageSha256, run.trace);
  std::printf("Connecting to %s port %d\r\n", address, port);
  endpoint.SetTarget("", address, port);
  if (endpoint.startupError != 0) {
    std::printf("dll err\n");
    result->failure = RunFailure::kSockets;
    return 1;
  }
  const int connected = endpoint.Connect();
  if (connected == CONNECT_BAD_ADDRESS) {
    std::fputs("tcpflash: \"", stderr);
    WriteShownText(stderr, address);
    std::fputs("\" is no IPv4 address (four numbers 0-255 without leading zeros)\n", stderr);
  }
  if (connected != 0) {
    result->failure = connected == CONNECT_BAD_ADDRESS ? RunFailure::kAddress
                      : connected == CONNECT_NO_SOCKET ? RunFailure::kNoSocket
                                                       : RunFailure::kConnect;
    // No update happened, which a script must be able to tell.
    return OrderlyEnd(endpoint, "s error!\n", 1);
  }
  std::printf("s init ok\n");
  events.Connected(1);
  if (options.info) return RunInfo(endpoint, events, result);
  // Standard output stays the exact transcript: the progress display goes
  // to standard error, and by default only when someone watches it there.
  const bool showProgress =
      !eventsOnStderr && (options.progress == ProgressMode::kOn ||
                          (options.progress == ProgressMode::kAuto && IsTerminal(stderr)));
  Progress progress(stderr, showProgress);
  run.progress = &progress;
  return RunUpdate(endpoint, image, imageSize, checks, progress, events, result);
}

}  // namespace

int RunFlashUpdate(int argc, char** argv, FILE* input) {
  const long long startMs = SteadyMilliseconds();
  ToolOptions options;
  if (ParseToolOptions(argc, argv, &options) != 0) return 1;
  if (options.help) {
    PrintToolUsage(stdout);
    return 0;
  }
  if (options.version) {
    PrintToolVersion(stdout);
    return 0;
  }
  if (CheckTracePath(options) != 0) return 1;
  bool refused = false;
  FILE* eventsFile = OpenEvents(options, &refused);
  if (refused) return 1;
  EventWriter writer(eventsFile, eventsFile == stderr ? "standard error" : options.eventsPath,
                     ToolVersionText(), startMs);
  SilentRunObserver silent;
  RunObserver& events = eventsFile != nullptr ? static_cast<RunObserver&>(writer) : silent;

  // Large (it holds a packet's room twice): not on the stack.
  static TraceOutput trace;
  // From here on an interrupt ends the run at the next wait, as a failure
  // with its result reported. Without the handlers the run goes on as before.
  RunInProgress run;
  run.events = &events;
  run.writer = &writer;
  run.eventsFile = eventsFile;
  run.info = options.info;
  run.trace = &trace;
  SetInterruptEnd(EndInterrupted, &run);
  CatchInterrupts();
  RunResult result;
  result.status = Run(options, input, eventsFile == stderr, events, &result, run);
  // The run is over: an interrupt now changes nothing of its end.
  SetInterruptEnd(nullptr, nullptr);
  return EndRun(run, result);
}
