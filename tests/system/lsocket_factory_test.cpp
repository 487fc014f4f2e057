// The system library links without the socket module: sockets can be asked for, and without an
// installed factory the request fails with a status instead of a link error or a crash.
#include <gtest/gtest.h>

#include "system/lsocket.h"

TEST(LSocketFactory, WithoutAModuleCreateFailsWithNotSupported) {
  LSocket socket;
  EXPECT_FALSE(socket.Create(kSocketProtocolTcp));
  EXPECT_EQ(socket.GetStatus(), kSocketErrorNotSupported);
  EXPECT_FALSE(socket.IsValid());
  // The argument checks still come first.
  EXPECT_FALSE(socket.Create(kSocketProtocolUdp, 1));
  EXPECT_EQ(socket.GetStatus(), kSocketErrorInvalidType);
  EXPECT_FALSE(socket.Create(1));
  EXPECT_EQ(socket.GetStatus(), kSocketErrorInvalidProtocol);
}
