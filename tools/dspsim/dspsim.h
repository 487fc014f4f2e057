// The controller stand-in: plays a controller on loopback for tests and demonstrations.
//
// It announces itself with discovery datagrams (kind 0, sent from its own address to a loopback
// discovery target), accepts the link handshake on its link port and the data connection it
// names, decodes commands 12 and 17 byte for byte, records them and replies from a script: ok, an
// error text, an invalid state, a dropped connection, a late reply, a reply held until the test
// releases it, an error reply dripped out a byte at a time, an ok reply followed by junk, or a
// connection reset. It can stall every handshake, and save the frames it receives as ".PIC"
// pictures.
//
// It never talks to anything outside 127.0.0.0/8: Start refuses other addresses.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "picture/picfile.h"

namespace dspsim {

// One decoded request. raw holds its bytes exactly as received.
struct Request {
  std::vector<uint8_t> raw;
  int32_t command = 0;
  int32_t time = 0;
  // Command 12.
  int32_t mode = 0;
  uint32_t value = 0;
  std::vector<DevicePoint> points;
  int32_t colorCount = 0;
  std::vector<std::array<uint8_t, 3>> colors;
  bool hasExtra = false;
  uint32_t extra = 0;
  uint32_t replyLimit = 0;
  uint32_t reserved = 0;
  bool display = false;
  bool editor = false;
  bool memory = false;
  std::string catalog;
  std::string picture;
  std::string third;
  bool noReply = false;
  // Command 17.
  int32_t secondListPresent = 0;
  std::string sequence;
  std::string listCatalog;
  std::vector<std::string> names;
  std::vector<std::string> secondNames;
  bool flag1 = false;
  bool flag2 = false;
};

// Decodes one request from the first size bytes of data (the controller's side of the link,
// see controller/dsplinkproto.h). The count of bytes it took, 0 when more bytes are needed, -1
// for bytes that are no request (unknown command, a mode or count out of range).
int DecodeRequest(const uint8_t *data, size_t size, Request &out);

// How the stand-in answers one request.
struct Action {
  enum class Kind {
    Ok,       // state 0
    Error,    // state 2 with code and text
    Invalid,  // state 7
    Drop,     // closes the data connection without a reply
    Late,     // replies ok after delayMs
    Hold,     // replies ok once ReleaseHeld is called (or the stand-in stops)
    Drip,     // an error reply with a long text, one byte every delayMs (until it stops)
    Junk,     // replies ok, then sends text (or a few bytes) after it
    Reset,    // reads a byte of the request and resets the connection, the rest unread
  };
  Action() = default;
  Action(Kind k, std::string t = std::string(), int32_t c = 0, int delay = 0)
      : kind(k), text(std::move(t)), code(c), delayMs(delay) {}

  Kind kind = Kind::Ok;
  std::string text;
  int32_t code = 0;
  int delayMs = 0;
};

struct Options {
  uint32_t address = 0x7F000001;          // where it listens and announces from
  std::string name = "TestDSP";           // its announced name
  uint16_t linkPort = 0;                  // control connection
  uint32_t discoveryTarget = 0x7F000001;  // where its announcements go
  uint16_t discoveryPort = 0;
  uint32_t announceValue = 0;
  int announceEveryMs = 100;
  int32_t version = 1;  // the version pair it sends
  int32_t oldest = 0;
  std::string saveFolder;  // when set: every frame as <folder>/frameNNNN.PIC
  // The newest requests kept for Requests() (0: all of them). A stand-in that runs for hours
  // or thousands of frames keeps only these; RequestCount() counts every one.
  size_t keepRequests = 0;
  bool stallHandshake = false;  // accepts the control connection and never says anything
};

class Controller {
 public:
  Controller();
  ~Controller();
  Controller(const Controller &) = delete;
  Controller &operator=(const Controller &) = delete;

  // Binds the link port and starts announcing. False (nothing started) for addresses outside
  // loopback or a port that cannot be bound.
  [[nodiscard]] bool Start(const Options &options);
  // Sends a withdrawal, closes every connection and ends its threads.
  void Stop();

  // Replies: scripted actions are used in order, then the default.
  void Script(const Action &action);
  void SetDefault(const Action &action);
  void ReleaseHeld();
  // Announcements: pause or resume, and one withdrawal now.
  void SetAnnouncing(bool on);
  void Withdraw();

  // The kept requests, oldest first.
  std::vector<Request> Requests();
  // The kept requests from the first'th received on (counted from 0 over every request), oldest
  // first: those from `first` on that keepRequests has not let go. *received (when given): the
  // count of every request received, at the same moment.
  std::vector<Request> RequestsFrom(size_t first, size_t *received = nullptr);
  // Every request received.
  size_t RequestCount();
  // Waits (up to timeoutMs) until at least n requests were received.
  [[nodiscard]] bool WaitForRequests(size_t n, int timeoutMs = 20000);
  int HandshakeCount();
  // Control connections accepted.
  int AcceptedCount();
  // Data connections closed by the client or the stand-in.
  int ClosedCount();
  [[nodiscard]] bool WaitForClosed(int n, int timeoutMs = 20000);
  const Options &GetOptions() const { return options_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Options options_;
};

// A free TCP port on the loopback address (bound and released at once).
uint16_t FreeTcpPort(uint32_t address = 0x7F000001);
// A free UDP port on every local address.
uint16_t FreeUdpPort();

}  // namespace dspsim
