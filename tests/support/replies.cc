/*
 * Builds the device's raw reply frames for tests by calling the protocol's own builders into a
 * fixed buffer. DecodeFrames turns the stream the tool sent into frame contents, reading the
 * markers and escapes independently of that codec.
 */
#include "tests/support/replies.h"

#include <gtest/gtest.h>

#include "protocol/device_peer.h"

namespace {

// The raw reply build(args..., out) writes into out.
template <typename Build, typename... Args>
Bytes Built(Build build, Args... args) {
  // DEVICE_REPLY_MAX bounds any reply a builder writes, and n is the length the builder reports.
  uint8_t r[DEVICE_REPLY_MAX];
  const int n = build(args..., r);
  return Bytes(r, r + n);
}

}  // namespace

Bytes AckReply(uint8_t seq, uint8_t status) { return Built(BuildAckReply, seq, status); }
Bytes StatusReply(uint8_t seq, uint8_t mode) { return Built(BuildStatusReply, seq, mode); }
Bytes AppVersionReply(const char* version) {
  // The cast picks the overload that takes a text; AppVersionReplyCarrying picks the one that
  // takes bytes and a length.
  return Built(static_cast<int (*)(const char*, uint8_t*)>(BuildAppVersionReply), version);
}
Bytes AppVersionReplyCarrying(const std::string& text) {
  return Built(static_cast<int (*)(const uint8_t*, int, uint8_t*)>(BuildAppVersionReply),
               reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}
Bytes LoaderVersionReply(const char* text) {
  return Built(static_cast<int (*)(const char*, uint8_t*)>(BuildLoaderVersionReply), text);
}
Bytes StateReply(uint8_t state) { return Built(BuildStateReply, state); }
Bytes ResetReply(uint8_t status) { return Built(BuildResetReply, status); }

std::vector<Bytes> DecodeFrames(const Bytes& stream) {
  std::vector<Bytes> frames;
  Bytes current;
  bool inFrame = false;
  for (size_t i = 0; i < stream.size(); ++i) {
    const uint8_t b = stream[i];
    // A start marker opens a new frame and drops any unfinished one.
    if (b == 0xFE) {
      inFrame = true;
      current.clear();
    } else if (!inFrame) {
      continue;
    } else if (b == 0xFF) {
      frames.push_back(current);
      inFrame = false;
    } else if (b == 0xFD) {
      // The code byte follows the escape, and codes 0, 1 and 2 stand for 0xFD, 0xFE and 0xFF, so
      // FD 01 decodes to FE. A stream that ends right after the escape reads as code 0xFF and
      // fails the check.
      const uint8_t code = ++i < stream.size() ? stream[i] : 0xFF;
      EXPECT_LE(code, 2) << "bad escape code at " << i;
      current.push_back(static_cast<uint8_t>(0xFD + code));
    } else {
      current.push_back(b);
    }
  }
  // A frame still open when the stream ends is not returned.
  return frames;
}
