/*
 * Wraps Linux sockets for listening, accepting, connecting, timed reading, relaying and address
 * lookup. Descriptors travel as plain ints and nothing is shared between calls, so whoever
 * receives one from here must close it. Addresses are kept as bytes in network order, an IPv4 one
 * in the first four. Loops around poll, recv and send restart when a signal interrupts them, and
 * sends suppress SIGPIPE so that a vanished peer shows up as a failed call.
 */
#include "plataforma/rede.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plataforma {

std::string ip_text(const IpAddress& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.bytes.data(), buf, sizeof buf);
  return buf;
}

IpAddress without_v4_mapping(IpAddress a) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // Ten zero bytes and two of 0xFF mark an IPv4 address carried inside IPv6; bytes 12 to 15 are
  // then the whole address and move to 0 to 3.
  if (a.v6 && std::equal(kMapped, kMapped + 12, a.bytes.begin())) {
    IpAddress v4;
    std::copy(a.bytes.begin() + 12, a.bytes.end(), v4.bytes.begin());
    return v4;
  }
  return a;
}

std::optional<IpAddress> parse_ip(std::string_view text) {
  std::string t(text);
  IpAddress a;
  // inet_pton takes only the full dotted decimal form, so "127.1" fails here although
  // parse_ipv4_any_form accepts it.
  if (inet_pton(AF_INET, t.c_str(), a.bytes.data()) == 1) return a;
  a.v6 = true;
  if (inet_pton(AF_INET6, t.c_str(), a.bytes.data()) == 1) return a;
  return std::nullopt;
}

std::optional<IpAddress> parse_ipv4_any_form(std::string_view text) {
  // inet_aton stops at white space and takes what follows: such text is no literal.
  if (text.empty() ||
      text.find_first_of(std::string_view(" \t\n\v\f\r\0", 7)) != std::string_view::npos)
    return std::nullopt;
  const std::string t(text);
  in_addr in{};
  // inet_aton also reads short, hexadecimal, octal and single-number forms: "127.1", "0x7f000001"
  // and "2130706433" all give the bytes 127, 0, 0, 1.
  if (inet_aton(t.c_str(), &in) == 0) return std::nullopt;
  IpAddress a;
  std::memcpy(a.bytes.data(), &in.s_addr, 4);
  return a;
}

std::optional<Listener> listen_tcp(const std::string& address, uint16_t port, std::string* error,
                                   int* error_number) {
  // Reads errno before closing the descriptor, since close could overwrite it.
  auto fail = [&](int fd) -> std::optional<Listener> {
    if (error) *error = std::strerror(errno);
    if (error_number) *error_number = errno;
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  };
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    // inet_pton doesn't set errno for malformed text, so a value is put there for `fail` to
    // report.
    errno = EINVAL;
    return fail(-1);
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(-1);
  // Lets bind succeed while connections of an earlier listener on this port still sit in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail(fd);
  // The system's deepest queue: a burst of connections from the network must not overflow
  // it and drop this computer's own (its retry would come a second later).
  if (::listen(fd, SOMAXCONN) != 0) return fail(fd);
  // Asked for port 0, the system picks a free one; reading the name back gives the caller the real
  // number.
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return Listener{fd, ntohs(sa.sin_port)};
}

std::optional<Accepted> accept_connection(int listener_fd, bool* nothing_waiting) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int fd = ::accept4(listener_fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  // These errors concern this one attempt (nothing queued, a signal, a client that gave up), and
  // the listener remains usable; any other error leaves the flag false.
  if (nothing_waiting)
    *nothing_waiting = fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                                  errno == ECONNABORTED);
  if (fd < 0) return std::nullopt;
  Accepted a;
  a.fd = fd;
  if (ss.ss_family == AF_INET6) {
    a.peer.v6 = true;
    std::memcpy(a.peer.bytes.data(), &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, 16);
  } else {
    std::memcpy(a.peer.bytes.data(), &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, 4);
  }
  return a;
}

ReadResult read_some(int fd, std::string& into, size_t max,
                     std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Rounds down to whole milliseconds, so less than 1 ms left already counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ReadResult::TimedOut;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ReadResult::Failed;
    if (r == 0) return ReadResult::TimedOut;
    char buf[4096];
    // With max 100 and 98 bytes held, at most 2 are read. With 100 held, one byte is still
    // requested, because a zero-length recv returns 0 and would look like a closed connection.
    size_t want = std::min(sizeof buf, max > into.size() ? max - into.size() : size_t{1});
    ssize_t n = ::recv(fd, buf, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadResult::Failed;
    if (n == 0) return ReadResult::Closed;
    into.append(buf, static_cast<size_t>(n));
    return ReadResult::Data;
  }
}

// Looks without waiting and without consuming data. A peer that has only shut down its sending
// half counts as gone too.
bool peer_left(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

ReadResult read_waiting(int fd, char* into, size_t max, size_t* got, bool peek) {
  *got = 0;
  for (;;) {
    // TimedOut here means that nothing is waiting right now. With `peek` the bytes stay queued,
    // and the next read gets them again.
    ssize_t n = ::recv(fd, into, max, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::TimedOut : ReadResult::Failed;
    if (n == 0) return ReadResult::Closed;
    *got = static_cast<size_t>(n);
    return ReadResult::Data;
  }
}

// Hands over what the socket buffer can take at this moment; what doesn't fit is dropped, and the
// caller isn't told.
void send_waiting(int fd, std::string_view bytes) {
  (void)::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void wait_readable(const std::vector<int>& fds, std::vector<char>& ready,
                   std::chrono::milliseconds timeout) {
  std::vector<pollfd> p(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) p[i] = pollfd{fds[i], POLLIN, 0};
  ready.assign(fds.size(), 0);
  // A negative timeout would make poll wait for ever, so it becomes 0. On a timeout, signal or
  // failure every entry of `ready` stays 0.
  int r = ::poll(p.data(), p.size(), static_cast<int>(std::max<int64_t>(timeout.count(), 0)));
  if (r <= 0) return;
  // Hang-ups and errors mark a descriptor ready as well, so the caller's next read finds them.
  for (size_t i = 0; i < fds.size(); ++i) ready[i] = p[i].revents != 0;
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Needs a blocking socket: on a non-blocking one a full buffer ends in false. After false, part of
// the bytes may already have gone out.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Ends our sending side, then discards input until the peer closes or `drain` runs out. Closing
// with unread input would make the kernel reset the connection, and the peer could lose the last
// bytes sent to it.
void finish_and_close(int fd, std::chrono::milliseconds drain) {
  ::shutdown(fd, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + drain;
  std::string sink;
  while (read_some(fd, sink, 65536, deadline) == ReadResult::Data) sink.clear();
  ::close(fd);
}

void close_socket(int fd) {
  if (fd >= 0) ::close(fd);
}

std::optional<int> connect_tcp(const std::string& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // A blocking connect, so an unresponsive host holds the caller for the system's own time limit;
  // connect_to_address takes a limit instead.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

std::optional<int> connect_to_address(const IpAddress& address, uint16_t port,
                                      std::chrono::milliseconds timeout) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (address.v6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    std::memcpy(&sa->sin6_addr, address.bytes.data(), 16);
    len = sizeof *sa;
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    std::memcpy(&sa->sin_addr, address.bytes.data(), 4);
    len = sizeof *sa;
  }
  // Non-blocking, so that connect returns at once and the wait can be bounded by poll.
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  auto fail = [fd]() -> std::optional<int> {
    ::close(fd);
    return std::nullopt;
  };
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) return fail();
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return fail();
    // Poll also wakes for a refused connection; only SO_ERROR tells whether the connect succeeded.
    int error = 0;
    socklen_t error_len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_len) != 0 || error != 0)
      return fail();
  }
  // The socket goes back to blocking mode, which write_all and read_exact depend on.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail();
  return fd;
}

// Copies bytes both ways until both sides have ended, a call fails, or neither sends anything for
// `idle`. Both sockets stay open for the caller to close.
void pipe_sockets(int a, int b, std::chrono::milliseconds idle, bool until_b_ends) {
  // open[0]: a still sends towards b; open[1]: b towards a.
  bool open[2] = {true, true};
  const int from[2] = {a, b}, to[2] = {b, a};
  char buf[65536];
  while (open[0] || open[1]) {
    pollfd p[2];
    nfds_t n = 0;
    // The poll list holds only directions still open, and `side` maps its slots back. Once a has
    // ended, slot 0 is b with side[0] = 1, so its data goes to to[1], which is a.
    int side[2];
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        p[n] = pollfd{from[i], POLLIN, 0};
        side[n++] = i;
      }
    int r = ::poll(p, n, static_cast<int>(idle.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // failed, or idle too long
    for (nfds_t k = 0; k < n; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int i = side[k];
      ssize_t got = ::recv(from[i], buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return;
      if (got == 0) {
        // One side's end is passed on as a half-close, so the other direction can still finish its
        // answer.
        open[i] = false;
        ::shutdown(to[i], SHUT_WR);
        if (i == 1 && until_b_ends) return;
        continue;
      }
      if (!write_all(to[i], std::string_view(buf, static_cast<size_t>(got)))) return;
    }
  }
}

void shutdown_write(int fd) {
  ::shutdown(fd, SHUT_WR);
}

// On Linux this wakes a thread blocked in accept, which close alone would not. The descriptor
// stays open, so its number can't be reused under that thread.
void shutdown_listener(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

void shutdown_socket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

void set_socket_timeouts(int fd, std::chrono::milliseconds read, std::chrono::milliseconds write) {
  auto set = [fd](int option, std::chrono::milliseconds t) {
    // Zero or less leaves the option as it is. Otherwise 1500 ms becomes 1 s and 500000 µs.
    if (t.count() <= 0) return;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
  };
  set(SO_RCVTIMEO, read);
  set(SO_SNDTIMEO, write);
}

void set_no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void acknowledge_now(int fd) {
  // Leaving the delayed-ACK mode sends an acknowledgement that is due straight away.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

std::optional<uint16_t> local_port(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  uint16_t port = 0;
  if (ss.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  else if (ss.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  // A socket not yet bound reports port 0, and other address families leave it at 0.
  if (port == 0) return std::nullopt;
  return port;
}

void set_send_buffer(int fd, int bytes) {
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// Both descriptors refer to the same connection: each needs its own close, while a shutdown or a
// change of blocking mode through one affects both.
int duplicate_socket(int fd) {
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool read_exact(int fd, char* into, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, into, n, 0);
    if (got < 0 && errno == EINTR) continue;
    // An end of stream before `n` bytes is a failure too, and `into` may then be partly filled.
    if (got <= 0) return false;
    into += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::optional<std::pair<int, int>> socket_pair() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return std::nullopt;
  return std::make_pair(sv[0], sv[1]);
}

std::optional<std::string> local_address_towards(const std::string& probe_ip, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, probe_ip.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  // Connecting a datagram socket sends nothing; it makes the kernel choose a route, and with it
  // the local address read below.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        local.sin_addr.s_addr != 0) {
      char buf[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf);
      out = buf;
    }
  }
  ::close(fd);
  return out;
}

std::string host_name() {
  char buf[256] = {};
  // The last byte is withheld from the call, so even a truncated name ends in a zero.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

namespace {

std::optional<IpAddress> from_sockaddr(const sockaddr* sa) {
  // getifaddrs lists interfaces without an address with a null pointer; families other than IPv4
  // and IPv6 are also skipped, at the end.
  if (!sa) return std::nullopt;
  IpAddress a;
  if (sa->sa_family == AF_INET) {
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    a.v6 = true;
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

}  // namespace

std::vector<IpAddress> resolve_host(const std::string& name) {
  std::vector<IpAddress> out;
  if (name.empty()) return out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would repeat each address for stream, datagram and raw
  // sockets.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return out;
  for (addrinfo* i = list; i; i = i->ai_next)
    if (auto a = from_sockaddr(i->ai_addr)) out.push_back(*a);
  ::freeaddrinfo(list);
  return out;
}

// Gives one entry per address, not per interface, loopback included; a failed query gives an empty
// list.
std::vector<IpAddress> interface_addresses() {
  std::vector<IpAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next)
    if (auto a = from_sockaddr(i->ifa_addr)) out.push_back(*a);
  ::freeifaddrs(list);
  return out;
}

}  // namespace plataforma
