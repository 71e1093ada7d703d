#pragma once
// The phone link as the player runs it by default, started on loopback for a test process,
// and the hooks through which the live engine sees it. Apart from the tests that use it:
// the link's namespace can't share a file with the socket headers' `connect`.
namespace reproducao {
class PhoneLinkHooks;
}

namespace apoio {

// Starts the link on 127.0.0.1 at a free port, unless it runs already (it runs until the
// process ends); false when it can't listen.
bool start_local_phone_link();
// The link's hooks, as the player hands them to the live engine.
reproducao::PhoneLinkHooks& local_phone_link_hooks();

}  // namespace apoio
