#pragma once
// Starting other programs: an argument vector, never a shell; no descriptor of ours is
// inherited past stdin/stdout/stderr; the child is reaped by a detached waiter so it
// never lingers as a zombie. The caller never waits for it.
#include <filesystem>
#include <string>
#include <vector>

namespace plataforma {

// Starts `program` with `args` (argv[1..]). Returns false when it could not be started.
bool start_process(const std::filesystem::path& program, const std::vector<std::string>& args);

// Opens a web address in the user's default browser (xdg-open). Only http and https.
bool open_in_browser(const std::string& url);

}  // namespace plataforma
