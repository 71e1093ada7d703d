#pragma once
// The update check: asks the data service's "versao.json" whether a version newer than
// this build exists. Checks run on worker threads (at start, hourly, on request); the
// version whose notice the user closed is kept behind its own mutex, which the GUI
// thread writes through `store_update_info`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nucleo/canal_trabalho.h"
#include "nucleo/estado_tela.h"

namespace nucleo {

// The groups of a version text as unsigned 32-bit numbers, up to the first that does not
// parse (a group beyond 4294967295 ends the list).
std::vector<uint32_t> parse_version_numbers(std::string_view text);

// The info of a "versao.json" document when it announces a valid version newer than this
// build that the user has not dismissed. `data_service` builds the default download address.
std::optional<UpdateInfo> update_from_document(const nlohmann::json& doc,
                                               std::string_view data_service);

// Fetches "versao.json" from the configured data service (nothing when none is set).
std::optional<UpdateInfo> check_update();

// The start and hourly check: sends UpdateAvailable only when there is one.
void check_update_in_background(WorkerSender s);
// The user's check: UpdateAvailable, or NoUpdateAvailable.
void check_update_on_request(WorkerSender s);

// The user closed the notice of `version` (or its expired window was reported).
void store_update_info(const std::string& version);
// Tests: nothing dismissed.
void forget_dismissed_update_for_tests();

}  // namespace nucleo
