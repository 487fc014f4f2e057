#include "app/handover.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/named_lock.h"
#include "platform/posix/socket.h"
#include "system/lsocket.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_handover_test {

const char kExample[] =
    "\x00\x00\x01\x01\x02\xFF\xFF\xFF\xFF\xFF\x0D/home/u/a.dxf\x02\x0A/srv/b.png\x00";

std::string Example() {
  return std::string(kExample, sizeof kExample - 1);
}

TEST(Handover, ExampleMessageByteForByte) {
  LHandoverMessage m;
  m.startMinimised = true;
  m.entries = {{-1, "/home/u/a.dxf"}, {2, "/srv/b.png"}};
  EXPECT_EQ(EncodeHandover(m), Example());
  m.entries = {{300, "x"}};
  EXPECT_EQ(EncodeHandover(m).substr(5, 3), std::string("\xFE\x01\x2C", 3));

  // Decoded in pieces of one byte, as a slow peer sends it.
  LHandoverDecoder d;
  const std::string bytes = Example();
  LHandoverDecoder::Status s = LHandoverDecoder::Status::kIncomplete;
  for (char c : bytes) s = d.Feed(&c, 1);
  ASSERT_EQ(s, LHandoverDecoder::Status::kComplete);
  EXPECT_TRUE(d.Message().startMinimised);
  ASSERT_EQ(d.Message().entries.size(), 2u);
  EXPECT_EQ(d.Message().entries[0].row, -1);
  EXPECT_STREQ(d.Message().entries[1].path.Text(), "/srv/b.png");
}

TEST(Handover, MalformedOrOversizedMessagesAreRejected) {
  const std::string bigPath = std::string("\x00\x00\x01\x00\x01\x00\xFE\x10\x01", 9);  // 4097
  const std::string cases[] = {
      std::string("\x01\x01\x01\x00\x00\x00", 6),              // oldest version 1
      std::string("\x00\x00\x02\x00\x00\x00", 6),              // kind 2
      std::string("\x00\x00\x01\x00\xFF\x00\x01\x86\xA1", 9),  // 100001 entries
      std::string("\x00\x00\x01\x00\xFF\xFF\xFF\xFF\xFF", 9),  // negative count
      bigPath,
  };
  for (const std::string &c : cases) {
    LHandoverDecoder d;
    EXPECT_EQ(d.Feed(c.data(), c.size()), LHandoverDecoder::Status::kRejected);
  }
  LHandoverDecoder empty;
  const std::string none("\x00\x00\x01\x00\x00\x07", 6);  // closing count of any value
  EXPECT_EQ(empty.Feed(none.data(), none.size()), LHandoverDecoder::Status::kComplete);
}

TEST(Handover, PortFromSettingsAndEnvironment) {
  vztest::ScopedEnv unset("VEDIDOZ_HANDOVER_PORT", nullptr);
  EXPECT_EQ(GetHandoverPort(), 8207);
  EXPECT_EQ(GetHandoverPort(9000), 9000);
  EXPECT_EQ(GetHandoverPort(70000), 8207);
  vztest::ScopedEnv set("VEDIDOZ_HANDOVER_PORT", "9100");
  EXPECT_EQ(GetHandoverPort(9000), 9100);
}

TEST(Handover, PeerOwnerFromTheTcpTable) {
  const char table[] =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:2017 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "1\n"
      "   1: 0100007F:C350 0100007F:2017 01 00000000:00000000 00:00000000 00000000  1001        0 "
      "2\n";
  EXPECT_EQ(LoopbackSocketOwner(0xC350, 0x2017, table), 1001);
  EXPECT_EQ(LoopbackSocketOwner(0xC351, 0x2017, table), -1);
}

TEST(Handover, ServerTakesForwardedFilesOnLoopback) {
  std::mutex m;
  std::vector<LHandoverMessage> got;
  LCommandlineServerTask server([&](const LHandoverMessage &msg) {
    std::lock_guard g(m);
    got.push_back(msg);
  });
  ASSERT_TRUE(server.Start(0));
  LHandoverMessage msg;
  msg.entries = {{-1, "/home/u/a.dxf"}, {2, "/srv/b.png"}};
  EXPECT_TRUE(ForwardToRunningInstance(msg, server.Port()));
  ASSERT_TRUE(vztest::WaitFor([&] {
    std::lock_guard g(m);
    return got.size() == 1;
  }));
  {
    std::lock_guard g(m);
    ASSERT_EQ(got[0].entries.size(), 2u);
    EXPECT_STREQ(got[0].entries[0].path.Text(), "/home/u/a.dxf");
  }

  // A malformed message gets no reply: the client reports failure, nothing is added.
  LSocket raw;
  ASSERT_TRUE(raw.Create(kSocketProtocolTcp));
  ASSERT_TRUE(raw.Connect(plat::kIpv4Loopback, server.Port(), 100));
  const std::string bad("\x00\x00\x02\x00\x00\x00", 6);
  ASSERT_EQ(raw.Send(bad.data(), 6, 100), 6);
  (void)raw.Flush();
  uint8_t reply = 0;
  EXPECT_LE(raw.Receive(&reply, 1, 1, 300), 0);
  (void)raw.Close(true);
  EXPECT_TRUE(vztest::WaitFor([&] { return server.DroppedCount() == 1; }));

  // Nothing listening: the forward fails.
  server.Stop();
  EXPECT_FALSE(ForwardToRunningInstance(msg, server.Port()));
  std::lock_guard g(m);
  EXPECT_EQ(got.size(), 1u);
}

// A second start that reads until the end of the stream gets it as soon as the reply is out, not
// when the next connection arrives.
TEST(Handover, ConnectionEndsWithTheReply) {
  std::atomic<int> got{0};
  LCommandlineServerTask server([&](const LHandoverMessage &) { ++got; });
  ASSERT_TRUE(server.Start(0));
  LHandoverMessage msg;
  msg.entries = {{-1, "/home/u/a.dxf"}};
  const std::string bytes = EncodeHandover(msg);
  for (int round = 0; round < 2; ++round) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    std::string received;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Far longer than the server needs; the connection stayed open when this runs out.
      ASSERT_EQ(poll(&p, 1, 20000), 1) << "the connection was left open";
      char c[16];
      const ssize_t n = recv(fd, c, sizeof c, 0);
      ASSERT_GE(n, 0);
      if (n == 0) break;
      received.append(c, static_cast<size_t>(n));
    }
    EXPECT_EQ(received, std::string(1, '\x01'));
    close(fd);
  }
  EXPECT_TRUE(vztest::WaitFor([&] { return got == 2; }));
}

// Peers that send half a message and hold on do not hold the server: real second starts that
// come meanwhile are all served, and the slow peers are dropped at their own read limit.
TEST(Handover, SlowPeersDoNotHoldOutRealStarts) {
  std::mutex m;
  std::vector<LHandoverMessage> got;
  LCommandlineServerTask server([&](const LHandoverMessage &msg) {
    std::lock_guard g(m);
    got.push_back(msg);
  });
  server.SetReadLimitMs(1000);  // the program's limit is ten times that
  ASSERT_TRUE(server.Start(0));
  LHandoverMessage msg;
  msg.entries = {{-1, "/home/u/slow.dxf"}};
  const std::string bytes = EncodeHandover(msg);
  constexpr int kSlow = 8;
  std::vector<LSocket> slow(kSlow);
  for (LSocket &peer : slow) {
    ASSERT_TRUE(peer.Create(kSocketProtocolTcp));
    ASSERT_TRUE(peer.Connect(plat::kIpv4Loopback, server.Port(), 100));
    const auto half = static_cast<int32_t>(bytes.size() / 2);
    ASSERT_EQ(peer.Send(bytes.data(), half, 100), half);
    ASSERT_TRUE(peer.Flush());
  }
  std::vector<std::thread> starts;
  std::atomic<int> taken{0};
  for (int i = 0; i < 3; ++i)
    starts.emplace_back([&] { taken += ForwardToRunningInstance(msg, server.Port()) ? 1 : 0; });
  for (std::thread &t : starts) t.join();
  EXPECT_EQ(taken, 3);
  EXPECT_TRUE(vztest::WaitFor([&] { return server.DroppedCount() == kSlow; }));
  std::lock_guard g(m);
  EXPECT_EQ(got.size(), 3u);
}

// Whether the windows could start is told from the environment alone, and an X display of this
// machine must answer on its socket: the window system's own connection would abort the process.
TEST(Handover, AWindowSystemIsReachableOnlyWhenItsDisplayIsThere) {
  const struct {
    const char *platform, *display, *wayland;
    bool reachable;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},      {"xcb", nullptr, nullptr, false},
      {"xcb", ":4711", nullptr, false},  // no server of that number here
      {"xcb", "unix:4711.0", nullptr, false},  {"xcb", ":x", nullptr, false},
      {"xcb", "far.example:0", nullptr, true},  // not probed
      {"offscreen", nullptr, nullptr, true},   {"minimal:enable_fonts", nullptr, nullptr, true},
      {"wayland", nullptr, nullptr, false},    {"wayland;xcb", nullptr, "wayland-0", true},
      {nullptr, nullptr, "wayland-0", true},
  };
  for (const auto &c : cases) {
    vztest::ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
    vztest::ScopedEnv display("DISPLAY", c.display);
    vztest::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(WindowSystemReachable(), c.reachable)
        << (c.platform ? c.platform : "-") << " " << (c.display ? c.display : "-");
  }
}

// A start without windows hands its files to the running copy; with none running it says so and
// fails. Paths that name nothing and bad options are told on the error stream, never in a window.
TEST(Handover, AStartWithoutWindowsHandsOverOrSaysWhy) {
  vztest::TempDir dir;
  const std::string file = dir.File("a.dxf");
  vztest::PutFile(file);
  struct Running {
    std::mutex m;
    std::vector<LHandoverMessage> got;
    LCommandlineServerTask server{[this](const LHandoverMessage &msg) {
      std::lock_guard g(m);
      got.push_back(msg);
    }};
  } copy;
  LCommandlineServerTask &server = copy.server;
  std::mutex &m = copy.m;
  std::vector<LHandoverMessage> &got = copy.got;
  ASSERT_TRUE(server.Start(0));
  LWindowlessStart options;
  options.lockFolder = dir.Path();
  options.port = server.Port();
  options.waitTicks = 0;
  auto run = [&](std::vector<std::string> arguments, std::string &said) {
    char *text = nullptr;
    size_t size = 0;
    std::FILE *err = open_memstream(&text, &size);
    const int status = HandOverWithoutWindows("vedidoz", arguments, err, options);
    std::fclose(err);
    said.assign(text, size);
    std::free(text);
    return status;
  };
  std::string said;
  // Nobody holds the lock: no copy runs.
  EXPECT_EQ(run({file}, said), 1);
  EXPECT_EQ(said, std::string(kNoWindowSystemText) + "\n");
  EXPECT_EQ(run({"-q"}, said), 1);
  EXPECT_TRUE(said.starts_with("Invalid command line option!\n")) << said;

  plat::NamedLock running;
  ASSERT_TRUE(running.Open(LVedidozApp::kInstanceLockName, dir.Path().c_str()));
  ASSERT_TRUE(running.Lock(0));
  EXPECT_EQ(run({file, dir.File("gone.dxf")}, said), 0);
  EXPECT_NE(said.find("gone.dxf"), std::string::npos) << said;
  ASSERT_TRUE(vztest::WaitFor([&] {
    std::lock_guard g(m);
    return got.size() == 1;
  }));
  {
    std::lock_guard g(m);
    ASSERT_EQ(got[0].entries.size(), 1u);
    EXPECT_STREQ(got[0].entries[0].path.Text(), file.c_str());
  }
  // A copy that holds the lock but does not answer: the hand-over failed.
  server.Stop();
  EXPECT_EQ(run({file}, said), 1);
  EXPECT_NE(said.find("the hand-over failed"), std::string::npos) << said;
}

// Two accounts, each with its private runtime folder, whose copies are set to the same port: the
// second account's copy listens on another port and says so in its instance lock file, and each
// account's later starts reach their own copy, never the other's.
TEST(Handover, EachAccountsCopiesFindOnlyEachOther) {
  struct Account {
    vztest::TempDir folder;
    std::string file = folder.File("a.dxf");
    std::mutex m;
    std::vector<std::string> got;
    LCommandlineServerTask server{[this](const LHandoverMessage &msg) {
      std::lock_guard g(m);
      for (const LCommandLineEntry &e : msg.entries) got.emplace_back(e.path.Text());
    }};
    plat::NamedLock lock;
  } accounts[2];
  uint16_t setting = 0;
  for (Account &a : accounts) {
    vztest::PutFile(a.file);
    ASSERT_TRUE(a.lock.Open(LVedidozApp::kInstanceLockName, a.folder.Path().c_str()));
    ASSERT_TRUE(a.lock.Lock(0));
    ASSERT_TRUE(a.server.Start(setting, true));
    if (setting == 0) setting = a.server.Port();
    ASSERT_TRUE(PublishHandoverPort(a.lock, a.server.Port()));
  }
  EXPECT_EQ(accounts[0].server.Port(), setting);
  EXPECT_NE(accounts[1].server.Port(), setting);  // the setting's port was taken
  for (Account &a : accounts) {
    LWindowlessStart options;
    options.lockFolder = a.folder.Path();
    options.port = setting;
    options.waitTicks = 0;
    std::FILE *err = std::tmpfile();
    EXPECT_EQ(HandOverWithoutWindows("vedidoz", {a.file}, err, options), 0);
    std::fclose(err);
    ASSERT_TRUE(vztest::WaitFor([&] {
      std::lock_guard g(a.m);
      return !a.got.empty();
    }));
  }
  for (Account &a : accounts) {
    std::lock_guard g(a.m);
    EXPECT_EQ(a.got, std::vector<std::string>{a.file});
  }
  // Without the copy's own port the port of the setting is tried: the other account's copy, whose
  // end of the connection is not this user's, gets nothing.
  Account &second = accounts[1];
  second.server.Stop();
  LHandoverMessage message;
  message.entries = {{-1, second.file.c_str()}};
  const LSocketOwnerLookup otherAccount = [](uint16_t, uint16_t) {
    return static_cast<int64_t>(getuid()) + 1;
  };
  EXPECT_FALSE(ForwardToRunningInstance(message, setting, otherAccount));
  EXPECT_TRUE(vztest::WaitFor([&] { return accounts[0].server.DroppedCount() == 1; }));
  std::lock_guard g(accounts[0].m);
  EXPECT_EQ(accounts[0].got, std::vector<std::string>{accounts[0].file});
}

// A start from another account reaching a copy is dropped without a reply.
TEST(Handover, ACopyTakesNoFilesFromAnotherAccount) {
  std::atomic<int> got{0};
  LCommandlineServerTask server([&](const LHandoverMessage &) { ++got; });
  server.SetPeerOwnerLookup([](uint16_t, uint16_t) { return static_cast<int64_t>(getuid()) + 1; });
  ASSERT_TRUE(server.Start(0));
  LHandoverMessage message;
  message.entries = {{-1, "/home/other/a.dxf"}};
  EXPECT_FALSE(ForwardToRunningInstance(message, server.Port()));
  EXPECT_TRUE(vztest::WaitFor([&] { return server.DroppedCount() == 1; }));
  EXPECT_EQ(got.load(), 0);
}

// The port note of the instance lock file: only a whole note names a port; anything else leaves
// the setting's port.
TEST(Handover, ThePublishedPortIsTakenOnlyWhole) {
  vztest::TempDir dir;
  plat::NamedLock lock;
  ASSERT_TRUE(lock.Open(LVedidozApp::kInstanceLockName, dir.Path().c_str()));
  EXPECT_EQ(PublishedHandoverPort(lock, 8207), 8207);  // a new lock file: nothing published
  ASSERT_TRUE(PublishHandoverPort(lock, 40123));
  EXPECT_EQ(PublishedHandoverPort(lock, 8207), 40123);
  char path[plat::kLockPathMax];
  ASSERT_TRUE(plat::NamedLock::LockFilePath(LVedidozApp::kInstanceLockName, dir.Path().c_str(),
                                            path, sizeof path));
  for (const char *note : {"handover 401", "handover 40123x\n", "handover 0\n", "handover 70000\n",
                           "\n", "port 40123\n"}) {
    vztest::PutFile(path, note);
    EXPECT_EQ(PublishedHandoverPort(lock, 8207), 8207) << note;
  }
}

// Every start hands its files to a running copy before it would open a window: only the first
// copy goes on to the windows, with the instance lock. A second start that has nothing to hand
// over ends with status 1 at once, its reason on the error stream, whatever the display.
TEST(Handover, TheHandOverComesBeforeAnyWindow) {
  vztest::TempDir dir;
  const std::string file = dir.File("a.emf");
  vztest::PutFile(file);
  const std::string gone = dir.File("gone.emf");
  // Folders that would add nothing: empty, or holding only files the converter does not read
  // (also in a subfolder); and one that holds a picture deep down.
  const std::string empty = dir.File("empty");
  const std::string others = dir.File("others");
  const std::string deep = dir.File("deep");
  std::filesystem::create_directories(empty);
  std::filesystem::create_directories(others + "/sub");
  std::filesystem::create_directories(deep + "/a/b");
  vztest::PutFile(others + "/x.webp");
  vztest::PutFile(others + "/sub/notes.txt");
  vztest::PutFile(deep + "/a/b/logo.PNG");
  std::mutex m;
  std::vector<LHandoverMessage> got;
  LCommandlineServerTask server{[&](const LHandoverMessage &msg) {
    std::lock_guard g(m);
    got.push_back(msg);
  }};
  ASSERT_TRUE(server.Start(0));
  LWindowlessStart options;
  options.lockFolder = dir.Path();
  options.port = server.Port();
  options.waitTicks = 0;
  struct Outcome {
    bool openWindows;
    int status;
    bool lockHeld;
    std::vector<std::string> handed;  // the paths the running copy got
    const char *said;                 // on the error stream ("" for nothing)
  };
  struct Case {
    const char *label;
    bool copyRuns, copyAnswers, windowSystem;
    std::vector<std::string> arguments;
    Outcome expected;
  };
  const Case cases[] = {
      {"handed over whatever the display", true, true, true, {file}, {false, 0, false, {file}, ""}},
      {"handed over without a display", true, true, false, {file}, {false, 0, false, {file}, ""}},
      {"the paths that name nothing are told, the rest handed over",
       true,
       true,
       true,
       {gone, file},
       {false, 0, false, {file}, "This file was not found:\n\n"}},
      {"only paths that name nothing: status 1 at once, no box",
       true,
       true,
       true,
       {gone},
       {false, 1, false, {}, "This file was not found:\n\n"}},
      {"an empty folder: status 1 at once, said on the error stream",
       true,
       true,
       true,
       {empty},
       {false, 1, false, {}, "This folder holds no file the converter reads:\n\n"}},
      {"folders without a file to read are told, a folder with one is handed over",
       true,
       true,
       false,
       {empty, others, deep},
       {false, 0, false, {deep}, "These folders hold no file the converter reads:\n\n"}},
      {"a copy that does not answer",
       true,
       false,
       true,
       {file},
       {false, 1, false, {}, "'Vedidoz converter DSP' is running but did not take over"}},
      {"the first copy opens its windows with the lock",
       false,
       true,
       true,
       {file},
       {true, 0, true, {}, ""}},
      {"a first start given only paths that name nothing shows them in a box too",
       false,
       true,
       true,
       {gone},
       {true, 0, false, {}, "This file was not found:\n\n"}},
      {"no copy and no display",
       false,
       true,
       false,
       {file},
       {false, 1, false, {}, kNoWindowSystemText}},
      {"the usage text in a box", true, true, true, {"-?"}, {true, 0, false, {}, ""}},
      {"a bad option is told on the error stream at once, never in a box",
       false,
       true,
       true,
       {"-q", file},
       {false, 1, false, {}, "Invalid command line option!\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    {
      std::lock_guard g(m);
      got.clear();
    }
    plat::NamedLock running;
    if (c.copyRuns) {
      ASSERT_TRUE(running.Open(LVedidozApp::kInstanceLockName, dir.Path().c_str()));
      ASSERT_TRUE(running.Lock(0));
    }
    if (!c.copyAnswers) server.Stop();
    char *text = nullptr;
    size_t size = 0;
    std::FILE *err = open_memstream(&text, &size);
    plat::NamedLock lock;
    const LEarlyStart start =
        StartBeforeWindows("vedidoz", c.arguments, err, lock, c.windowSystem, options);
    std::fclose(err);
    const std::string said(text, size);
    std::free(text);
    EXPECT_EQ(start.openWindows, c.expected.openWindows);
    if (!start.openWindows) {
      EXPECT_EQ(start.status, c.expected.status);
    }
    EXPECT_EQ(lock.IsLocked(), c.expected.lockHeld);
    if (*c.expected.said == 0) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_TRUE(said.starts_with(c.expected.said)) << said;
    }
    // A message is complete when the start returns: the copy got it before its reply went out.
    if (!c.expected.handed.empty()) {
      EXPECT_TRUE(vztest::WaitFor([&] {
        std::lock_guard g(m);
        return !got.empty();
      }));
    }
    std::lock_guard g(m);
    std::vector<std::string> handed;
    for (const LHandoverMessage &msg : got) {
      for (const LCommandLineEntry &e : msg.entries) handed.emplace_back(e.path.Text());
    }
    EXPECT_EQ(handed, c.expected.handed);
    if (!c.copyAnswers) {
      ASSERT_TRUE(server.Start(static_cast<uint16_t>(options.port)));
    }
  }
}

}  // namespace file_handover_test
}  // namespace
