/*
 * Starts the phone link on loopback with a wake that does nothing, and hands out its hooks
 * unchanged.
 */
#include "apoio/ligacao_local.h"

#include "connect/ligacao.h"

namespace apoio {

bool start_local_phone_link() {
  connect::LinkConfig link;
  link.bind_address = "127.0.0.1";
  link.port = 0;
  link.wake = [] {};
  return connect::start_phone_link(std::move(link)).has_value();
}

reproducao::PhoneLinkHooks& local_phone_link_hooks() {
  return connect::phone_link_hooks();
}

}  // namespace apoio
