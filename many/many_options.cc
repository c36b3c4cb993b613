/*
 * Reads tcpflash-many's command line in two passes over argv. ScanArguments first walks the raw
 * arguments to refuse what CLI11 would read differently from this program, and to find the "--"
 * that ends the options. ReadOptions then gives CLI11 only argv[1,end) and refuses repeats, empty
 * values and leftover dashed arguments. ParseManyOptions maps each value CLI11 copied back to the
 * argument it came from, so options point into argv. It then adds the boards after "--" and checks
 * numbers, the expected version and option combinations. Every refusal goes through Refuse, which
 * prints the input escaped and the usage.
 */
#include "many/many_options.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "util/argument_text.h"
#include "util/number_parse.h"
#include "util/shown_text.h"

namespace {

// Shared by Refuse and PrintManyUsage, so every refusal shows the same usage.
constexpr const char* kUsageLine =
    "usage: tcpflash-many [--image FILE] [--verify] [--expect-version TEXT [--skip-current]]\n"
    "                     [--boot-timeout S] [--ready-timeout S] [--jobs N] [--log-dir DIR]\n"
    "                     [--report FILE] [--boards FILE] [--board-timeout S] [--trace DIR]\n"
    "                     ADDRESS[:PORT]...\n"
    "       tcpflash-many --info [--jobs N] [--log-dir DIR] [--report FILE] [--boards FILE]\n"
    "                     [--board-timeout S] [--trace DIR] ADDRESS[:PORT]...\n";

// Prints what and arg (the input refused, escaped) and the usage on err.
// Returns MANY_EXIT_USAGE.
int Refuse(FILE* err, const char* what, const char* arg) {
  std::fprintf(err, "tcpflash-many: %s ", what);
  // The refused input is written through WriteShownText, so bytes a terminal would act on are
  // shown escaped, not sent as they are.
  WriteShownText(err, arg);
  std::fprintf(err, "\n%s(tcpflash-many --help tells more)\n", kUsageLine);
  return MANY_EXIT_USAGE;
}

// The options that take a value, as CLI11 reads them.
struct ValueOption {
  const char* name;
  std::string text;
  // Filled by ReadOptions from app.add_option; it dangles once that function returns, so it is
  // read only inside it.
  CLI::Option* option;  // lives as long as ReadOptions' parser, no longer
  // Set from the option's count after the parse, and read by ParseManyOptions to decide which
  // texts to look up in argv.
  bool given;           // once, with a value
};

// The flags; -h, --help and --version may be given more than once.
struct FlagOption {
  const char* name;   // its long name
  const char* names;  // all its names, as CLI11 takes them
  bool* flag;
  // Set for flags that may appear at most once; --help and --version are false so they may repeat.
  bool once;
  CLI::Option* option;
};

// What CLI11 takes other than tcpflash-many does, found on the arguments
// before it reads them: an argument of one dash (only -h is an option; CLI11
// would read -hx as -h -x, and -1 as a board), a flag given a value
// ("--verify=1"), an empty "--name=" (CLI11 would take the next argument),
// an option with no argument left for its value. Also finds the "--" that
// ends the options: a value option takes the argument after it whatever it
// is, as CLI11 does. Sets *end to the index of that "--", or argc. Returns
// 0, or MANY_EXIT_USAGE after a message.
int ScanArguments(int argc, char** argv, const ValueOption* values, int valueCount,
                  const FlagOption* flags, int flagCount, int* end, FILE* err) {
  *end = argc;
  // Index 0 is the program name and is never an option.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // The scan stops here; every later argument is a board, checked by nothing in this file.
    if (std::strcmp(arg, "--") == 0) {
      *end = i;
      return 0;
    }
    // An argument without a leading dash, or "-" alone, is a board.
    if (arg[0] != '-' || arg[1] == '\0') continue;
    if (arg[1] != '-') {
      // Only "-h" is accepted with one dash, so "-hx" and "-1" are refused here before CLI11 could
      // split or reread them.
      if (std::strcmp(arg, "-h") != 0) return Refuse(err, "unknown option", arg);
      continue;
    }
    // The name ends at the first "=", so "--image=fw=1.bin" has the name "--image" and the value
    // "fw=1.bin".
    const char* equals = std::strchr(arg, '=');
    const size_t nameLength =
        equals != nullptr ? static_cast<size_t>(equals - arg) : std::strlen(arg);
    const auto named = [&](const char* name) {
      // Whole-name match only: "--job=2" matches no option here and passes on, and CLI11 later
      // leaves it in remaining() to be refused.
      return std::strlen(name) == nameLength && std::strncmp(arg, name, nameLength) == 0;
    };
    for (int f = 0; f < flagCount; ++f) {
      // A flag has no value, so "--verify=1" is refused instead of being read by CLI11.
      if (equals != nullptr && named(flags[f].name)) return Refuse(err, "unknown option", arg);
    }
    for (int v = 0; v < valueCount; ++v) {
      if (!named(values[v].name)) continue;
      // "--image=" is refused here, because CLI11 would take the next argument as its value.
      if (equals != nullptr && equals[1] == '\0') {
        return Refuse(err, "missing value for", values[v].name);
      }
      // A value option as the last argument has nothing left to take.
      if (equals == nullptr && i + 1 >= argc) return Refuse(err, "missing value for", arg);
      // The value is skipped unscanned, so "--report --boards=x" gives --report the text
      // "--boards=x", and a value "--" does not end the options.
      if (equals == nullptr) ++i;  // its value
    }
  }
  return 0;
}

// Reads argv[1,end) with CLI11 into values[], flags[] and boards. Returns
// 0, or MANY_EXIT_USAGE after a message.
int ReadOptions(int end, char** argv, ValueOption* values, int valueCount, FlagOption* flags,
                int flagCount, std::vector<std::string>* boards, FILE* err) {
  CLI::App app("tcpflash-many");
  // Called without names it drops CLI11's own help flag, so -h and --help are added below as an
  // ordinary flag of this program.
  app.set_help_flag();  // -h and --help print our usage text
  // Unknown options land in remaining() instead of throwing, and are refused below with this
  // program's message.
  app.allow_extras();   // unknown options: refused below, by name
  for (int v = 0; v < valueCount; ++v) {
    values[v].option = app.add_option(values[v].name, values[v].text)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
  for (int f = 0; f < flagCount; ++f) {
    flags[f].option = app.add_flag(flags[f].names, *flags[f].flag);
  }
  // A positional option takes every argument left over, in order.
  app.add_option("boards", *boards);
  try {
    // Given end as the count, CLI11 never sees "--" or what follows; ParseManyOptions adds those
    // boards itself.
    app.parse(end, argv);
  } catch (const CLI::ParseError& error) {
    // Not expected after ScanArguments; said as CLI11 says it.
    std::string what = error.what();
    return Refuse(err, "bad arguments:", what.c_str());
  }
  if (!app.remaining().empty()) return Refuse(err, "unknown option", app.remaining()[0].c_str());
  // Before "--" an argument that starts with a dash is an option, even
  // where CLI11 takes it for a board (---x).
  for (const std::string& board : *boards) {
    // "-" alone stays a board; anything longer that starts with a dash, such as "---x", is
    // refused.
    if (board.size() > 1 && board[0] == '-') return Refuse(err, "unknown option", board.c_str());
  }
  for (int f = 0; f < flagCount; ++f) {
    if (flags[f].once && flags[f].option->count() > 1) {
      return Refuse(err, "option given twice:", flags[f].name);
    }
  }
  for (int v = 0; v < valueCount; ++v) {
    if (values[v].option->count() > 1) return Refuse(err, "option given twice:", values[v].name);
    // A value given but empty, as in "--image ''", is refused like a missing one.
    if (values[v].option->count() == 1 && values[v].text.empty()) {
      return Refuse(err, "missing value for", values[v].name);
    }
    values[v].given = values[v].option->count() == 1;
  }
  return 0;
}

}  // namespace

int ParseManyOptions(int argc, char** argv, ManyOptions* options, FILE* err) {
  // The enum gives each value option's index into values[] and text[]; kValueOptions, last, is
  // their count.
  enum {
    kImage,
    kLogDir,
    kReport,
    kBoards,
    kTrace,
    kJobs,
    kBoardTimeout,
    kBootTimeout,
    kReadyTimeout,
    kExpectVersion,
    kValueOptions
  };
  // Listed in the enum's order, so values[kJobs] is "--jobs".
  ValueOption values[kValueOptions] = {
      {"--image", "", nullptr, false},         {"--log-dir", "", nullptr, false},
      {"--report", "", nullptr, false},        {"--boards", "", nullptr, false},
      {"--trace", "", nullptr, false},         {"--jobs", "", nullptr, false},
      {"--board-timeout", "", nullptr, false}, {"--boot-timeout", "", nullptr, false},
      {"--ready-timeout", "", nullptr, false}, {"--expect-version", "", nullptr, false}};
  FlagOption flags[] = {
      {"--verify", "--verify", &options->proof.verify, true, nullptr},
      {"--skip-current", "--skip-current", &options->proof.skipCurrent, true, nullptr},
      {"--info", "--info", &options->info, true, nullptr},
      {"--help", "-h,--help", &options->help, false, nullptr},
      {"--version", "--version", &options->version, false, nullptr}};
  // Counted from the array, so adding a flag needs no other change here.
  const int flagCount = static_cast<int>(sizeof flags / sizeof flags[0]);
  int end = argc;
  if (ScanArguments(argc, argv, values, kValueOptions, flags, flagCount, &end, err) != 0) {
    return MANY_EXIT_USAGE;
  }
  std::vector<std::string> boards;
  // Exceptions raised while CLI11 is being set up come here; parse errors are caught inside
  // ReadOptions.
  try {
    if (ReadOptions(end, argv, values, kValueOptions, flags, flagCount, &boards, err) != 0) {
      return MANY_EXIT_USAGE;
    }
  } catch (const std::exception& error) {
    // CLI11 refuses an option it was set up with: a fault of this program.
    return Refuse(err, "cannot read the options:", error.what());
  }
  // Given texts, pointing into argv; null: not given.
  const char* text[kValueOptions] = {};
  for (int v = 0; v < kValueOptions; ++v) {
    if (values[v].given) {
      // ArgumentText returns a pointer into argv for the text CLI11 copied, so options outlive the
      // parser's strings.
      text[v] = ArgumentText(end, argv, values[v].text);
    }
  }
  for (const std::string& board : boards) {
    // The message's 256 is the limit, written out; ManyOptionsTest expects it as MAX_BOARDS.
    if (options->boardCount >= MAX_BOARDS) {
      return Refuse(err, "more than 256 boards, from", board.c_str());
    }
    options->boards[options->boardCount++] = ArgumentText(end, argv, board);
  }
  // end + 1 skips the "--" itself; with no "--", end is argc and the loop does not run.
  for (int i = end + 1; i < argc; ++i) {
    if (options->boardCount >= MAX_BOARDS) {
      return Refuse(err, "more than 256 boards, from", argv[i]);
    }
    // Taken as they are, even when they start with a dash, as "--odd" does in the tests.
    options->boards[options->boardCount++] = argv[i];
  }
  const char* image = text[kImage];
  const char* jobs = text[kJobs];
  const char* bootTimeout = text[kBootTimeout];
  const char* readyTimeout = text[kReadyTimeout];
  const char* expectVersion = text[kExpectVersion];
  // The image path keeps its default "image.uncompressed" unless given; the other paths stay null
  // when not given.
  if (image != nullptr) options->imagePath = image;
  options->logDir = text[kLogDir];
  options->reportPath = text[kReport];
  options->boardsFile = text[kBoards];
  options->traceDir = text[kTrace];
  if (jobs != nullptr) {
    // Only whole decimals 1-256 pass: "0", "257", "2x" and "-1" are refused, per the tests.
    if (!ParseDecimal(jobs, 1, MAX_BOARDS, &options->jobs)) {
      return Refuse(err, "--jobs takes a number 1-256, not", jobs);
    }
  }
  const struct {
    const char* name;
    const char* text;
    int* seconds;
  } kTimeouts[] = {{"--board-timeout", text[kBoardTimeout], &options->boardTimeoutS},
                   {"--boot-timeout", bootTimeout, &options->proof.bootTimeoutS},
                   {"--ready-timeout", readyTimeout, &options->proof.readyTimeoutS}};
  for (const auto& t : kTimeouts) {
    if (t.text == nullptr) continue;
    // The same 1-86400 range holds for all three timeouts; "1e3" and "0" are refused.
    if (!ParseDecimal(t.text, 1, TIME_OPTION_MAX_S, t.seconds)) {
      char what[48];
      std::snprintf(what, sizeof what, "%s takes seconds 1-86400, not", t.name);
      return Refuse(err, what, t.text);
    }
  }
  if (expectVersion != nullptr) {
    // A problem text, when returned, is used as the message before the refused version.
    if (const char* problem = ExpectVersionProblem(expectVersion)) {
      return Refuse(err, problem, expectVersion);
    }
  }
  // Set even when null, so skip-current is then checked against no expected version.
  options->proof.expectVersion = expectVersion;
  if (const char* problem = SkipCurrentProblem(options->proof)) {
    // The refused "input" shown is the option it needs, as in "--skip-current needs
    // --expect-version".
    return Refuse(err, problem, "--expect-version");
  }
  if (options->info) {
    // Only the first conflicting option found, in this order, is named.
    const char* update = image != nullptr             ? "--image"
                         : options->proof.verify      ? "--verify"
                         : expectVersion != nullptr   ? "--expect-version"
                         : options->proof.skipCurrent ? "--skip-current"
                         : bootTimeout != nullptr     ? "--boot-timeout"
                         : readyTimeout != nullptr    ? "--ready-timeout"
                                                      : nullptr;
    if (update != nullptr) return Refuse(err, "--info changes nothing and takes no", update);
  }
  return 0;
}

// Prints the usage line then the full help text, the way Refuse prints the usage line.
void PrintManyUsage(FILE* out) {
  std::fputs(kUsageLine, out);
  std::fputs(
      "Flashes one image into many boards: runs one tcpflash (found beside this\n"
      "program) per board, side by side, and logs and reports each board.\n"
      "\n"
      "  ADDRESS[:PORT]      a board: its IPv4 address, as tcpflash takes it (four\n"
      "                      numbers 0-255 without leading zeros; up to three\n"
      "                      characters are completed to 192.168.14.<address>),\n"
      "                      and TCP port 1-65535 (default 6666)\n"
      "  --boards FILE       more boards, one a line; blank lines and anything\n"
      "                      after # are ignored (a regular file of text, at most\n"
      "                      1 MiB)\n"
      "  --image FILE        image to flash (default: image.uncompressed in the\n"
      "                      working directory); hashed once, and every board\n"
      "                      must get exactly those bytes (tcpflash\n"
      "                      --expect-sha256)\n"
      "  --verify            check that each board starts its application again\n"
      "  --expect-version TEXT  the application version each board must run\n"
      "                      afterwards (implies --verify)\n"
      "  --skip-current      leave a board that already runs that version as it is\n"
      "  --boot-timeout S    how long a board may take to come back (tcpflash's\n"
      "                      default unless given)\n"
      "  --ready-timeout S   how long a board may stay busy flashing (tcpflash's\n"
      "                      default unless given)\n"
      "  --info              only ask each board what it runs (mode and version);\n"
      "                      needs no image and changes nothing\n"
      "  --jobs N            at most N boards at a time (default: all at once)\n"
      "  --log-dir DIR       per board its whole console output (.log), its\n"
      "                      events (.events.jsonl) and any other error text\n"
      "                      (.stderr.log) (default: a new folder\n"
      "                      tcpflash-many-YYYYMMDD-HHMMSS)\n"
      "  --report FILE       JSON report of the run (default: DIR/report.json),\n"
      "                      written as FILE.partial and renamed into place at the end\n"
      "  --trace DIR         each board's wire trace (tcpflash --trace), a pcapng\n"
      "                      file Wireshark opens: DIR/<address>_<port>.pcapng,\n"
      "                      named in the report (DIR is made when missing)\n"
      "  --board-timeout S   stop a board's tcpflash after S seconds and count the\n"
      "                      board as failed (default: never; tcpflash bounds\n"
      "                      each of its waits itself)\n"
      "  -h, --help          this text\n"
      "  --version           the program's version\n"
      "\n"
      "Ctrl-C (also SIGTERM, or SIGHUP when the terminal closes) starts no more\n"
      "boards and lets the running ones finish; a second one stops them. The\n"
      "table and the report are written either way.\n"
      "\n"
      "Exit status:\n"
      "  0  every board was done (its tcpflash ended with 0: flashed, verified\n"
      "     when asked, or left as it was by --skip-current and counted as\n"
      "     skipped), or with --info every board answered; and every board's\n"
      "     records were written whole\n"
      "  1  at least one board failed or was not started (a board whose tcpflash\n"
      "     ended with 2, flashed but not running what was asked, failed too), or\n"
      "     a board's records could not be written whole; the table and the\n"
      "     report say which and how\n"
      "  2  bad usage (no boards, unreadable or empty image, unknown option, a\n"
      "     report or log folder that would overwrite the image, a report or\n"
      "     record that exists as a FIFO or device, ...): nothing was started\n",
      out);
}
