/*
 * Tests the end-of-run reports: the printed table, the JSON report and the run's exit status. Each
 * board is built the way the scheduler leaves it. Event lines are fed through an EventSink into
 * TakeEvent, the ending and times are set, and DecideVerdict is called. Output goes to a tmpfile
 * and is compared as captured text. kBoards holds one flashed, one failed and one not-started
 * board, and several tests share it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "many/exit_policy.h"
#include "many/report_json.h"
#include "many/report_table.h"
#include "tests/support/testutil.h"

namespace {

// What was written to file, which is closed.
std::string Captured(FILE* file) {
  // The file is closed once its text is read, so each report is written to a fresh tmpfile.
  std::string text = StreamText(file);
  std::fclose(file);
  return text;
}

// Takes the event lines of events[0,size) into state.
void TakeEvents(BoardState* state, const char* events) {
  // Unlike the scheduler's BoardSink, this sink writes no record files: it only updates the state,
  // and it drops any text that is not an event.
  class Sink final : public EventSink {
   public:
    explicit Sink(BoardState* state) : state_(state) {}
    void OnEvent(const char*, int, const EventLine& event) override { TakeEvent(state_, event); }
    void OnOtherText(const char*, int) override {}

   private:
    BoardState* state_;
  } sink(state);
  state->events.Take(events, static_cast<int>(std::strlen(events)), &sink);
}

// Builds a finished board. startS is 1.0 and endS is 1.0 + seconds, so the shown time is seconds:
// 2.25 prints as "2.2 s" in the table and as 2.250 in the JSON. The verdict uses a board timeout
// of 600 and no detail.
BoardState Ended(const char* address, int port, Ending ending, int status, double seconds,
                 const char* events) {
  BoardState state;
  Board board;
  std::snprintf(board.address, sizeof board.address, "%s", address);
  board.port = port;
  InitBoardState(board, &state);
  // A started board gets the phase and log flags that Start and the first event record would give
  // it, so the JSON names its log files. A not-started board keeps phase "waiting" and null logs.
  if (ending != Ending::kNotStarted) {
    state.phase = Phase::kConnecting;
    state.logCreated = true;
    state.eventsLogged = true;
  }
  TakeEvents(&state, events);
  state.ending = ending;
  state.exitStatus = status;
  state.startS = 1.0;
  state.endS = 1.0 + seconds;
  // Tests that change the state afterwards (info, more events) call DecideVerdict again, because
  // the verdict is stored, not computed when printed.
  DecideVerdict(&state, 600, "");
  return state;
}

const BoardState kBoards[] = {
    Ended("127.0.0.1", 7000, Ending::kExited, 0, 2.25,
          "{\"event\":\"connected\",\"attempt\":1}\n"
          "{\"event\":\"mode\",\"mode\":1}\n"
          "{\"event\":\"version\",\"of\":\"application\",\"text\":\"SIM01\"}\n"
          // A loader version text with quotes, a backslash, a NUL, a line end
          // and bytes above 0x7F.
          "{\"event\":\"version\",\"of\":\"loader\",\"text\":"
          "\"Close ok \\\"L\\\\1\\u0000\\r\\n\\u00e9\\u00ff\"}\n"
          "{\"event\":\"phase\",\"phase\":\"sending\"}\n"
          "{\"event\":\"progress\",\"sent\":3,\"acked\":3,\"total\":3}\n"
          "{\"event\":\"phase\",\"phase\":\"closing\"}\n"
          "{\"event\":\"result\",\"status\":0,\"flashed\":true,\"failure\":null}\n"),
    Ended("127.0.0.1", 7001, Ending::kExited, 255, 0.5,
          "{\"event\":\"connected\",\"attempt\":1}\n"
          "{\"event\":\"result\",\"status\":-1,\"flashed\":false,\"failure\":\"no-device\"}\n"),
    Ended("10.0.0.9", 6666, Ending::kNotStarted, -1, 0, ""),
};

// A not-started board shows "-" for exit and time. The count line prints "not started" even at 0,
// but prints skipped and answered only when nonzero.
TEST(ReportTest, TableNamesEveryBoardAndHowItEnded) {
  FILE* file = std::tmpfile();
  PrintResultTable(file, kBoards, 3);
  EXPECT_EQ(Captured(file),
            "board                  exit  verdict                                           time\n"
            "127.0.0.1:7000            0  flashed                                          2.2 s\n"
            "127.0.0.1:7001          255  failed: no device answered (while connected)     0.5 s\n"
            "10.0.0.9:6666             -  not started: the run was stopped first               -\n"
            "3 boards: 1 flashed, 1 failed, 1 not started\n");
}

// With one failed board the run's exit_status is 1. A board without other error text has a null
// stderr_log, and a not-started board has null exit_status, seconds and logs. No "trace" key
// appears when traceDir is unset.
TEST(ReportTest, JsonReportHoldsTheSameFacts) {
  RunFacts facts;
  facts.imagePath = "fw \"new\".bin";
  facts.imageSize = 3;
  std::snprintf(facts.imageSha256, sizeof facts.imageSha256, "%s",
                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The two times are 62 seconds apart and are printed in UTC with a trailing Z.
  facts.started = 1700000000;
  facts.ended = 1700000062;
  facts.jobs = 2;
  facts.boardTimeoutS = 600;
  facts.logDir = "logs";
  // interrupted only adds its own field: the counts and the verdicts stay as they were.
  facts.interrupted = true;
  FILE* file = std::tmpfile();
  ASSERT_EQ(WriteJsonReport(file, facts, kBoards, 3), 0);
  EXPECT_EQ(
      Captured(file),
      "{\n"
      "  \"image\": {\"name\": \"fw \\\"new\\\".bin\", \"size\": 3, \"sha256\": "
      "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"},\n"
      "  \"started\": \"2023-11-14T22:13:20Z\",\n"
      "  \"ended\": \"2023-11-14T22:14:22Z\",\n"
      "  \"log_dir\": \"logs\",\n"
      "  \"jobs\": 2,\n"
      "  \"board_timeout_s\": 600,\n"
      "  \"info\": false,\n"
      "  \"verify\": false,\n"
      "  \"interrupted\": true,\n"
      "  \"flashed\": 1,\n"
      "  \"skipped\": 0,\n"
      "  \"answered\": 0,\n"
      "  \"failed\": 1,\n"
      "  \"not_started\": 1,\n"
      "  \"exit_status\": 1,\n"
      "  \"boards\": [\n"
      "    {\"board\": \"127.0.0.1:7000\", \"address\": \"127.0.0.1\", \"port\": 7000, "
      "\"flashed\": true, \"skipped\": false, \"verified\": false, \"exit_status\": 0, \"ending\": "
      "\"exited\", \"verdict\": \"flashed\", "
      "\"phase\": \"closing\", \"failure\": null, \"percent_sent\": 100, "
      "\"mode\": 1, \"application_version\": \"SIM01\", "
      "\"loader_version\": \"Close ok \\\"L\\\\1\\u0000\\r\\n\\u00e9\\u00ff\", "
      "\"application_version_after\": null, "
      "\"seconds\": 2.250, \"log\": \"127.0.0.1_7000.log\", "
      "\"events_log\": \"127.0.0.1_7000.events.jsonl\", \"stderr_log\": null, \"log_complete\": "
      "true},\n"
      "    {\"board\": \"127.0.0.1:7001\", \"address\": \"127.0.0.1\", \"port\": 7001, "
      "\"flashed\": false, \"skipped\": false, \"verified\": false, \"exit_status\": 255, "
      "\"ending\": \"exited\", \"verdict\": "
      "\"failed: no device answered (while connected)\", \"phase\": \"connected\", "
      "\"failure\": \"no-device\", \"percent_sent\": null, \"mode\": null, "
      "\"application_version\": null, \"loader_version\": null, "
      "\"application_version_after\": null, \"seconds\": 0.500, \"log\": \"127.0.0.1_7001.log\", "
      "\"events_log\": \"127.0.0.1_7001.events.jsonl\", \"stderr_log\": null, \"log_complete\": "
      "true},\n"
      "    {\"board\": \"10.0.0.9:6666\", \"address\": \"10.0.0.9\", \"port\": 6666, "
      "\"flashed\": false, \"skipped\": false, \"verified\": false, \"exit_status\": null, "
      "\"ending\": \"not started\", \"verdict\": "
      "\"not started: the run was stopped first\", \"phase\": \"waiting\", \"failure\": null, "
      "\"percent_sent\": null, \"mode\": null, \"application_version\": null, "
      "\"loader_version\": null, \"application_version_after\": null, "
      "\"seconds\": null, \"log\": null, \"events_log\": null, \"stderr_log\": null, "
      "\"log_complete\": true}\n"
      "  ]\n"
      "}\n");
}

// A board whose record lost bytes fails the run, flashed or not; paths of
// any bytes stay valid UTF-8.
TEST(ReportTest, IncompleteRecordsAndForeignBytes) {
  static BoardState boards[2];
  // Two copies of the flashed board; the second gets another port so the two boards have different
  // names.
  boards[0] = boards[1] = kBoards[0];
  boards[1].board.port = 7002;
  EXPECT_EQ(RunExitStatus(boards, 2), 0);
  boards[1].logComplete = false;
  // Once one board's record is incomplete, the run's status turns from 0 to 1, even though both
  // boards flashed.
  EXPECT_EQ(RunExitStatus(boards, 2), 1);
  RunFacts facts;
  facts.imagePath = "lat\xe9.bin";
  facts.logDir = "\xff\x01";
  FILE* file = std::tmpfile();
  ASSERT_EQ(WriteJsonReport(file, facts, boards, 2), 0);
  const std::string text = Captured(file);
  EXPECT_NE(text.find("\"name\": \"lat\\u00e9.bin\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"log_dir\": \"\\u00ff\\u0001\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"exit_status\": 1,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"log_complete\": true}"), std::string::npos);
  EXPECT_NE(text.find("\"log_complete\": false}"), std::string::npos);
  for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << text;
}

// A run with --verify: one board verified, one left as it was, one that did
// not come back.
TEST(ReportTest, VerifiedAndSkippedBoards) {
  // The format fills in status, flashed, failure, skipped and application_version_after in that
  // order; each filled line fits in 256 bytes.
  const char* kResult =
      "{\"event\":\"result\",\"status\":%d,\"flashed\":%s,\"failure\":%s,"
      "\"skipped\":%s,\"application_version_after\":%s}\n";
  char verified[256], skipped[256], gone[256];
  std::snprintf(verified, sizeof verified, kResult, 0, "true", "null", "false", "\"V2\\u0007\"");
  std::snprintf(skipped, sizeof skipped, kResult, 0, "false", "null", "true", "null");
  std::snprintf(gone, sizeof gone, kResult, 2, "false", "\"boot\"", "false", "null");
  static BoardState boards[3];
  boards[0] = Ended("127.0.0.1", 7000, Ending::kExited, 0, 9, verified);
  // This board first reports its application version and then a skipped result. DecideVerdict runs
  // again after the second batch, so the verdict names the version it already runs.
  boards[1] = Ended("127.0.0.1", 7001, Ending::kExited, 0, 1,
                    "{\"event\":\"version\",\"of\":\"application\",\"text\":\"V2\"}\n");
  TakeEvents(&boards[1], skipped);
  DecideVerdict(&boards[1], 0, "");
  // Exit status 2 with failure "boot". The phase is still the kConnecting set by Ended, which
  // gives "(while connecting)".
  boards[2] = Ended("127.0.0.1", 7002, Ending::kExited, 2, 70, gone);
  EXPECT_STREQ(boards[0].verdict, "flashed, runs version V2.");
  EXPECT_STREQ(boards[1].verdict, "skipped: already runs version V2");
  EXPECT_STREQ(boards[2].verdict, "failed: did not start its application (while connecting)");

  FILE* file = std::tmpfile();
  PrintResultTable(file, boards, 3);
  const std::string table = Captured(file);
  // With a skipped board, the count line gains a skipped entry between flashed and failed.
  EXPECT_NE(table.find("\n3 boards: 1 flashed, 1 skipped, 1 failed, 0 not started\n"),
            std::string::npos)
      << table;

  RunFacts facts;
  facts.verify = true;
  file = std::tmpfile();
  ASSERT_EQ(WriteJsonReport(file, facts, boards, 3), 0);
  const std::string json = Captured(file);
  // The run's exit_status is 1 because of board 7002; the verified and skipped flags are checked
  // per port.
  for (const char* part : {
           "\"flashed\": 1,\n  \"skipped\": 1,\n  \"answered\": 0,\n  \"failed\": 1,\n"
           "  \"not_started\": 0,\n  \"exit_status\": 1,",
           "\"port\": 7000, \"flashed\": true, \"skipped\": false, \"verified\": true,",
           "\"application_version_after\": \"V2\\u0007\"",
           "\"port\": 7001, \"flashed\": false, \"skipped\": true, \"verified\": false,",
           "\"port\": 7002, \"flashed\": false, \"skipped\": false, \"verified\": false, "
           "\"exit_status\": 2,",
           "\"failure\": \"boot\"",
       }) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
}

// In an info run the table gains mode and version columns. The version shown is the application's
// if known, otherwise the loader's. A line end in it is shown as ".", and a missing value as "-".
TEST(ReportTest, AnInfoRunShowsModeAndVersion) {
  static BoardState boards[3];
  boards[0] = Ended("127.0.0.1", 7000, Ending::kExited, 0, 0.25,
                    "{\"event\":\"mode\",\"mode\":1}\n"
                    "{\"event\":\"version\",\"of\":\"application\",\"text\":\"APP\\n1\"}\n");
  boards[1] = Ended("127.0.0.1", 7001, Ending::kExited, 0, 0.5,
                    "{\"event\":\"mode\",\"mode\":2}\n"
                    "{\"event\":\"version\",\"of\":\"loader\",\"text\":\"SIM-LOADER 1.0\"}\n");
  boards[2] = Ended("127.0.0.1", 7002, Ending::kExited, 1, 5,
                    "{\"event\":\"result\",\"status\":1,\"failure\":\"connect\"}\n");
  // info is set after Ended has decided the verdict, so DecideVerdict runs again, now with board
  // timeout 0, and gives "answered".
  for (BoardState& b : boards) {
    b.info = true;
    DecideVerdict(&b, 0, "");
  }
  FILE* file = std::tmpfile();
  PrintResultTable(file, boards, 3);
  EXPECT_EQ(Captured(file),
            "board                  exit  mode  version         verdict"
            "                                       time\n"
            "127.0.0.1:7000            0     1  APP.1           answered"
            "                                     0.2 s\n"
            "127.0.0.1:7001            0     2  SIM-LOADER 1.0  answered"
            "                                     0.5 s\n"
            "127.0.0.1:7002            1     -  -               failed: no connection (while "
            "connecting)     5.0 s\n"
            "3 boards: 2 answered, 1 failed, 0 not started\n");
  RunFacts facts;
  // With no image the JSON writes "image": null. With facts left as constructed, board_timeout_s
  // is null and info is true because the boards have it.
  facts.imagePath = nullptr;
  file = std::tmpfile();
  ASSERT_EQ(WriteJsonReport(file, facts, boards, 3), 0);
  const std::string json = Captured(file);
  const char* kLoaderBoard =
      "\"mode\": 2, \"application_version\": null, \"loader_version\": \"SIM-LOADER 1.0\"";
  for (const char* part :
       {"{\n  \"image\": null,\n", "\"board_timeout_s\": null,", "\"info\": true,",
        "\"answered\": 2,", "\"exit_status\": 1,", kLoaderBoard}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
}

// With a trace folder, each started board gets "trace": "<traceDir>/<address>_<port>.pcapng" after
// stderr_log. The not-started board gets "trace": null.
TEST(ReportTest, WithTracesEveryStartedBoardNamesItsTrace) {
  RunFacts facts;
  facts.logDir = "logs";
  facts.traceDir = "traces";
  FILE* file = std::tmpfile();
  ASSERT_EQ(WriteJsonReport(file, facts, kBoards, 3), 0);
  const std::string json = Captured(file);
  for (const char* part : {"\"stderr_log\": null, \"trace\": \"traces/127.0.0.1_7000.pcapng\", ",
                           "\"stderr_log\": null, \"trace\": \"traces/127.0.0.1_7001.pcapng\", ",
                           "\"stderr_log\": null, \"trace\": null, \"log_complete\""}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
}

}  // namespace
