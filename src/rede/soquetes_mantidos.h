#pragma once
// The guard's upstream sockets, known by descriptor while libcurl keeps them between
// requests. On a kept connection the kernel delays its acknowledgements (it takes the
// exchange for an interactive one), and a server that writes a reply's head and body
// apart without TCP_NODELAY then holds the body for that delay: about 40 ms a request,
// three of them before a new channel's first picture.
#include <cstdint>

namespace rede {

// A new socket, noted (what libcurl's open-socket callback returns); -1 on failure.
int open_kept_socket(int family, int type, int protocol);
// Forgets and closes it (libcurl's close-socket callback).
void close_kept_socket(int fd);
// A reply's head arrived on the kept socket bound to `local_port`: acknowledge it now.
void acknowledge_reply_head(long local_port);

}  // namespace rede
