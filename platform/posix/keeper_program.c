// The keeper of child programs as a program of its own (keeper_core.h), built static and carried
// in the platform library as bytes.
#include "platform/posix/keeper_core.h"

int main(int argc, char **argv, char **envp) {
  return vz_keeper_main(argc, argv, envp);
}
