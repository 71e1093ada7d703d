#pragma once
// The outside gamepad mapper: started once at start-up when both the mapper and its
// profile exist beside the executable, unless QUORV_SEM_CONTROLE is set. Never waited for.
#include <filesystem>

namespace nucleo {

// Returns true when the mapper was started. `exe_dir` is the executable's folder.
bool start_gamepad_mapper(const std::filesystem::path& exe_dir);

}  // namespace nucleo
