#include "many/scheduler.h"

#include <chrono>
#include <cstdio>

#include "many/process.h"
#include "many/record_files.h"
#include "many/tool_command_line.h"

// A board's process runs in the slot of the board's index.
static_assert(MAX_CHILDREN >= MAX_BOARDS, "a slot for every board");

namespace {

// Longest wait for output before the clock, the time limits and the stop
// requests are looked at again.
constexpr int kTickMs = 100;

class Runner : public ChildEvents {
 public:
  Runner(const RunSettings& settings, BoardState* boards, int count, LiveView* view)
      : settings_(settings),
        boards_(boards),
        count_(count),
        view_(view),
        records_(settings.logDir) {}

  bool Run();
  void OnOutput(int slot, ChildStream stream, const char* data, int size) override;
  void OnEnd(int slot, const ChildEnd& end) override;

 private:
  double Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
  }
  void Start(int index);
  void Stop(int index, Ending why);
  void Finish(int index, const char* detail);
  // Hands one board's event lines and other error text to its logs and state.
  class BoardSink final : public EventSink {
   public:
    BoardSink(Runner* runner, int index) : runner_(runner), index_(index) {}
    void OnEvent(const char* line, int length, const EventLine& event) override {
      BoardState& b = runner_->boards_[index_];
      runner_->records_.Append(index_, &b, RECORD_EVENTS, &b.eventsLogged, line, length);
      TakeEvent(&b, event);
    }
    void OnOtherText(const char* data, int length) override {
      BoardState& b = runner_->boards_[index_];
      runner_->records_.Append(index_, &b, RECORD_STDERR_LOG, &b.stderrLogged, data, length);
    }

   private:
    Runner* runner_;
    int index_;
  };

  const RunSettings& settings_;
  BoardState* boards_;
  int count_;
  LiveView* view_;
  std::chrono::steady_clock::time_point begin_ = std::chrono::steady_clock::now();
  RecordFiles records_;
  // Why a board's process was killed: kTimedOut or kStopped; kNone if not.
  Ending killed_[MAX_BOARDS] = {};
  int running_ = 0;
};

void Runner::Start(int index) {
  BoardState& b = boards_[index];
  b.startS = Now();
  const int failure = records_.CreateLog(index, b);
  char error[CHILD_ERROR_SIZE];
  if (failure != 0) {
    b.ending = Ending::kStartFailed;
    std::snprintf(error, sizeof error, "its log could not be created (%s)", FileErrorText(failure));
    Finish(index, error);
    return;
  }
  b.logCreated = true;
  ToolCommandLine line;
  MakeToolCommandLine(settings_, b.board, &line);
  if (StartChild(index, settings_.toolPath, line.argv, error) != 0) {
    b.ending = Ending::kStartFailed;
    Finish(index, error);
    return;
  }
  b.phase = Phase::kConnecting;
  ++running_;
}

void Runner::Stop(int index, Ending why) {
  if (killed_[index] != Ending::kNone) return;
  killed_[index] = why;
  KillChild(index);
}

void Runner::Finish(int index, const char* detail) {
  BoardState& b = boards_[index];
  b.endS = Now();
  records_.CloseAll(index, &b);
  DecideVerdict(&b, settings_.boardTimeoutS, detail);
  view_->BoardEnded(index, b.endS);
}

void Runner::OnOutput(int slot, ChildStream stream, const char* data, int size) {
  if (stream == ChildStream::kOutput) {
    // The transcript is only kept: what a board prints must not steer us.
    records_.Append(slot, &boards_[slot], RECORD_LOG, &boards_[slot].logCreated, data, size);
    return;
  }
  BoardSink sink(this, slot);
  boards_[slot].events.Take(data, size, &sink);
}

void Runner::OnEnd(int slot, const ChildEnd& end) {
  BoardState& b = boards_[slot];
  --running_;
  BoardSink sink(this, slot);
  b.events.Finish(&sink);
  char detail[48] = "";
  if (killed_[slot] != Ending::kNone) {
    b.ending = killed_[slot];
  } else if (end.normal) {
    b.ending = Ending::kExited;
    b.exitStatus = end.status;
  } else {
    b.ending = Ending::kAbnormal;
    DescribeAbnormalEnd(end.code, detail, sizeof detail);
  }
  Finish(slot, detail);
}

bool Runner::Run() {
  int next = 0;
  int stopsSeen = 0;
  view_->Refresh(Now(), true);
  for (;;) {
    const int stops = StopRequests();
    if (stops > stopsSeen) {
      if (stopsSeen == 0) {
        view_->SetNote("stopping: no more boards start; Ctrl-C again stops the running ones");
        std::fprintf(stderr,
                     "tcpflash-many: stopping: no more boards are started, the %d running end "
                     "by themselves (Ctrl-C again stops them)\n",
                     running_);
      }
      if (stops >= 2) {
        view_->SetNote("stopping the running boards");
        for (int i = 0; i < count_; ++i) {
          if (boards_[i].ending == Ending::kNone && boards_[i].phase != Phase::kWaiting) {
            Stop(i, Ending::kStopped);
          }
        }
      }
      stopsSeen = stops;
      view_->Refresh(Now(), true);
    }
    bool started = false;
    while (stopsSeen == 0 && running_ < settings_.jobs && next < count_) {
      Start(next++);
      started = true;
    }
    if (started) view_->Refresh(Now(), true);
    if (running_ == 0 && (stopsSeen > 0 || next >= count_)) break;

    WaitForChildren(kTickMs, this);
    const double now = Now();
    for (int i = 0; i < count_; ++i) {
      const BoardState& b = boards_[i];
      if (settings_.boardTimeoutS > 0 && b.ending == Ending::kNone && b.phase != Phase::kWaiting &&
          now - b.startS > settings_.boardTimeoutS) {
        Stop(i, Ending::kTimedOut);
      }
    }
    view_->Refresh(now, false);
  }
  for (int i = 0; i < count_; ++i) {
    if (boards_[i].ending != Ending::kNone) continue;
    boards_[i].ending = Ending::kNotStarted;
    DecideVerdict(&boards_[i], settings_.boardTimeoutS, "");
  }
  view_->End(Now());
  return stopsSeen > 0;
}

}  // namespace

bool RunBoards(const RunSettings& settings, BoardState* boards, int count, LiveView* view) {
  Runner runner(settings, boards, count, view);
  return runner.Run();
}
