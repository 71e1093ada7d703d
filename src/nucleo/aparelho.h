#pragma once
// Device identity ("aparelho.txt"), the unclean-exit marker ("app-rodando.flag",
// "crash.log") and the clean-up of half-written files. Called on the GUI thread while the
// App is built, the clean-up from main before it.
#include <cstdint>
#include <string>

namespace nucleo {

// A version-4 UUID text made from a 128-bit PCG-style generator seeded with the time,
// the process id and a stack address.
std::string new_device_id();
// The generator itself, from a given seed (for tests).
std::string device_id_from_seed(unsigned __int128 seed);

// The trimmed content of "aparelho.txt" when it is valid UTF-8 and at least 32 bytes
// long; otherwise a new id, written to the file (a failed write is ignored).
std::string load_or_create_device_id();

// When "app-rodando.flag" exists, rewrites "crash.log" with one dated line and prints the
// standard-error line; then writes the marker ("1"). Returns true when an unclean exit
// was found.
bool unclean_exit_check();
// Removes the marker after a normal end; errors ignored.
void remove_running_marker();

// Start-up, with the data-folder lock held and before any thread: removes the temporaries
// that runs killed between writing and renaming left in the data folder and the folders
// the program keeps in it. Only names of the program's own temporaries go.
void remove_stale_temporaries();

}  // namespace nucleo
