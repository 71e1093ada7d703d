#pragma once
// The one place that knows which implementation serves which port: builds the real
// services and hands them, with the window's shell, to the window host. GUI thread.
#include <memory>

#include "janela/janela.h"

namespace montagem {

// The creator handed to `janela::run_native`.
std::unique_ptr<janela::Shell> create_app_shell(const janela::CreationContext& ctx);

}  // namespace montagem
