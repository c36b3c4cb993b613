/*
 * Tests that BoardState follows a board's tcpflash through its event lines, and that the verdict,
 * the phase column and the live line come out as expected. Feed pushes text through the state's
 * EventStream in chosen piece sizes; StateSink forwards each complete event to TakeEvent and drops
 * other text, so every test exercises the path a running board's output takes. Started gives a
 * state as just after launch. Result builds tcpflash's result event for a status and failure name.
 * kRun is a whole run from application mode, cut where the phase changes, each piece paired with
 * the phase it must leave behind.
 */
#include "many/board_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "many/live_view.h"

namespace {

// Takes the event lines of a board's error stream into its state.
class StateSink final : public EventSink {
 public:
  // Holds the state it feeds; the state must outlive the sink.
  explicit StateSink(BoardState* state) : state_(state) {}
  // Only parsed events reach the state; the line text and its length are unused.
  void OnEvent(const char*, int, const EventLine& event) override { TakeEvent(state_, event); }
  // Text that is no event is dropped, so it can never change the state.
  void OnOtherText(const char*, int) override {}

 private:
  BoardState* state_;
};

// Feeds text to state's event stream in pieces of piece bytes.
void Feed(BoardState* state, const std::string& text, size_t piece = 4096) {
  // The event stream inside the state keeps an unfinished line between Take calls, so even one
  // byte at a time still yields whole events.
  StateSink sink(state);
  // The last piece is shorter when the text length is not a multiple of piece: 11 bytes in pieces
  // of 5 go as 5, 5 and 1.
  for (size_t at = 0; at < text.size(); at += piece) {
    state->events.Take(text.data() + at, static_cast<int>(std::min(piece, text.size() - at)),
                       &sink);
  }
}

// InitBoardState leaves the phase at kWaiting; it is set to kConnecting by hand, as for a board
// whose tcpflash has been started.
BoardState Started() {
  BoardState state;
  Board board;
  std::snprintf(board.address, sizeof board.address, "127.0.0.1");
  board.port = 7000;
  InitBoardState(board, &state);
  state.phase = Phase::kConnecting;
  return state;
}

// Builds one result event line. flashed is true only for status 0, and failure is JSON null when
// none is given. TakeResult reads status and failure, not flashed.
std::string Result(int status, const char* failure) {
  return std::string("{\"t\":9.000,\"event\":\"result\",\"status\":") + std::to_string(status) +
         ",\"flashed\":" + (status == 0 ? "true" : "false") +
         ",\"failure\":" + (failure != nullptr ? "\"" + std::string(failure) + "\"" : "null") +
         ",\"seconds\":9.000}\n";
}

// A whole run from application mode as tcpflash's events tell it, cut where
// the phase changes, with the phase each piece leads to.
const std::vector<std::pair<std::string, Phase>> kRun = {
    {"{\"t\":0.000,\"event\":\"start\",\"tool\":\"tcpflash\",\"version\":\"0.07\",\"address\":"
     "\"127.0.0.1\",\"port\":7000,\"image\":\"fw.bin\",\"size\":1500}\n",
     Phase::kConnecting},
    {"{\"t\":0.010,\"event\":\"connected\",\"attempt\":1}\n"
     "{\"t\":0.020,\"event\":\"mode\",\"mode\":1}\n"
     "{\"t\":0.030,\"event\":\"version\",\"of\":\"application\",\"text\":\"SIM01\"}\n",
     Phase::kConnected},
    {"{\"t\":0.040,\"event\":\"phase\",\"phase\":\"switching\"}\n"
     "{\"t\":4.100,\"event\":\"connected\",\"attempt\":2}\n"
     "{\"t\":4.110,\"event\":\"mode\",\"mode\":2}\n",
     Phase::kSwitching},
    {"{\"t\":4.120,\"event\":\"phase\",\"phase\":\"loader\"}\n"
     "{\"t\":4.130,\"event\":\"version\",\"of\":\"loader\",\"text\":\"SIM-LOADER 1.0\"}\n"
     "{\"t\":4.140,\"event\":\"step\",\"step\":\"reset-flashdata\",\"ok\":true}\n",
     Phase::kLoader},
    {"{\"t\":4.150,\"event\":\"phase\",\"phase\":\"sending\"}\n"
     "{\"t\":4.160,\"event\":\"progress\",\"sent\":1500,\"acked\":750,\"total\":1500}\n",
     Phase::kSending},
    {"{\"t\":4.170,\"event\":\"progress\",\"sent\":1500,\"acked\":1500,\"total\":1500}\n"
     "{\"t\":4.180,\"event\":\"phase\",\"phase\":\"flashing\"}\n"
     "{\"t\":4.190,\"event\":\"step\",\"step\":\"set-offset\",\"ok\":true}\n",
     Phase::kFlashing},
    {"{\"t\":4.200,\"event\":\"phase\",\"phase\":\"resetting\"}\n", Phase::kResetting},
    {"{\"t\":4.300,\"event\":\"phase\",\"phase\":\"closing\"}\r\n", Phase::kClosing},
    {"{\"t\":4.400,\"event\":\"phase\",\"phase\":\"verifying\"}\n" + Result(0, nullptr),
     Phase::kVerifying},
};

// Runs kRun three times: fed a byte at a time, in 5-byte pieces that cut lines at odd places, and
// whole. The phase is checked after each piece.
TEST(BoardStateTest, AWholeRunFromItsEventsInAnyPieces) {
  for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    static BoardState state;
    state = Started();
    // -2 is no value percent can take, so the check below fails if the sending piece was never
    // reached.
    int percentWhileSending = -2;
    for (const auto& [text, phase] : kRun) {
      Feed(&state, text, piece);
      EXPECT_EQ(state.phase, phase) << text;
      // Recorded after the piece with acked 750 of 1500: 750 * 100 / 1500 = 50.
      if (phase == Phase::kSending) percentWhileSending = state.percent;
    }
    EXPECT_EQ(percentWhileSending, 50);
    // After the last progress event, acked is 1500 of 1500, so 100.
    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(state.sent, 1500);
    EXPECT_EQ(state.total, 1500);
    // The mode reported after the switch replaces the 1 reported before it.
    EXPECT_EQ(state.mode, 2);
    EXPECT_EQ(std::string(state.applicationVersion.bytes,
                          static_cast<size_t>(state.applicationVersion.length)),
              "SIM01");
    EXPECT_EQ(
        std::string(state.loaderVersion.bytes, static_cast<size_t>(state.loaderVersion.length)),
        "SIM-LOADER 1.0");
    EXPECT_TRUE(state.resultSeen);
    EXPECT_EQ(state.failure, RunFailure::kNone);
    // Ending and exit status are set by hand. No application_version_after arrived, so the verdict
    // is plain "flashed".
    state.ending = Ending::kExited;
    state.exitStatus = 0;
    DecideVerdict(&state, 600, "");
    EXPECT_STREQ(state.verdict, "flashed");
  }
}

// Checks that a version text full of words tcpflash prints is kept as text only, and that
// malformed or out-of-range events leave the state untouched.
TEST(BoardStateTest, WhatABoardPrintsChangesNothing) {
  // Texts tcpflash prints on failures and phase changes, as a loader version.
  BoardState state = Started();
  Feed(&state,
       "{\"event\":\"connected\",\"attempt\":1}\n"
       "{\"event\":\"version\",\"of\":\"loader\",\"text\":\"Write err\\nClose ok\\r\\n"
       "No Device found \\\"q\\\" \\\\ \\u00e9\\u00ff\"}\n");
  EXPECT_EQ(state.phase, Phase::kConnected);
  EXPECT_EQ(std::string(state.loaderVersion.bytes, static_cast<size_t>(state.loaderVersion.length)),
            "Write err\nClose ok\r\nNo Device found \"q\" \\ \xe9\xff");
  // Words such as "Write err" inside a version text set no failure.
  EXPECT_EQ(state.failure, RunFailure::kNone);
  // Events that are out of range or of the wrong shape are ignored.
  Feed(&state,
       "{\"event\":\"phase\",\"phase\":\"Close ok\"}\n"
       "{\"event\":\"phase\",\"phase\":1}\n"
       "{\"event\":\"progress\",\"sent\":1501,\"acked\":null,\"total\":1500}\n"
       "{\"event\":\"progress\",\"sent\":-1,\"acked\":null,\"total\":1500}\n"
       "{\"event\":\"progress\",\"sent\":1.5,\"acked\":null,\"total\":1500}\n"
       "{\"event\":\"progress\",\"sent\":10,\"total\":1500}\n"
       "{\"event\":\"progress\",\"sent\":10,\"acked\":11,\"total\":1500}\n"
       "{\"event\":\"progress\",\"sent\":10,\"acked\":-1,\"total\":1500}\n"
       "{\"event\":\"progress\",\"sent\":10,\"acked\":\"5\",\"total\":1500}\n"
       "{\"event\":\"progress\",\"sent\":10,\"acked\":true,\"total\":1500}\n"
       "{\"event\":\"progress\",\"sent\":10,\"acked\":1.5,\"total\":1500}\n"
       "{\"event\":\"mode\",\"mode\":256}\n"
       "{\"event\":\"version\",\"of\":\"board\",\"text\":\"x\"}\n"
       "{\"event\":\"result\",\"status\":\"255\",\"failure\":\"write\"}\n"
       "{\"event\":\"Result\",\"status\":255,\"failure\":\"write\"}\n");
  // None of those lines changed anything. They held an unknown or numeric phase, progress beyond
  // total, negative or fractional sent, acked missing or out of range or not an integer, mode 256,
  // an "of" that is neither application nor loader, a string status, and an event kind spelled
  // with a capital.
  EXPECT_EQ(state.phase, Phase::kConnected);
  EXPECT_EQ(state.percent, -1);
  EXPECT_EQ(state.mode, -1);
  EXPECT_EQ(state.applicationVersion.length, -1);
  EXPECT_FALSE(state.resultSeen);
  // The phase never goes back.
  Feed(&state,
       "{\"event\":\"phase\",\"phase\":\"flashing\"}\n"
       "{\"event\":\"phase\",\"phase\":\"sending\"}\n");
  // flashing comes after sending in the enum, so the later sending event is ignored.
  EXPECT_EQ(state.phase, Phase::kFlashing);
}

// Each case feeds events, sets ending and exit status by hand, and checks the verdict, Flashed and
// the phase column, with a board timeout of 600 s.
TEST(BoardStateTest, VerdictTable) {
  const struct {
    std::string events;
    Ending ending;
    int status;
    const char* detail;
    const char* verdict;
    const char* shown;  // the phase column
  } kCases[] = {
      {Result(0, nullptr), Ending::kExited, 0, "", "flashed", "done"},
      {Result(1, "no-image"), Ending::kExited, 1, "", "failed: image not opened (while connecting)",
       "done"},
      {Result(1, "connect"), Ending::kExited, 1, "", "failed: no connection (while connecting)",
       "done"},
      {"{\"event\":\"connected\",\"attempt\":1}\n" + Result(-1, "no-device"), Ending::kExited, 255,
       "", "failed: no device answered (while connected)", "done"},
      {"{\"event\":\"phase\",\"phase\":\"switching\"}\n" + Result(-1, "loader-unreachable"),
       Ending::kExited, 255, "",
       "failed: update loader unreachable after the switch (while switching)", "done"},
      {"{\"event\":\"phase\",\"phase\":\"sending\"}\n"
       "{\"event\":\"progress\",\"sent\":78,\"acked\":null,\"total\":100}\n" +
           Result(-1, "write"),
       Ending::kExited, 255, "", "failed: image transfer broke off (while sending, 78% sent)",
       "done"},
      // What the board took counts, not what the connection was handed.
      {"{\"event\":\"phase\",\"phase\":\"sending\"}\n"
       "{\"event\":\"progress\",\"sent\":96,\"acked\":61,\"total\":100}\n" +
           Result(-1, "write"),
       Ending::kExited, 255, "", "failed: image transfer broke off (while sending, 61% sent)",
       "done"},
      {"{\"event\":\"phase\",\"phase\":\"sending\"}\n" + Result(-1, "write"), Ending::kExited, 255,
       "", "failed: image transfer broke off (while sending)", "done"},
      {"{\"event\":\"phase\",\"phase\":\"closing\"}\n" + Result(-1, "not-ordered"), Ending::kExited,
       255, "", "failed: a flash step could not be sent (while closing)", "done"},
      // No result, one that tells another status, or one naming no known failure.
      {"{\"event\":\"connected\",\"attempt\":1}\n", Ending::kExited, 3, "",
       "failed: exit status 3 while connected", "done"},
      {Result(1, "connect"), Ending::kExited, 255, "", "failed: exit status 255 while connecting",
       "done"},
      {Result(-1, "brand-new"), Ending::kExited, 255, "",
       "failed: exit status 255 while connecting", "done"},
      {"{\"event\":\"phase\",\"phase\":\"verifying\"}\n" + Result(2, "boot"), Ending::kExited, 2,
       "", "failed: did not start its application (while verifying)", "done"},
      // After the update the board runs what it ran before.
      {"{\"event\":\"result\",\"status\":2,\"failure\":\"version-mismatch\","
       "\"application_version_after\":\"1.0\\u001b[2J\"}\n",
       Ending::kExited, 2, "", "failed: runs version 1.0.[2J, not the one expected", "done"},
      // Exit status 0 is a flashed board whatever a result says.
      {Result(-1, "write"), Ending::kExited, 0, "", "flashed", "done"},
      {"{\"event\":\"phase\",\"phase\":\"sending\"}\n"
       "{\"event\":\"progress\",\"sent\":3,\"acked\":1,\"total\":3}\n",
       Ending::kTimedOut, 0, "", "failed: no end after 600 s, stopped while sending, 33% sent",
       "done"},
      {"{\"event\":\"connected\",\"attempt\":1}\n", Ending::kStopped, 0, "",
       "failed: stopped by the operator while connected", "done"},
      {"{\"event\":\"connected\",\"attempt\":1}\n", Ending::kAbnormal, 0, "signal 11",
       "failed: ended abnormally (signal 11) while connected", "done"},
      {"", Ending::kStartFailed, 0, "no such file", "failed: not started: no such file",
       "not started"},
      {"", Ending::kNotStarted, 0, "", "not started: the run was stopped first", "not started"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.events);
    BoardState state = Started();
    Feed(&state, c.events);
    state.ending = c.ending;
    // For endings other than kExited, DecideVerdict does not use the status, and the table passes
    // 0 there.
    state.exitStatus = c.status;
    DecideVerdict(&state, 600, c.detail);
    EXPECT_STREQ(state.verdict, c.verdict);
    // Flashed must hold exactly where the verdict is plain "flashed", including the case whose
    // result names a failure but whose exit status is 0.
    EXPECT_EQ(Flashed(state), std::string(c.verdict) == "flashed");
    // 24 bytes hold every phase column the table expects.
    char shown[24];
    DescribePhase(state, shown, sizeof shown);
    EXPECT_STREQ(shown, c.shown);
  }
}

// Walks every RunFailure from 1 through kInterrupted. Each name must map back to its value and
// have a verdict text, and a result naming it must put that text into the verdict.
TEST(BoardStateTest, EveryFailureHasItsTextAndEveryNameComesBack) {
  for (int i = 1; i <= static_cast<int>(RunFailure::kInterrupted); ++i) {
    const RunFailure failure = static_cast<RunFailure>(i);
    ASSERT_NE(RunFailureName(failure), nullptr);
    SCOPED_TRACE(RunFailureName(failure));
    EXPECT_EQ(RunFailureFromName(RunFailureName(failure), std::strlen(RunFailureName(failure))),
              failure);
    ASSERT_NE(RunFailureVerdict(failure), nullptr);
    BoardState state = Started();
    // The result's status -1 matches exit status 255 in its low byte, so the result is believed.
    Feed(&state, Result(-1, RunFailureName(failure)));
    EXPECT_EQ(state.failure, failure);
    state.ending = Ending::kExited;
    state.exitStatus = 255;
    DecideVerdict(&state, 600, "");
    // Started leaves the phase at connecting, hence the fixed suffix.
    EXPECT_EQ(std::string(state.verdict),
              std::string("failed: ") + RunFailureVerdict(failure) + " (while connecting)");
  }
  EXPECT_EQ(RunFailureVerdict(RunFailure::kNone), nullptr);
}

TEST(BoardStateTest, ABoardWhoseToolWasInterruptedShowsSo) {
  // Its tcpflash was ended by a signal while sending: the result event names
  // the failure and the process ends with -1.
  BoardState state = Started();
  for (const auto& [text, phase] : kRun) {
    // Stops after the piece that reaches kSending, so the state holds the 50% progress and no
    // later phase.
    if (phase > Phase::kSending) break;
    Feed(&state, text);
  }
  // The result alone sets the failure; the phase stays at sending.
  Feed(&state, Result(-1, "interrupted"));
  EXPECT_EQ(state.failure, RunFailure::kInterrupted);
  char line[LIVE_LINE_SIZE];
  // While ending is kNone, the live line shows the phase with its percentage and the time, 5.0 s,
  // and no verdict.
  FormatBoardLine(state, 5.0, 200, line, sizeof line);
  EXPECT_STREQ(line, "127.0.0.1:7000         sending 50%      5.0 s");
  state.ending = Ending::kExited;
  state.exitStatus = 255;
  state.endS = 5.5;
  // A timeout of 0 is passed because the kExited verdict does not use it.
  DecideVerdict(&state, 0, "");
  EXPECT_STREQ(state.verdict, "failed: interrupted (while sending, 50% sent)");
  EXPECT_FALSE(Succeeded(state));
  // Once ended, the line shows "done", the time up to endS (5.5 s rather than the 6.0 passed), and
  // the verdict.
  FormatBoardLine(state, 6.0, 200, line, sizeof line);
  EXPECT_STREQ(line,
               "127.0.0.1:7000         done             5.5 s  failed: interrupted (while sending, "
               "50% sent)");
  EXPECT_STREQ(RunFailureName(state.failure), "interrupted");
}

TEST(BoardStateTest, LiveLineShowsTheShareTheBoardTook) {
  BoardState state = Started();
  Feed(&state, "{\"event\":\"phase\",\"phase\":\"sending\"}\n");
  char text[24];
  DescribePhase(state, text, sizeof text);
  // Before any progress, percent is -1, so only the phase name shows.
  EXPECT_STREQ(text, "sending");
  const struct {
    const char* event;
    const char* shown;
  } cases[] = {
      {"{\"event\":\"progress\",\"sent\":9000,\"acked\":4200,\"total\":10000}\n", "sending 42%"},
      {"{\"event\":\"progress\",\"sent\":10000,\"acked\":9999,\"total\":10000}\n", "sending 99%"},
      // Where tcpflash cannot tell what was taken: what was sent.
      {"{\"event\":\"progress\",\"sent\":4200,\"acked\":null,\"total\":10000}\n", "sending 42%"},
  };
  for (const auto& c : cases) {
    // Each progress event replaces the last. 4200 taken of 10000 is 42%, 9999 of 10000 rounds down
    // to 99%, and with acked null the 4200 sent give 42%.
    Feed(&state, c.event);
    DescribePhase(state, text, sizeof text);
    EXPECT_STREQ(text, c.shown) << c.event;
  }
  // An empty image is all sent at once.
  Feed(&state, "{\"event\":\"progress\",\"sent\":0,\"acked\":0,\"total\":0}\n");
  // sent, acked and total all 0 give 100 instead of a division by zero.
  EXPECT_EQ(state.percent, 100);
}

}  // namespace
