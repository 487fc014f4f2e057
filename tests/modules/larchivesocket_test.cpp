// The socket archive over loopback: request and reply through the owner's 1460-byte buffers, and
// the errors of time-outs, closed peers and a missing socket.
#include "modules/larchivesocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/socket.h"

namespace {
namespace file_larchivesocket_test {

constexpr uint32_t kLoopback = plat::kIpv4Loopback;
constexpr int32_t kLongTicks = 3000;

// A connected pair of sockets and an archive with both buffers on each end.
struct ArchivePair {
  LSocket listener, client, server;
  uint8_t clientIn[LArchiveSocket::kBufferSize], clientOut[LArchiveSocket::kBufferSize];
  uint8_t serverIn[LArchiveSocket::kBufferSize], serverOut[LArchiveSocket::kBufferSize];
  LArchiveSocket clientArchive, serverArchive;

  ArchivePair() {
    EXPECT_TRUE(listener.Create(kSocketProtocolTcp));
    EXPECT_TRUE(listener.Bind(kLoopback, 0));
    EXPECT_TRUE(listener.Listen(1));
    uint32_t address;
    uint16_t port;
    EXPECT_TRUE(listener.GetLocalAddress(address, port));
    EXPECT_TRUE(client.Create(kSocketProtocolTcp));
    EXPECT_TRUE(client.Connect(kLoopback, port, kLongTicks));
    server = listener.Accept(kLongTicks);
    EXPECT_TRUE(server.IsValid());
    clientArchive.SetSocket(client);
    serverArchive.SetSocket(server);
    clientArchive.SetReadBuffer(clientIn, sizeof clientIn);
    clientArchive.SetWriteBuffer(clientOut, sizeof clientOut);
    serverArchive.SetReadBuffer(serverIn, sizeof serverIn);
    serverArchive.SetWriteBuffer(serverOut, sizeof serverOut);
  }
};

TEST(LArchiveSocket, RequestAndReplyThroughTheBuffers) {
  ArchivePair p;
  EXPECT_EQ(p.clientArchive.timeout, 1500);
  std::vector<uint8_t> block(3000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);

  p.clientArchive.WriteVersion(3, 1);
  p.clientArchive.WriteU32(0xDEADBEEF);
  p.clientArchive.WriteCString("request");
  p.clientArchive.WriteCountedBlock(block.data(), static_cast<int32_t>(block.size()));
  p.clientArchive.WriteDouble(1.5);
  p.clientArchive.Flush();
  EXPECT_FALSE(p.clientArchive.IsError());

  EXPECT_TRUE(p.serverArchive.ReadVersion2(3, 1));
  EXPECT_EQ(p.serverArchive.ReadU32(), 0xDEADBEEFu);
  XAString text;
  p.serverArchive.ReadAString(text, 2147483647);
  EXPECT_STREQ(text.Text(), "request");
  std::vector<uint8_t> got(block.size());
  int32_t n = p.serverArchive.ReadCount();
  ASSERT_EQ(n, 3000);
  EXPECT_EQ(p.serverArchive.ReadBytes(got.data(), n, n), n);
  EXPECT_EQ(got, block);
  EXPECT_EQ(p.serverArchive.ReadDouble(), 1.5);
  EXPECT_FALSE(p.serverArchive.IsError());

  p.serverArchive.WriteCString("reply");
  p.serverArchive.WriteU16(0x1234);
  p.serverArchive.Flush();
  p.clientArchive.ReadAString(text, 2147483647);
  EXPECT_STREQ(text.Text(), "reply");
  EXPECT_EQ(p.clientArchive.ReadU16(), 0x1234);
  EXPECT_FALSE(p.clientArchive.IsError());
  // Each end counts the bytes it moved in both directions.
  EXPECT_EQ(p.clientArchive.GetPosition(), p.serverArchive.GetPosition());
}

TEST(LArchiveSocket, PeerThatSendsTooLittleTimesOut) {
  ArchivePair p;
  ASSERT_EQ(p.server.Send("\x01\x02\x03", 3, kLongTicks, kSendFlushNoDelay), 3);
  p.clientArchive.timeout = 20;  // the next receive already waits only this long
  EXPECT_EQ(p.clientArchive.ReadU32(), 0u);
  EXPECT_TRUE(p.clientArchive.IsError());
  EXPECT_STREQ(p.clientArchive.GetErrorText().Text(), "UnbufferedReadRaw: Timeout!");
  // The three bytes that came stay unread.
  EXPECT_EQ(p.clientArchive.GetReadAvailable(), 3);
}

TEST(LArchiveSocket, PeerCloseGivesThePendingBytesThenTheSocketStatus) {
  ArchivePair p;
  p.serverArchive.WriteU8(7);
  p.serverArchive.WriteU8(8);
  EXPECT_TRUE(p.serverArchive.Close(true));
  EXPECT_EQ(p.clientArchive.ReadU8(), 7);
  EXPECT_EQ(p.clientArchive.ReadU8(), 8);
  EXPECT_FALSE(p.clientArchive.IsError());
  EXPECT_EQ(p.clientArchive.ReadU8(), 0);
  EXPECT_STREQ(p.clientArchive.GetErrorText().Text(), "Socket error: Connection shutdown!");
  EXPECT_FALSE(p.clientArchive.Close(false));  // in error
}

TEST(LArchiveSocket, ArchiveWithoutSocket) {
  LArchiveSocket archive;
  uint8_t in[16], out[16];
  archive.SetReadBuffer(in, sizeof in);
  archive.SetWriteBuffer(out, sizeof out);
  EXPECT_EQ(archive.Seek(5), 0);
  EXPECT_STREQ(archive.GetErrorText().Text(), "LArchiveBase::SeekRel () unsupported!");

  LArchiveSocket reader;
  reader.SetReadBuffer(in, sizeof in);
  EXPECT_EQ(reader.ReadU16(), 0);
  EXPECT_STREQ(reader.GetErrorText().Text(), "Socket error: Invalid socket!");

  LArchiveSocket writer;
  writer.SetWriteBuffer(out, sizeof out);
  writer.WriteU32(1);
  writer.Flush();
  EXPECT_STREQ(writer.GetErrorText().Text(), "Socket error: Invalid socket!");
}

TEST(LArchiveSocket, PendingOutputIsHandedOnWhenTheArchiveGoes) {
  ArchivePair p;
  {
    // A second archive on the same connection: switching and destroying it hand its pending
    // bytes to the socket, whose tasks push them out.
    uint8_t out[LArchiveSocket::kBufferSize];
    LArchiveSocket second(p.client);
    second.SetWriteBuffer(out, sizeof out);
    second.WriteU16(0x0102);
    LSocket none;
    second.SetSocket(none);  // the first two bytes go to the connection, not to `none`
    EXPECT_FALSE(second.IsError());
    second.SetSocket(p.client);
    second.WriteU16(0x0304);
  }
  p.serverArchive.timeout = kLongTicks;
  EXPECT_EQ(p.serverArchive.ReadU32(), 0x01020304u);
  EXPECT_FALSE(p.serverArchive.IsError());
}

}  // namespace file_larchivesocket_test
}  // namespace
