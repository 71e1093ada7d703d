#pragma once
// Children of the tests (fixture servers, Xvfb, ffmpeg) each lead a process group of their
// own, so that ending a child ends whatever it started too. A group still open when the test
// process ends (a normal exit, a fatal signal, an abort, a sanitizer report) is killed then,
// so an aborted test leaves nothing holding ctest's pipes. Any thread.
#include <spawn.h>
#include <sys/types.h>

namespace apoio {

// Sets `attr` so that the spawned child leads a new process group.
void lead_own_group(posix_spawnattr_t& attr);
// Records a started child's group for the process-end cleanup.
void track_group(pid_t child);
// Sends SIGTERM to the child's group (SIGKILL after 5 s), reaps the child and forgets the
// group.
void end_group(pid_t child);
// Reaps a child that ended by itself and forgets its group; returns its wait status.
int reap_group(pid_t child);

}  // namespace apoio
