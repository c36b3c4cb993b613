/*
 * Turns tcpflash's command line into ToolOptions, and refuses bad usage with a message and the
 * usage lines on stderr. ParseToolOptions walks argv once. SplitJoinedValue splits each argument
 * into an option name and a joined value, TakeValue gives value options their value, and anything
 * that is no option (or comes after --) is kept as positional. Options that only an update uses
 * are noted through NoteUpdateOption, so that CheckOptionsTogether, run on the filled options
 * afterwards, can refuse them next to --info. Every refusal returns 1.
 */
#include "driver/tool_options.h"

#include <cctype>
#include <cstring>

#include "util/number_parse.h"
#include "util/shown_text.h"

namespace {

// Printed at the head of the help text and after each refusal, so both show the same usage.
constexpr const char* kUsageLine =
    "usage: tcpflash [--image FILE] [--progress auto|on|off] [--events FILE]\n"
    "                [--trace FILE] [--expect-sha256 HEX] [--verify]\n"
    "                [--boot-timeout S] [--expect-version TEXT [--skip-current]]\n"
    "                [--ready-timeout S] [address [port]]\n"
    "       tcpflash --info [--events FILE] [--trace FILE] [address [port]]\n";

// An argument is an option when it is /? or starts with '-' followed by anything but a digit: a
// lone "-" and text such as "-5" stay positional.
bool IsOption(const char* arg) {
  if (std::strcmp(arg, "/?") == 0) return true;
  return arg[0] == '-' && arg[1] != '\0' && std::isdigit(static_cast<unsigned char>(arg[1])) == 0;
}

// Prints "tcpflash: what arg", with arg passed through WriteShownText, then the usage lines and a
// pointer to --help. It always returns 1, so callers return its result as the parse status.
int Refuse(const char* what, const char* arg) {
  std::fprintf(stderr, "tcpflash: %s ", what);
  WriteShownText(stderr, arg);
  std::fprintf(stderr, "\n%s(tcpflash --help tells more)\n", kUsageLine);
  return 1;
}

// Example of the message: "--boot-timeout takes seconds from 1 to N, not 0", where N is
// TIME_OPTION_MAX_S.
int RefuseSeconds(const char* option, const char* value) {
  char what[64];
  std::snprintf(what, sizeof what, "%s takes seconds from 1 to %d, not", option, TIME_OPTION_MAX_S);
  return Refuse(what, value);
}

// Exact, case-sensitive match against the three names; when none matches, *mode keeps its value
// and false is returned.
bool ParseProgressMode(const char* text, ProgressMode* mode) {
  const struct {
    const char* name;
    ProgressMode mode;
  } kModes[] = {
      {"auto", ProgressMode::kAuto}, {"on", ProgressMode::kOn}, {"off", ProgressMode::kOff}};
  for (const auto& m : kModes) {
    if (std::strcmp(text, m.name) == 0) {
      *mode = m.mode;
      return true;
    }
  }
  return false;
}

// Reads 64 hex digits (either case) into digest[0,SHA256_DIGEST_SIZE).
bool ParseSha256(const char* text, uint8_t* digest) {
  // The length is checked first, so ParseHexBytes only ever sees exactly 2 * SHA256_DIGEST_SIZE
  // characters; an empty or shorter text is refused before any digit is read.
  return std::strlen(text) == 2 * SHA256_DIGEST_SIZE &&
         ParseHexBytes(text, SHA256_DIGEST_SIZE, digest);
}

// Reads whole seconds, 1 to TIME_OPTION_MAX_S, decimal digits only.
bool ParseSeconds(const char* text, int* seconds) {
  return ParseDecimal(text, 1, TIME_OPTION_MAX_S, seconds);
}

// Notes option as one that only an update uses, unless one was noted before.
void NoteUpdateOption(const char* option, ToolOptions* options) {
  // Only the first update option is kept, so the --info refusal names the one that came first,
  // e.g. --verify for "--verify --image x --info".
  if (options->updateOption == nullptr) options->updateOption = option;
}

// The options that take a value: "--name=VALUE" is read as "--name VALUE".
constexpr const char* kValueOptions[] = {"--image",          "--events",       "--trace",
                                         "--expect-sha256",  "--boot-timeout", "--ready-timeout",
                                         "--expect-version", "--progress"};

// The option arg names: for "--name=VALUE" of an option that takes a value,
// its name from kValueOptions with *joined pointing at VALUE in arg; for
// any other argument arg itself, with *joined null (so that a flag given a
// value stays whole and is refused as unknown).
const char* SplitJoinedValue(const char* arg, const char** joined) {
  *joined = nullptr;
  // Example: "--image=fw.bin" gives "--image" with *joined at "fw.bin". "--verify=1" matches no
  // value option and comes back whole. Only the first '=' splits, so "--expect-version=a=b" joins
  // "a=b".
  const char* equals = std::strchr(arg, '=');
  if (equals == nullptr) return arg;
  const size_t nameLength = static_cast<size_t>(equals - arg);
  for (const char* name : kValueOptions) {
    // The length is compared as well as the text, so a shorter prefix such as "--im=x" matches no
    // option.
    if (std::strlen(name) == nameLength && std::strncmp(arg, name, nameLength) == 0) {
      *joined = equals + 1;
      return name;
    }
  }
  return arg;
}

// The value of the option at argv[*i]: joined when not null, else the next
// argument, onto which *i then moves. Null when there is none.
const char* TakeValue(int argc, char** argv, int* i, const char* joined) {
  // A joined value counts even when empty: "--image=" gives "" and does not take the next
  // argument.
  if (joined != nullptr) return joined;
  // For an option that is the last argument there is no value, and *i stays where it was.
  if (*i + 1 >= argc) return nullptr;
  return argv[++*i];
}

// Only the first POSITIONAL_KEPT arguments are stored, but all are counted, so positionalCount
// tells how many were given even beyond what is kept.
void KeepPositional(char* arg, ToolOptions* options) {
  if (options->positionalCount < POSITIONAL_KEPT) {
    options->positional[options->positionalCount] = arg;
  }
  ++options->positionalCount;
}

}  // namespace

int ParseToolOptions(int argc, char** argv, ToolOptions* options) {
  options->positionalCount = 0;
  // The program name counts as positional 0, so a line with address and port gives positionalCount
  // 3; with argc 0 nothing is kept.
  if (argc > 0) KeepPositional(argv[0], options);
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    const char* joined = nullptr;
    // The split is made for every argument, but only the value options compare name; flags compare
    // arg, so a flag with "=VALUE" matches nothing and ends as an unknown option.
    const char* name = SplitJoinedValue(arg, &joined);
    // After "--" every argument is positional, even one that starts with '-'.
    if (optionsEnded || !IsOption(arg)) {
      KeepPositional(arg, options);
    } else if (std::strcmp(arg, "--") == 0) {
      optionsEnded = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0 ||
               std::strcmp(arg, "/?") == 0) {
      options->help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      options->version = true;
    } else if (std::strcmp(name, "--image") == 0) {
      const char* value = TakeValue(argc, argv, &i, joined);
      // An empty path is refused here, whereas --expect-sha256 and --progress leave an empty value
      // to their own checks, which find no digest or no mode in it.
      if (value == nullptr || value[0] == '\0') return Refuse("missing value for", name);
      // A repeated value option overwrites the earlier value: the last one on the line counts.
      options->imagePath = value;
      NoteUpdateOption(name, options);
    } else if (std::strcmp(name, "--events") == 0) {
      const char* value = TakeValue(argc, argv, &i, joined);
      if (value == nullptr || value[0] == '\0') return Refuse("missing value for", name);
      options->eventsPath = value;
    } else if (std::strcmp(name, "--trace") == 0) {
      const char* value = TakeValue(argc, argv, &i, joined);
      if (value == nullptr || value[0] == '\0') return Refuse("missing value for", name);
      options->tracePath = value;
    } else if (std::strcmp(name, "--expect-sha256") == 0) {
      const char* value = TakeValue(argc, argv, &i, joined);
      if (value == nullptr) return Refuse("missing value for", name);
      if (!ParseSha256(value, options->expectedSha256)) {
        return Refuse("--expect-sha256 takes 64 hex digits, not", value);
      }
      options->hasExpectedSha256 = true;
      NoteUpdateOption(name, options);
    } else if (std::strcmp(arg, "--verify") == 0) {
      options->proof.verify = true;
      NoteUpdateOption(arg, options);
    } else if (std::strcmp(name, "--boot-timeout") == 0) {
      const char* value = TakeValue(argc, argv, &i, joined);
      if (value == nullptr) return Refuse("missing value for", name);
      if (!ParseSeconds(value, &options->proof.bootTimeoutS)) return RefuseSeconds(name, value);
    } else if (std::strcmp(name, "--ready-timeout") == 0) {
      const char* value = TakeValue(argc, argv, &i, joined);
      if (value == nullptr) return Refuse("missing value for", name);
      if (!ParseSeconds(value, &options->proof.readyTimeoutS)) return RefuseSeconds(name, value);
    } else if (std::strcmp(name, "--expect-version") == 0) {
      const char* value = TakeValue(argc, argv, &i, joined);
      if (value == nullptr || value[0] == '\0') return Refuse("missing value for", name);
      if (const char* problem = ExpectVersionProblem(value)) return Refuse(problem, value);
      options->proof.expectVersion = value;
      // --expect-version also turns on verify, so the version check needs no --verify of its own.
      options->proof.verify = true;
      NoteUpdateOption(name, options);
    } else if (std::strcmp(arg, "--skip-current") == 0) {
      options->proof.skipCurrent = true;
      NoteUpdateOption(arg, options);
    } else if (std::strcmp(arg, "--info") == 0) {
      options->info = true;
    } else if (std::strcmp(name, "--progress") == 0) {
      const char* value = TakeValue(argc, argv, &i, joined);
      if (value == nullptr) return Refuse("missing value for", name);
      if (!ParseProgressMode(value, &options->progress)) {
        return Refuse("--progress takes auto, on or off, not", value);
      }
    } else {
      // Any other argument that looks like an option, a flag given "=VALUE" included, ends the
      // parse here.
      return Refuse("unknown option", arg);
    }
  }
  return 0;
}

// Needs the whole line parsed: SkipCurrentProblem judges --skip-current against the proof settings
// and its message is shown with "--expect-version"; then any noted update option next to --info is
// refused, naming the first noted.
int CheckOptionsTogether(const ToolOptions& options) {
  if (const char* problem = SkipCurrentProblem(options.proof)) {
    return Refuse(problem, "--expect-version");
  }
  if (options.info && options.updateOption != nullptr) {
    return Refuse("--info changes nothing and takes no", options.updateOption);
  }
  return 0;
}

// Writes the usage lines, then the full help text, to out.
void PrintToolUsage(FILE* out) {
  std::fputs(kUsageLine, out);
  std::fputs(
      "Loads a firmware image into an ARM7/ARM9 board over TCP/IP: switches its\n"
      "application to the update loader, streams the image, has it flashed, waits\n"
      "until the board is ready and resets it.\n"
      "\n"
      "  address            the board's IPv4 address: four numbers 0-255 without\n"
      "                     leading zeros (192.168.14.17, not 192.168.14.017); up to\n"
      "                     three characters are completed to 192.168.14.<address>.\n"
      "                     Without an address (or with three or more arguments) the\n"
      "                     tool asks for one.\n"
      "  port               TCP port, 1 to 65535 in decimal digits (default 6666)\n"
      "  --image FILE       image to flash (default: image.uncompressed in the\n"
      "                     working directory); it must be a regular file and is\n"
      "                     sent unchanged\n"
      "  --progress MODE    progress line on standard error: auto (when it is a\n"
      "                     terminal), on or off (default auto)\n"
      "  --events FILE      write the run's events to FILE as JSON Lines, each\n"
      "                     line as it happens; - is standard error (the\n"
      "                     progress line is then off)\n"
      "  --trace FILE       write the run's traffic to FILE as a capture (pcapng)\n"
      "                     that Wireshark opens: every connection, every byte\n"
      "  --expect-sha256 HEX  the image must hash to HEX (64 hex digits): checked\n"
      "                     before connecting, and the bytes sent are hashed as\n"
      "                     they go out\n"
      "  --verify           after the update, check that the board starts its\n"
      "                     application again\n"
      "  --boot-timeout S   how long --verify waits for the board (default 60)\n"
      "  --expect-version TEXT  the application version the board must report\n"
      "                     after the update (implies --verify)\n"
      "  --skip-current     with --expect-version: a board that already runs TEXT\n"
      "                     is left as it is\n"
      "  --ready-timeout S  give up on a board still busy after S seconds of\n"
      "                     flashing (default 600)\n"
      "  --info             tell what the board runs (mode and version) and change\n"
      "                     nothing; needs no image\n"
      "  -h, --help, /?     this text\n"
      "  --version          the program's version\n"
      "\n"
      "Exit status:\n"
      "  0    the board was flashed as ordered (with --verify: and runs its\n"
      "       application); with --info: the board's mode was read; with\n"
      "       --skip-current: the board already ran the expected version\n"
      "  1    no update was attempted: bad usage (a port that is no port\n"
      "       included), no image file, an image that does not match\n"
      "       --expect-sha256, no sockets library, no address, an address that\n"
      "       is none (\"s err\"), or the first connection failed\n"
      "  2    the image went out and was flashed, but the board does not run\n"
      "       what was asked (--verify, --expect-version)\n"
      "  255  (-1) the update run failed; the console output tells where\n",
      out);
}
