/*
 * Checks PcapngWriter against hand-built little-endian bytes: the exact blocks it writes, the file
 * size read back after each block, refused packet lengths, a single failure report, and, with held
 * packets filling buffers the writer's thread writes out, that every block arrives whole and in
 * order.
 */
#include "trace/pcapng_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/testutil.h"

namespace {

// Little-endian fields, as the writer stores them.
void Add32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}
void Add16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v & 0xFF));
  b->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
// Option as code, length, then the text padded with zeros to four bytes: "lo" takes 2+2+2 bytes
// plus 2 of padding.
void AddText(Bytes* b, int code, const std::string& text) {
  Add16(b, static_cast<uint32_t>(code));
  Add16(b, static_cast<uint32_t>(text.size()));
  b->insert(b->end(), text.begin(), text.end());
  while (b->size() % 4 != 0) b->push_back(0);
}

Bytes FileContent(FILE* f) {
  const std::string text = StreamText(f);
  return Bytes(text.begin(), text.end());
}

struct FailureLog {
  int calls = 0;
  int error = -1;
};
void NoteFailure(void* context, int error) {
  auto* log = static_cast<FailureLog*>(context);
  ++log->calls;
  log->error = error;
}

TEST(PcapngWriter, SectionInterfacePacketAndStatisticsAreExactBlocks) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  auto writerOwned = std::make_unique<PcapngWriter>(f, nullptr, nullptr);
  PcapngWriter& writer = *writerOwned;
  ASSERT_EQ(writer.Begin("tcpflash 1.0", "image x", "lo"), 0);
  const uint8_t packet[] = {0x45, 1, 2, 3, 4};
  // 2^32 + 5 microseconds: the high word is 1.
  ASSERT_EQ(writer.WritePacket((1LL << 32) + 5, packet, 5), 0);
  ASSERT_EQ(writer.End(7, "done"), 0);

  // Section header: type, a length patched below, byte-order magic, version 1.0, section length
  // unknown (all ones), then the comment, OS and application options and the end-of-options word.
  Bytes shb;
  Add32(&shb, 0x0A0D0D0A);
  Add32(&shb, 0);
  Add32(&shb, 0x1A2B3C4D);
  Add16(&shb, 1);
  Add16(&shb, 0);
  Add32(&shb, 0xFFFFFFFF);
  Add32(&shb, 0xFFFFFFFF);
  AddText(&shb, 1, "image x");
#ifdef _WIN32
  AddText(&shb, 3, "Windows");
#else
  AddText(&shb, 3, "Linux");
#endif
  AddText(&shb, 4, "tcpflash 1.0");
  Add32(&shb, 0);
  // The trailing length counts itself, hence +4; the loop copies it into the leading length field
  // at bytes 4 to 7.
  Add32(&shb, static_cast<uint32_t>(shb.size() + 4));
  for (int i = 0; i < 4; ++i) shb[4 + i] = shb[shb.size() - 4 + i];

  // Interface block: link type 101, snap length 0, an 8-byte name option and end of options:
  // 16+8+4+4 = 32.
  Bytes idb;
  Add32(&idb, 1);
  Add32(&idb, 32);
  Add16(&idb, 101);
  Add16(&idb, 0);
  Add32(&idb, 0);
  AddText(&idb, 2, "lo");
  Add32(&idb, 0);
  Add32(&idb, 32);

  // Packet block: interface 0, timestamp high word 1 and low word 5, both lengths 5, the bytes
  // padded to 8: 28+8+4 = 40.
  Bytes epb;
  Add32(&epb, 6);
  Add32(&epb, 40);
  Add32(&epb, 0);
  Add32(&epb, 1);
  Add32(&epb, 5);
  Add32(&epb, 5);
  Add32(&epb, 5);
  epb.insert(epb.end(), {0x45, 1, 2, 3, 4, 0, 0, 0});
  Add32(&epb, 40);

  // Statistics block: timestamp 7, the comment, option 3 with the end time and option 4 with the
  // one packet counted: 20+8+12+12+4+4 = 60.
  Bytes isb;
  Add32(&isb, 5);
  Add32(&isb, 60);
  Add32(&isb, 0);
  Add32(&isb, 0);
  Add32(&isb, 7);
  AddText(&isb, 1, "done");
  Add16(&isb, 3);
  Add16(&isb, 8);
  Add32(&isb, 0);
  Add32(&isb, 7);
  Add16(&isb, 4);
  Add16(&isb, 8);
  Add32(&isb, 1);
  Add32(&isb, 0);
  Add32(&isb, 0);
  Add32(&isb, 60);

  Bytes expected = shb;
  expected.insert(expected.end(), idb.begin(), idb.end());
  expected.insert(expected.end(), epb.begin(), epb.end());
  expected.insert(expected.end(), isb.begin(), isb.end());
  EXPECT_EQ(FileContent(f), expected);
  EXPECT_EQ(writer.packets(), 1);
  std::fclose(f);
}

TEST(PcapngWriter, EachBlockIsInTheFileAsSoonAsItIsWritten) {
  const std::string path = ::testing::TempDir() + "pcapng_writer_flush_test.pcapng";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  auto writerOwned = std::make_unique<PcapngWriter>(f, nullptr, nullptr);
  PcapngWriter& writer = *writerOwned;
  ASSERT_EQ(writer.Begin(nullptr, nullptr, nullptr), 0);
  // Read by path, as another process would: nothing may wait in the stream.
  const size_t afterBegin = FileBytes(path.c_str()).size();
  // 24 fixed bytes, the OS option (either name pads to 12), end of options and trailing length; a
  // bare interface has no end-of-options word, 16+4.
  EXPECT_EQ(afterBegin, 44u + 20u) << "section header with the OS only, bare interface";
  const uint8_t packet[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(writer.WritePacket(0, packet, 8), 0);
  // A packet block adds 32 bytes around its packet, and 8 bytes need no padding.
  EXPECT_EQ(FileBytes(path.c_str()).size(), afterBegin + 32 + 8);
  std::fclose(f);
  std::remove(path.c_str());
}

TEST(PcapngWriter, RefusesPacketsNoBlockCarries) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  auto writerOwned = std::make_unique<PcapngWriter>(f, nullptr, nullptr);
  PcapngWriter& writer = *writerOwned;
  static uint8_t big[PCAPNG_PACKET_MAX + 1];
  // Refused lengths write nothing at all, and no section header is needed before a packet.
  EXPECT_EQ(writer.WritePacket(0, big, 0), -1);
  EXPECT_EQ(writer.WritePacket(0, big, PCAPNG_PACKET_MAX + 1), -1);
  EXPECT_EQ(std::ftell(f), 0);
  EXPECT_EQ(writer.WritePacket(0, big, PCAPNG_PACKET_MAX), 0);
  // 65535 bytes pad to 65536, plus the 32 around them.
  EXPECT_EQ(std::ftell(f), 32 + 65536);
  EXPECT_FALSE(writer.failed());
  std::fclose(f);
}

TEST(PcapngWriter, AFailedWriteIsToldOnceAndStopsTheRest) {
  FailureLog log;
  auto noneOwned = std::make_unique<PcapngWriter>(nullptr, NoteFailure, &log);
  PcapngWriter& none = *noneOwned;
  EXPECT_EQ(none.Begin("a", "b", "c"), -1);
  const uint8_t packet[] = {1};
  EXPECT_EQ(none.WritePacket(0, packet, 1), -1);
  EXPECT_EQ(none.End(0, "x"), -1);
  EXPECT_EQ(log.calls, 1);
  EXPECT_TRUE(none.failed());
#ifndef _WIN32
  // A full disk: the flush behind the block fails.
  FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  FailureLog fullLog;
  auto onFullOwned = std::make_unique<PcapngWriter>(full, NoteFailure, &fullLog);
  PcapngWriter& onFull = *onFullOwned;
  // The callback receives the flush's ENOSPC, and the packet after it gets -1 with no second
  // report.
  EXPECT_EQ(onFull.Begin("a", nullptr, nullptr), -1);
  EXPECT_EQ(onFull.WritePacket(0, packet, 1), -1);
  EXPECT_EQ(fullLog.calls, 1);
  EXPECT_EQ(fullLog.error, ENOSPC);
  std::fclose(full);
#endif
}

// Many held packets, more than one buffer's worth: the writer's thread
// writes the full buffers while the caller goes on; the file holds every
// packet once, in order, each block whole.
TEST(PcapngWriter, HeldPacketsBeyondABufferArriveWholeAndInOrder) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  auto writer = std::make_unique<PcapngWriter>(f, nullptr, nullptr);
  ASSERT_EQ(writer->Begin(nullptr, nullptr, nullptr), 0);
  // 786 packets of 990 to 996 bytes make blocks of 1024 or 1028 bytes, about three times
  // PCAPNG_HOLD_MAX, so full buffers go to the writer's thread.
  const int kPackets = 3 * PCAPNG_HOLD_MAX / 1000;
  for (int i = 0; i < kPackets; ++i) {
    uint8_t* room = writer->PacketRoom();
    const int length = 990 + i % 7;
    // Byte k of packet i is i+k, so content and order show at any offset.
    for (int k = 0; k < length; ++k) room[k] = static_cast<uint8_t>(i + k);
    ASSERT_EQ(writer->CommitPacket(i, length, false), 0);
  }
  ASSERT_EQ(writer->End(kPackets, "end"), 0);
  const Bytes file = FileContent(f);
  std::fclose(f);
  size_t at = 44 + 20;  // behind the section header and the interface
  int seen = 0;
  while (at + 8 <= file.size()) {
    // Type and length are read from their low three bytes, enough for these blocks; the closing
    // statistics block is stepped over like the rest.
    const uint32_t type = file[at] | (file[at + 1] << 8) | (file[at + 2] << 16);
    const size_t length = file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16);
    ASSERT_GE(length, 12u);
    ASSERT_LE(at + length, file.size());
    if (type == PCAPNG_ENHANCED_PACKET) {
      // Captured length follows type, length, interface and both timestamp words at offset 20;
      // packet data starts at 28.
      const int captured = file[at + 20] | (file[at + 21] << 8);
      ASSERT_EQ(captured, 990 + seen % 7) << "packet " << seen;
      EXPECT_EQ(file[at + 28 + 5], static_cast<uint8_t>(seen + 5)) << "packet " << seen;
      EXPECT_EQ(file[at + 16], static_cast<uint8_t>(seen)) << "its timestamp";
      ++seen;
    }
    at += length;
  }
  // Ending exactly at the file's size shows no block was cut or repeated.
  EXPECT_EQ(at, file.size());
  EXPECT_EQ(seen, kPackets);
}

#ifndef _WIN32
TEST(PcapngWriter, AFailureOfTheWritersThreadIsToldOnce) {
  FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  FailureLog log;
  auto writer = std::make_unique<PcapngWriter>(full, NoteFailure, &log);
  // Without Begin nothing reaches the stream until held packets fill a buffer, so the first
  // failing write is the thread's.
  for (int i = 0; i < 3 * PCAPNG_HOLD_MAX / 1000; ++i) {
    writer->CommitPacket(i, 1000, false);
  }
  // The thread's ENOSPC reaches the caller at Flush; End fails too, and the callback runs once.
  EXPECT_EQ(writer->Flush(), -1);
  EXPECT_EQ(writer->End(0, "end"), -1);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.error, ENOSPC);
  std::fclose(full);
}
#endif

}  // namespace
