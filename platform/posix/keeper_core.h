// The keeper of a child program (child_process.h): a process that starts the program in a process
// group of its own, ends that group when asked (SIGTERM), when the thread that started the keeper
// ends (the parent-death signal, SIGTERM too) and when the program ends (what it left running),
// and reports on a pipe.
//
// It is C, built twice: into the platform library, where a fork of the caller runs it, and alone
// as a small static program that the library carries as bytes (vz_keeper_image) and starts by an
// exec of a copy in memory, which costs a few pages where a fork copies the caller's address space.
//
// The report pipe carries, in the machine's byte order: first a start report (VzKeeperStartReport),
// then, at the program's end, its wait status (an int) and the CPU time it and the processes it
// waited for took (a uint64_t of microseconds, user and system). Its end without the status means
// the keeper was stopped or killed.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// The start report, first on the report pipe.
struct VzKeeperStartReport {
  int32_t error;  // errno of the step that failed, 0 when the program runs
  int32_t pid;    // the program's process id (and group), -1 when it does not run
};

// The keeper program's exit codes, each after its report.
enum {
  kVzKeeperProgramEnded = 0,  // the program's status was reported
  kVzKeeperStopped = 125,     // stopped on SIGTERM: the program's group was killed
  kVzKeeperNotStarted = 126,  // the start report tells why
  kVzKeeperBadArguments = 2,  // the keeper program's own command line is wrong; nothing reported
};

// Runs the keeper in the calling process, which must have one thread and every signal blocked
// (the keeper takes its two with sigwaitinfo, so that no handler of the caller ever runs here).
// Closes every descriptor but the standard three and report, and marks report close-on-exec: the
// program holds the standard three alone. caller is the process id the keeper expects as its
// parent (it ends at once when its parent already ended). dataBytes, when not 0, becomes the
// program's RLIMIT_DATA, soft and hard; cpuSeconds, when not 0, its RLIMIT_CPU (soft, SIGXCPU;
// the hard limit a second later, SIGKILL). Never returns. System calls only, no allocation: in the
// library it runs in the fork of a process with threads.
__attribute__((noreturn)) void vz_keeper_run(int report, pid_t caller, uint64_t dataBytes,
                                             uint64_t cpuSeconds, const char *program,
                                             char *const *argv, char *const *envp);

// Writes all size bytes to fd, going on after interruptions; 0 when a write fails. A system call
// only, as everything the keeper runs.
int vz_write_all(int fd, const void *data, size_t size);

// The keeper program's main: argv is "keeper REPORT-FD CALLER-PID DATA-BYTES CPU-SECONDS PROGRAM
// ARGV0 [ARG ...]", numbers in decimal. Returns kVzKeeperBadArguments when they cannot be read.
int vz_keeper_main(int argc, char **argv, char **envp);

// The keeper program as bytes: a static executable (no interpreter, no libraries), built with the
// library.
extern const unsigned char vz_keeper_image[];
extern const size_t vz_keeper_image_size;

#ifdef __cplusplus
}
#endif
