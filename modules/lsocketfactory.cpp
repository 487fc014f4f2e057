// Installs the socket module's implementation as the factory of LSocket::Create at start-up.
//
// Nothing in a program names this file, so the linker would leave it out of the static library's
// link: vz_modules makes every program that links it ask for the symbol below (CMakeLists.txt),
// which brings the installer in.
#include "modules/lsockwin.h"
#include "system/lsocket.h"

namespace {

AMem<LiSocketBase> MakeSystemSocket(bool tcp) {
  AMem<LiSocketBase> socket;
  socket = LiSocketPosix::New(tcp);
  return socket;
}

struct InstallAtStart {
  InstallAtStart() noexcept { SetSocketFactory(&MakeSystemSocket); }
};
const InstallAtStart gInstall;

}  // namespace

extern "C" {
// The anchor that pulls this file into every program linking vz_modules.
extern const int vz_modules_socket_factory;
const int vz_modules_socket_factory = 1;
}
