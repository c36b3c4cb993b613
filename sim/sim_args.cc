/*
 * Fills SimOptions from the simulator's command line with CLI11. Three tables (switches, bounded
 * whole numbers, STEP[:K] faults) and a list of other valued names drive both the option
 * declarations and the checks. Each value passes through one CLI11 validator that calls TakeValue,
 * so a value is parsed and written into its field while CLI11 reads it. ArgumentsFor first
 * rebuilds argv as CLI11's reversed argument vector, rewriting an empty "--name=" and refusing a
 * flag given "=VALUE". ParseSimArgs declares the options, parses, turns CLI11's exceptions into
 * one refusal line on stderr, and then applies the checks that span several options.
 */
#include "sim/sim_args.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "protocol/device_peer.h"
#include "protocol/wire_format.h"
#include "util/argument_text.h"
#include "util/number_parse.h"

namespace {

// Options that take no value: the switch they set.
struct FlagOption {
  const char* name;
  // A pointer to member, so one constexpr row serves whichever SimOptions DeclareOptions is given.
  bool SimOptions::*field;
};

// Each row becomes a CLI11 flag in DeclareOptions and is seen by ArgumentsFor as an option that
// takes no value, so a new on/off option needs only a row here, its field and its line in the
// usage text.
constexpr FlagOption kFlags[] = {
    {"--once", &SimOptions::once},
    {"--quiet", &SimOptions::quiet},
    {"--bad-state", &SimOptions::badState},
    {"--no-loader", &SimOptions::noLoader},
    {"--stay-app", &SimOptions::stayApp},
    {"--fragment", &SimOptions::fragment},
    {"--ack-everything", &SimOptions::ackEverything},
    {"--blackhole", &SimOptions::blackhole},
    {"--blackhole-after-switch", &SimOptions::blackholeAfterSwitch},
    {"--busy-forever", &SimOptions::busyForever},
    {"--until-boot", &SimOptions::untilBoot},
    {"--no-boot", &SimOptions::noBoot},
    {"--boot-into-loader", &SimOptions::bootIntoLoader},
};

// Options that take a whole number within [low, high].
struct IntOption {
  const char* name;
  int SimOptions::*field;
  // Inclusive bounds handed to ParseDecimal: --mode 255 is taken and 256 refused.
  int low;
  int high;
};

// A low bound of 1 (trickle, stall, link rate) refuses 0, while --window 0, --erase-ms 0 and
// --reboot-ms 0 are accepted.
constexpr IntOption kInts[] = {
    {"--port", &SimOptions::port, 0, 65535},
    {"--mode", &SimOptions::mode, 0, 255},
    {"--busy", &SimOptions::busy, 0, 1000000},
    {"--delay", &SimOptions::delayMs, 0, 600000},
    {"--trickle-ms", &SimOptions::trickleMs, 1, 600000},
    {"--stall-ms", &SimOptions::stallMs, 1, 86400000},
    {"--erase-ms", &SimOptions::eraseMs, 0, 600000},
    {"--link-kbps", &SimOptions::linkKbps, 1, 10000000},
    {"--window", &SimOptions::windowBytes, 0, 64 * 1024 * 1024},
    {"--flash-ms-per-mb", &SimOptions::flashMsPerMb, 0, 600000},
    {"--reboot-ms", &SimOptions::rebootMs, 0, 600000},
};

// Options that take a STEP[:K].
struct StepOption {
  const char* name;
  StepAt SimOptions::*field;
  // True only for --refuse, so "--refuse data" is turned away by StepHasStatus while "--silent-at
  // data" is taken.
  bool needsStatus;  // only steps whose answer carries a status
};

constexpr StepOption kSteps[] = {
    {"--refuse", &SimOptions::refuse, true},       {"--silent-at", &SimOptions::silentAt, false},
    {"--hangup-at", &SimOptions::hangupAt, false}, {"--reset-at", &SimOptions::resetAt, false},
    {"--babble-at", &SimOptions::babbleAt, false}, {"--trickle-at", &SimOptions::trickleAt, false},
    {"--stall-at", &SimOptions::stallAt, false},
};

// Decodes text, in which "\xHH" stands for the byte HH and "\\" for a
// backslash, into out[0,SIM_LOADER_VERSION_SIZE) and its length into
// *length. Returns false for another escape or more than a version reply
// carries.
bool DecodeVersionText(const char* text, char* out, int* length) {
  // Guarantees at least one spare byte in out beyond the longest text accepted.
  static_assert(LOADER_VERSION_MAX_CHARS < SIM_LOADER_VERSION_SIZE, "room for the longest text");
  int n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Checked before each character is stored, so a text of exactly LOADER_VERSION_MAX_CHARS
    // characters passes and one more is refused; an escape counts as one character.
    if (n == LOADER_VERSION_MAX_CHARS) return false;
    int c = static_cast<unsigned char>(*p);
    // A doubled backslash becomes one: skip the first and store the second.
    if (c == '\\' && p[1] == '\\') {
      ++p;
    } else if (c == '\\') {
      // p[2] is read only when p[1] is 'x', p[3] only when p[2] is not the end.
      uint8_t byte = 0;
      // For "\x22", ParseHexBytes reads the two digits after 'x' and yields 0x22; "\n" and a
      // trailing backslash fail because p[1] is not 'x'.
      if (p[1] != 'x' || p[2] == '\0' || !ParseHexBytes(p + 2, 1, &byte)) return false;
      c = byte;
      // Leaves p on the second hex digit; the loop's ++p steps past it, four characters consumed
      // in all.
      p += 3;
    }
    // A decoded zero byte is stored like any other, since the stored length, not a terminator,
    // marks the end.
    out[n++] = static_cast<char>(c);
  }
  *length = n;
  return true;
}

// Takes value into *options as the value of the option named name. Returns
// false for a bad value.
bool TakeValue(const char* name, const char* value, SimOptions* options) {
  // The first row with a matching name decides, and ParseDecimal writes straight into the field
  // through the member pointer.
  for (const IntOption& option : kInts) {
    if (std::strcmp(name, option.name) == 0) {
      return ParseDecimal(value, option.low, option.high, &(options->*option.field));
    }
  }
  for (const StepOption& option : kSteps) {
    if (std::strcmp(name, option.name) != 0) continue;
    StepAt at;
    // ParseStepAt returns 0 on success; "data:0" or "data:" fail there, before any status check.
    if (ParseStepAt(value, &at) != 0 || (option.needsStatus && !StepHasStatus(at.step))) {
      return false;
    }
    options->*option.field = at;
    return true;
  }
  if (std::strcmp(name, "--timeout") == 0) {
    int seconds = 0;
    if (!ParseDecimal(value, 1, 86400, &seconds)) return false;
    // The bound of 86400 s keeps the product at most 86,400,000 ms, within int; "5" gives 5000.
    options->timeoutMs = seconds * 1000;
    return true;
  }
  if (std::strcmp(name, "--image-out") == 0) {
    // Stores the pointer, not a copy, so it stays usable only while argv does.
    options->imageOut = value;
    return true;
  }
  if (std::strcmp(name, "--new-version") == 0) {
    // The version reply has room for this many characters and no more.
    const size_t n = std::strlen(value);
    // Counted in bytes by strlen: "ABCDE" is taken and "ABCDEF" refused.
    if (n == 0 || n > static_cast<size_t>(APP_VERSION_CHARS)) return false;
    options->newVersion = value;
    return true;
  }
  if (std::strcmp(name, "--loader-version") == 0) {
    // Fills the fixed buffer inside *options, so unlike the other texts this one does not depend
    // on argv once parsing is done.
    return DecodeVersionText(value, options->loaderVersion, &options->loaderVersionLength);
  }
  if (std::strcmp(name, "--replay") == 0) {
    // "--replay=" arrives here as an empty value after ArgumentsFor's rewrite and is refused.
    if (value[0] == '\0') return false;
    options->replayPath = value;
    return true;
  }
  if (std::strcmp(name, "--replay-board") == 0) {
    // Read with the capture, where a bad one is told in full.
    if (value[0] == '\0') return false;
    options->replayBoard = value;
    return true;
  }
  if (std::strcmp(name, "--replay-speed") == 0) {
    char* end = nullptr;
    const double speed = std::strtod(value, &end);
    // 1/1000 to 1000 times the recorded pace.
    if (end == value || *end != '\0' || !(speed >= 0.001 && speed <= 1000.0)) return false;
    options->replaySpeed = speed;
    return true;
  }
  // Every name DeclareOptions registers has a branch above, so this is reached only if a name is
  // added to kOtherValueOptions without one.
  return false;
}

// The options that take a value, beside the tables above.
constexpr const char* kOtherValueOptions[] = {"--timeout",        "--image-out", "--new-version",
                                              "--loader-version", "--replay",    "--replay-board",
                                              "--replay-speed"};

// What went wrong on the command line: the text behind "tcpflash-sim: ".
struct Refusal {
  const char* what = nullptr;  // null: nothing
  // The argument or option name printed after what.
  std::string arg;
};

// Declares every option to app: the flags set their field, the values are
// checked and taken by a validator, which notes the option in *badValue
// before it refuses. The fields are set as CLI11 reads them.
void DeclareOptions(CLI::App& app, int argc, const char* const* argv, SimOptions* options,
                    const char** badValue) {
  // CLI11 sets the bool to true when its flag appears; absent flags keep what *options already
  // held.
  for (const FlagOption& flag : kFlags) app.add_flag(flag.name, options->*flag.field);
  // take copies name and the pointers, because it runs later inside app.parse, after
  // DeclareOptions has returned.
  const auto addValue = [&](const char* name) {
    const auto take = [=](std::string& text) {
      // CLI11 passes its own string; ArgumentText finds the argv text behind it, which is what
      // lets stored texts point into argv as the header states. A null result counts as a bad
      // value.
      const char* value = ArgumentText(argc, argv, text);
      // An empty string tells CLI11 the value is valid; TakeValue has already written the field.
      if (value != nullptr && TakeValue(name, value, options)) return std::string();
      *badValue = name;
      return std::string("bad value");
    };
    // Every value is taken in order; the last one given counts.
    app.add_option(name)
        ->check(CLI::Validator(take, std::string(), name))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  // All valued options share the one validator, so TakeValue is the single place where values are
  // checked and stored.
  for (const IntOption& option : kInts) addValue(option.name);
  for (const StepOption& option : kSteps) addValue(option.name);
  for (const char* name : kOtherValueOptions) addValue(name);
}

// CLI11's arguments, last first, from argv[1,argc): "--name=" of an option
// that takes a value becomes "--name" and an empty value (CLI11 would take
// the next argument instead). Refuses a flag given "=VALUE" into *refusal.
std::vector<std::string> ArgumentsFor(const CLI::App& app, int argc, const char* const* argv,
                                      Refusal* refusal) {
  std::vector<std::string> args;
  // Walks argv backwards because CLI11's parse(std::vector<std::string>&) consumes arguments from
  // the back of the vector.
  for (int i = argc - 1; i >= 1; --i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    // Only a "--" argument holding "=" is looked up, by the text before the first "="; anything
    // else passes on unchanged for CLI11 to read or reject.
    const CLI::Option* option = arg.compare(0, 2, "--") == 0 && equals != std::string::npos
                                    ? app.get_option_no_throw(arg.substr(0, equals))
                                    : nullptr;
    if (option != nullptr && option->get_items_expected_max() == 0) {
      // A flag takes no value: "--once=yes" is no option of ours.
      refusal->what = "unknown option";
      // The walk runs backwards and each refusal overwrites the previous one, so the earliest
      // offending argument in argv is the one reported.
      refusal->arg = arg;
    } else if (option != nullptr && equals + 1 == arg.size()) {
      // Pushed in reverse as well: the empty value first, then the name, so CLI11 reads "--port"
      // and then "". "--port=" thus yields {"", "--port"} and ParseDecimal refuses the empty
      // value.
      args.emplace_back();
      args.push_back(arg.substr(0, equals));
    } else {
      // A full "--name=value" stays whole; CLI11 splits it at the first "=", so
      // "--new-version=A=B" gives the value "A=B".
      args.push_back(arg);
    }
  }
  return args;
}

}  // namespace

void PrintSimUsage(FILE* out) {
  // The ranges and lengths in this text are literals, not taken from kInts or the version
  // constants, so a changed bound needs a matching edit here.
  std::fputs(
      "usage: tcpflash-sim [options]\n"
      "Plays the device on a local port: application firmware, then the\n"
      "update loader on the same port once the switch was acknowledged and the tool\n"
      "hung up; after the close command the board restarts into its application.\n"
      "  --port N          port to listen on; 0 picks a free one (default 0)\n"
      "  --mode N          mode reported before the switch, 0-255 (default 1)\n"
      "  --busy N          answer N state polls busy before ready (default 0)\n"
      "  --image-out FILE  write the received image to FILE\n"
      "  --once            end after one session: the tool's disconnect other than\n"
      "                    the one that starts the loader (see --until-boot)\n"
      "  --timeout S       exit whatever happens after S seconds (default 120)\n"
      "  --quiet           no log line per data frame\n"
      "  --loader-version TEXT  the loader's version text (default SIM-LOADER 1.0),\n"
      "                    at most 45 bytes; \\xHH is the byte HH, \\\\ a\n"
      "                    backslash\n"
      "faults at a step:\n"
      "  --refuse STEP     acknowledge STEP with status 0x01 (steps with a status:\n"
      "                    app-query app-version app-start loader-query reset)\n"
      "  --silent-at STEP  answer nothing from STEP on\n"
      "  --hangup-at STEP  close the connection when STEP arrives\n"
      "  --reset-at STEP   drop the connection with a reset (RST) when STEP arrives\n"
      "  --babble-at STEP  from STEP on answer nothing but stream noise that never\n"
      "                    ends a frame (64 bytes every 10 ms, a start marker every\n"
      "                    512 bytes, no end marker) until the tool hangs up\n"
      "  --trickle-at STEP send STEP's answer one byte every --trickle-ms (default\n"
      "                    1000); the other answers go out normally\n"
      "  --stall-at STEP   behind STEP neither read nor answer for --stall-ms, or\n"
      "                    for good without it; STEP's answer follows the stall\n"
      "faults of the whole run:\n"
      "  --bad-state       answer the first state poll with a bad escape sequence\n"
      "  --no-loader       stop listening at the switch\n"
      "  --stay-app        report mode 1 after the switch\n"
      "  --busy-forever    answer every state poll busy: the flash never finishes\n"
      "  --blackhole       never take a connection: the port drops connection\n"
      "                    requests, so a connect hangs until its own time-out\n"
      "  --blackhole-after-switch  the application answers; once the switch was\n"
      "                    acknowledged and the tool hung up, the port drops\n"
      "                    connection requests\n"
      "  --ack-everything  the loader acknowledges every command, each data frame\n"
      "                    included; replies the tool does not read fill a small send\n"
      "                    buffer and are then dropped while the board reads on\n"
      "  --fragment        send replies in pieces of 1-3 bytes behind stray bytes\n"
      "  --delay MS        wait MS before answering each command (reading goes on)\n"
      "the restart behind the close command:\n"
      "  --reboot-ms N     once the tool hung up after the close command, refuse\n"
      "                    connections for N ms (default 1000), then play the\n"
      "                    application again: mode 1, its version, the switch\n"
      "  --new-version TEXT  the application version reported after the restart,\n"
      "                    1 to 5 characters, shorter ones padded with spaces\n"
      "                    (default: the version reported before, SIM01)\n"
      "  --no-boot         never come back: once the tool hung up after the close\n"
      "                    command the port drops connection requests, as with\n"
      "                    --blackhole, until --timeout\n"
      "  --boot-into-loader  come back as the update loader (mode 2) instead\n"
      "  --until-boot      implies --once, which then ends after the restarted\n"
      "                    board's first session (the tool's boot check) instead\n"
      "                    of after the session that carried the close command\n"
      "replaying a recorded board:\n"
      "  --replay FILE     play the board recorded in the capture FILE (pcap or\n"
      "                    pcapng: tcpflash --trace, tcpdump, Wireshark) instead:\n"
      "                    for each recorded connection, in order, take one\n"
      "                    connection, answer each request as the board did after\n"
      "                    its delay and end the connection as it did; the faults\n"
      "                    and the board's options above do not apply\n"
      "  --replay-board ADDRESS:PORT  the board in the capture (default: the side\n"
      "                    that accepted the connections)\n"
      "  --replay-speed X  divide the recorded delays by X (default 1)\n"
      "a board's own pauses:\n"
      "  --erase-ms N      read nothing for N ms behind each flash-data reset\n"
      "  --link-kbps N     take the tool's data at N kB/s (1000 bytes) at most\n"
      "  --window BYTES    the receive buffer offered to the tool, as a small\n"
      "                    board's TCP stack offers it (default 8192; 0 the\n"
      "                    system's own sizing, which grows to megabytes)\n"
      "  --flash-ms-per-mb N  answer state polls busy until N ms per MiB of image\n"
      "                    have passed since the flash start\n"
      "STEP: app-query app-version app-start loader-query loader-version\n"
      "  reset-flashdata data set-offset start-flash state reset close, optionally\n"
      "  :K for its K-th occurrence (data:3 the third data frame); loader-query is a\n"
      "  mode query while the loader plays (after the switch, or with --mode above 1)\n"
      "stdout: the line \"port N\" once listening. stderr: one line per frame and\n"
      "  connection event, \"sim: <step>:<K> seq <n>\" or \"sim: <step>:<K> len <n>\",\n"
      "  and one per fault event (\"sim: babbling from here on\").\n"
      "  With --replay a request whose command is not the recorded one is logged\n"
      "  (\"sim: replay differs at connection C, request N: recorded X, got Y\")\n"
      "  and answered as the recorded one.\n"
      "exit status: 0 an update ended with the close command (--once; with\n"
      "  --until-boot, and the restarted board then served a session), 1 usage or\n"
      "  start-up error, 2 deadline reached (a blackhole always ends so, and\n"
      "  --until-boot with --no-boot), 3 the session ended without close or the\n"
      "  loader was withheld (--no-loader); with --replay: 0 every recorded\n"
      "  connection was played and each request was the recorded one, 1 one\n"
      "  differed (or usage, or the capture holds no connection to the board), 2\n"
      "  deadline reached\n",
      out);
}

int ParseSimArgs(int argc, const char* const* argv, SimOptions* options) {
  Refusal refusal;
  // Written by the validator whose value it refused; read only when a ValidationError is caught.
  const char* badValue = nullptr;
  try {
    CLI::App app("tcpflash-sim");
    // Unknown arguments are told below, the first one given.
    app.allow_extras();
    // Must come before ArgumentsFor, which asks app which names are flags and which take values.
    DeclareOptions(app, argc, argv, options, &badValue);
    std::vector<std::string> args = ArgumentsFor(app, argc, argv, &refusal);
    // A refusal from ArgumentsFor skips app.parse, so CLI11 sets no field for that command line.
    if (refusal.what == nullptr) {
      app.parse(args);
      // With allow_extras, CLI11 gathers unknown arguments instead of throwing; only the first is
      // reported, e.g. "unknown option -x".
      if (!app.remaining().empty()) refusal = {"unknown option", app.remaining().front()};
    }
  } catch (const CLI::CallForHelp&) {
    // CLI11's built-in -h/--help throws CallForHelp; 1 is returned without printing anything here.
    return 1;
  } catch (const CLI::ValidationError&) {
    refusal = {"bad or missing value for", badValue != nullptr ? badValue : ""};
  } catch (const CLI::ArgumentMismatch&) {
    // An option that takes a value stood last, without one.
    refusal = {"bad or missing value for", argv[argc - 1]};
  } catch (const std::exception& e) {
    // Any other CLI11 or library error is reported with its own message.
    refusal = {"cannot read the options:", e.what()};
  }
  if (refusal.what != nullptr) {
    // The single refusal format, which the tests compare byte for byte.
    std::fprintf(stderr, "tcpflash-sim: %s %s (see --help)\n", refusal.what, refusal.arg.c_str());
    return -1;
  }
  // Cross-option checks run only after a clean parse, so a bad value is reported before a
  // conflict.
  if (options->noBoot && options->bootIntoLoader) {
    std::fprintf(stderr, "tcpflash-sim: --no-boot and --boot-into-loader exclude each other\n");
    return -1;
  }
  // Either replay tuning option without --replay is refused, e.g. "--replay-speed 2" alone.
  if ((options->replayBoard != nullptr || options->replaySpeed != 1.0) &&
      options->replayPath == nullptr) {
    std::fprintf(stderr, "tcpflash-sim: --replay-board and --replay-speed need --replay\n");
    return -1;
  }
  // Applied after parsing, so --until-boot sets once wherever it stood on the line.
  if (options->untilBoot) options->once = true;
  return 0;
}
