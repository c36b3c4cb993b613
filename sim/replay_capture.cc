#include "sim/replay_capture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "frame/frame_stream_decoder.h"
#include "net/ipv4_address.h"
#include "trace/capture_reader.h"
#include "trace/tcp_packet.h"
#include "trace/tcp_segment.h"
#include "util/number_parse.h"

namespace {

struct NamedCommand {
  RequestKind kind;
  uint8_t command;
  const char* name;
};

constexpr NamedCommand kNames[] = {
    {RequestKind::kApp, APP_QUERY_MODE, "mode-query"},
    {RequestKind::kApp, APP_VERSION, "app-version"},
    {RequestKind::kApp, APP_START_UPDATE, "switch"},
    {RequestKind::kLoader, LOADER_VERSION, "loader-version"},
    {RequestKind::kLoader, LOADER_RESET_FLASHDATA, "reset-flashdata"},
    {RequestKind::kLoader, LOADER_DATA, "data"},
    {RequestKind::kLoader, LOADER_SET_OFFSET, "set-offset"},
    {RequestKind::kLoader, LOADER_START_FLASH, "start-flash"},
    {RequestKind::kLoader, LOADER_DEVICE_STATE, "state"},
    {RequestKind::kLoader, LOADER_DEVICE_RESET, "reset"},
    {RequestKind::kLoader, LOADER_CLOSE, "close"},
};

// An IPv4 address and port in one number, for maps.
using EndKey = uint64_t;

EndKey KeyOf(const uint8_t* ip, int port) {
  uint64_t key = 0;
  for (int i = 0; i < 4; ++i) key = (key << 8) | ip[i];
  return (key << 16) | static_cast<uint64_t>(port & 0xFFFF);
}

std::string KeyText(EndKey key) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", static_cast<unsigned>((key >> 40) & 0xFF),
                static_cast<unsigned>((key >> 32) & 0xFF),
                static_cast<unsigned>((key >> 24) & 0xFF),
                static_cast<unsigned>((key >> 16) & 0xFF), static_cast<unsigned>(key & 0xFFFF));
  return text;
}

constexpr long long kNever = -1;

// One direction of a connection, put back in order by sequence number.
struct Direction {
  bool based = false;
  uint32_t base = 0;                               // sequence number of the stream's first byte
  uint64_t next = 0;                               // offset of the next byte to deliver
  std::map<uint64_t, std::vector<uint8_t>> early;  // segments ahead of next
  long long finAt = kNever;
  long long rstAt = kNever;

  // Takes segment's payload, delivering what now lies in order to deliver
  // (offset-ordered pieces).
  template <typename Deliver>
  void Take(const TcpPacket& segment, Deliver deliver) {
    if ((segment.flags & TCP_SYN) != 0) {
      based = true;
      base = segment.sequence + 1;
    }
    if (segment.payloadLength <= 0) return;
    if (!based) {
      based = true;
      base = segment.sequence;
    }
    // Offsets before the base (a SYN's own retransmission) wrap to huge
    // values and are dropped below as beyond any stream.
    const uint64_t offset = static_cast<uint32_t>(segment.sequence - base);
    if (offset > 0x7FFFFFFFu) return;
    const auto n = static_cast<uint64_t>(segment.payloadLength);
    if (offset + n <= next) return;  // a retransmission of delivered bytes
    if (offset > next) {
      std::vector<uint8_t>& kept = early[offset];
      if (kept.size() < n) kept.assign(segment.payload, segment.payload + n);
      return;
    }
    deliver(segment.payload + (next - offset), static_cast<int>(offset + n - next));
    next = offset + n;
    while (!early.empty() && early.begin()->first <= next) {
      const uint64_t at = early.begin()->first;
      const std::vector<uint8_t> piece = std::move(early.begin()->second);
      early.erase(early.begin());
      if (at + piece.size() <= next) continue;
      deliver(piece.data() + (next - at), static_cast<int>(at + piece.size() - next));
      next = at + piece.size();
    }
  }
};

// One connection to the board as the capture shows it.
struct Flow final : FrameSink {
  Flow() : decoder(storage, REQUEST_CONTENT_MAX) {}
  bool OnFrame(const uint8_t* content, int n) override {
    requestTimes.push_back(now);
    requestNames.push_back(RequestName(ParseRequest(content, n)));
    return true;
  }

  long long firstAt = 0;
  long long lastAt = 0;           // the last packet's time
  long long acceptedAt = kNever;  // the board's SYN-ACK
  bool answered = false;          // the board took part: SYN-ACK or data
  bool refused = false;           // the board answered the SYN with a reset
  Direction toBoard;
  Direction toTool;
  long long now = 0;
  std::vector<long long> requestTimes;
  std::vector<const char*> requestNames;
  std::vector<std::pair<long long, std::vector<uint8_t>>> replies;
  uint8_t storage[REQUEST_CONTENT_MAX];
  FrameStreamDecoder decoder;

  bool Ended() const {
    return toBoard.finAt != kNever || toBoard.rstAt != kNever || toTool.finAt != kNever ||
           toTool.rstAt != kNever;
  }
};

int ParseBoardText(const char* text, EndKey* key) {
  const char* colon = std::strrchr(text, ':');
  if (colon == nullptr || colon == text || colon - text > 15) return -1;
  char address[16];
  std::memcpy(address, text, static_cast<size_t>(colon - text));
  address[colon - text] = '\0';
  uint8_t ip[4];
  if (ParseIpv4Address(address, ip) != 0) return -1;
  int port = 0;
  // Without a leading zero, as the address's numbers.
  if (colon[1] == '0' || !ParseDecimal(colon + 1, 1, 65535, &port)) return -1;
  *key = KeyOf(ip, port);
  return 0;
}

// Runs each TCP packet of the capture at path through visit(packet, time in
// microseconds). Returns 0, or -1 with *error set.
template <typename Visit>
int EachPacket(const char* path, Visit visit, std::string* error) {
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    *error = std::string("cannot read ") + path;
    return -1;
  }
  auto reader = std::make_unique<CaptureReader>(in);
  CapturedPacket captured;
  int got = 0;
  while ((got = reader->Next(&captured)) == 1) {
    TcpPacket segment;
    if (DecodeTcpPacket(captured.linkType, captured.data, captured.length, &segment) != 1) continue;
    visit(segment, captured.nanoseconds / 1000);
  }
  std::fclose(in);
  if (got < 0) {
    *error = std::string(path) + ": " + reader->error();
    return -1;
  }
  return 0;
}

// The requests' replies, opening and end of flow as the replay plays them.
RecordedConnection Record(const Flow& flow, int number) {
  RecordedConnection connection;
  connection.number = number;
  const long long start = flow.acceptedAt != kNever ? flow.acceptedAt : flow.firstAt;
  for (size_t i = 0; i < flow.requestNames.size(); ++i) {
    RecordedRequest request;
    request.name = flow.requestNames[i];
    connection.requests.push_back(request);
  }
  // How many requests had come by time t, and when the last of them came.
  const auto requestsBy = [&](long long t, long long* since) {
    const auto after = std::upper_bound(flow.requestTimes.begin(), flow.requestTimes.end(), t);
    const auto count = static_cast<int>(after - flow.requestTimes.begin());
    *since = count == 0 ? start : flow.requestTimes[static_cast<size_t>(count) - 1];
    return count;
  };
  for (const auto& reply : flow.replies) {
    long long since = 0;
    const int count = requestsBy(reply.first, &since);
    RecordedReply recorded;
    recorded.delayMicroseconds = reply.first > since ? reply.first - since : 0;
    recorded.bytes = reply.second;
    if (count == 0) {
      connection.opening.push_back(std::move(recorded));
    } else {
      connection.requests[static_cast<size_t>(count) - 1].replies.push_back(std::move(recorded));
    }
  }
  // Whoever ended the connection first: a board's end that came no later
  // than the tool's is the board's.
  const auto earliest = [](long long a, long long b) {
    if (a == kNever) return b;
    if (b == kNever) return a;
    return a < b ? a : b;
  };
  const long long boardEnd = earliest(flow.toTool.finAt, flow.toTool.rstAt);
  const long long toolEnd = earliest(flow.toBoard.finAt, flow.toBoard.rstAt);
  if (boardEnd != kNever && (toolEnd == kNever || boardEnd <= toolEnd)) {
    const bool reset = flow.toTool.rstAt != kNever &&
                       (flow.toTool.finAt == kNever || flow.toTool.rstAt <= flow.toTool.finAt);
    connection.end = reset ? BoardEnd::kReset : BoardEnd::kClose;
    long long since = 0;
    connection.endAfterRequests = requestsBy(boardEnd, &since);
    connection.endDelayMicroseconds = boardEnd > since ? boardEnd - since : 0;
  }
  return connection;
}

}  // namespace

const char* RequestName(const DeviceRequest& request) {
  for (const NamedCommand& entry : kNames) {
    if (entry.kind == request.kind && entry.command == request.command) return entry.name;
  }
  return "unknown";
}

int ReadRecordedBoard(const char* path, const char* boardText, RecordedBoard* board,
                      std::string* error) {
  EndKey boardKey = 0;
  if (boardText != nullptr) {
    if (ParseBoardText(boardText, &boardKey) != 0) {
      *error = std::string("--replay-board takes ADDRESS:PORT, not ") + boardText;
      return -1;
    }
  } else {
    // The board is the side the connections were made to.
    std::map<EndKey, int> synsTo;
    const auto countSyns = [&](const TcpPacket& segment, long long) {
      if ((segment.flags & (TCP_SYN | TCP_ACK)) == TCP_SYN) {
        ++synsTo[KeyOf(segment.destinationIp, segment.destinationPort)];
      }
    };
    if (EachPacket(path, countSyns, error) != 0) return -1;
    int most = 0;
    for (const auto& entry : synsTo) {
      if (entry.second > most) {
        most = entry.second;
        boardKey = entry.first;
      }
    }
    if (most == 0) {
      *error = std::string(path) +
               ": no connection starts in the capture, so no side accepted one; name the board "
               "with --replay-board ADDRESS:PORT";
      return -1;
    }
  }

  std::vector<std::unique_ptr<Flow>> flows;
  std::map<EndKey, Flow*> open;  // by the tool's end
  const auto take = [&](const TcpPacket& segment, long long t) {
    const bool toBoard = KeyOf(segment.destinationIp, segment.destinationPort) == boardKey;
    const bool fromBoard = KeyOf(segment.sourceIp, segment.sourcePort) == boardKey;
    if (!toBoard && !fromBoard) return;
    const EndKey tool = toBoard ? KeyOf(segment.sourceIp, segment.sourcePort)
                                : KeyOf(segment.destinationIp, segment.destinationPort);
    const bool newAttempt = toBoard && (segment.flags & (TCP_SYN | TCP_ACK)) == TCP_SYN;
    auto found = open.find(tool);
    Flow* flow = found != open.end() ? found->second : nullptr;
    // A SYN opens a new connection unless it repeats the open one's.
    if (newAttempt && flow != nullptr &&
        (flow->Ended() || (flow->toBoard.based && flow->toBoard.base != segment.sequence + 1))) {
      flow = nullptr;
    }
    if (flow == nullptr) {
      flows.push_back(std::make_unique<Flow>());
      flow = flows.back().get();
      flow->firstAt = t;
      open[tool] = flow;
    }
    flow->now = t;
    flow->lastAt = t;
    if (fromBoard) {
      if ((segment.flags & (TCP_SYN | TCP_ACK)) == (TCP_SYN | TCP_ACK)) {
        flow->answered = true;
        if (flow->acceptedAt == kNever) flow->acceptedAt = t;
      }
      flow->toTool.Take(segment, [&](const uint8_t* bytes, int n) {
        flow->answered = true;
        // Pieces that came together (a gap filled) go out together.
        if (!flow->replies.empty() && flow->replies.back().first == t) {
          flow->replies.back().second.insert(flow->replies.back().second.end(), bytes, bytes + n);
        } else {
          flow->replies.emplace_back(t, std::vector<uint8_t>(bytes, bytes + n));
        }
      });
      if ((segment.flags & TCP_FIN) != 0 && flow->toTool.finAt == kNever) flow->toTool.finAt = t;
      // A reset answering a SYN refuses the attempt; it ends no connection.
      if ((segment.flags & TCP_RST) != 0 && !flow->answered) flow->refused = true;
      if ((segment.flags & TCP_RST) != 0 && flow->toTool.rstAt == kNever && flow->answered) {
        flow->toTool.rstAt = t;
      }
    } else {
      flow->toBoard.Take(segment,
                         [&](const uint8_t* bytes, int n) { flow->decoder.Feed(bytes, n, *flow); });
      if ((segment.flags & TCP_FIN) != 0 && flow->toBoard.finAt == kNever) flow->toBoard.finAt = t;
      if ((segment.flags & TCP_RST) != 0 && flow->toBoard.rstAt == kNever) flow->toBoard.rstAt = t;
    }
  };
  if (EachPacket(path, take, error) != 0) return -1;

  *board = RecordedBoard();
  for (int i = 0; i < 4; ++i)
    board->ip[i] = static_cast<uint8_t>((boardKey >> (40 - 8 * i)) & 0xFF);
  board->port = static_cast<int>(boardKey & 0xFFFF);
  long long previousEnd = kNever;
  int refused = 0;
  int dropped = 0;  // of those, the ones the board never answered
  long long lastRefusedAt = 0;
  for (const auto& flow : flows) {
    // Attempts the board refused or never answered are no connections; those
    // behind a connection make the replay refuse (or drop) for as long.
    if (!flow->answered && flow->requestNames.empty()) {
      if (previousEnd != kNever) {
        ++refused;
        if (!flow->refused) ++dropped;
        lastRefusedAt = flow->firstAt;
      }
      continue;
    }
    RecordedConnection connection = Record(*flow, static_cast<int>(board->connections.size()) + 1);
    if (refused > 0) {
      connection.refusedBefore = refused;
      connection.droppedBefore = dropped == refused;
      const long long listenAt = lastRefusedAt + (flow->firstAt - lastRefusedAt) / 2;
      connection.refuseMicroseconds = listenAt > previousEnd ? listenAt - previousEnd : 0;
    }
    board->connections.push_back(std::move(connection));
    previousEnd = flow->lastAt;
    refused = 0;
    dropped = 0;
  }
  // Behind the last connection the port is closed, as a board that restarts
  // for good; one that never answered again drops the attempts instead.
  if (dropped > 0) {
    board->droppedAfter = dropped;
    board->lastDroppedMicroseconds = lastRefusedAt > previousEnd ? lastRefusedAt - previousEnd : 0;
  }
  if (board->connections.empty()) {
    *error =
        std::string(path) + ": no connection to the board " + KeyText(boardKey) + " in the capture";
    return -1;
  }
  return 0;
}
