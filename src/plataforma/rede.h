#pragma once
// TCP sockets for the local servers: listen, accept with the peer's address, bounded reads
// against a deadline, whole writes, and the local network address probe. Plain file
// descriptors; every call may be made from any thread on its own socket.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plataforma {

// An IP address as bytes: IPv4 in the first 4 bytes, or IPv6 in all 16.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  bool operator==(const IpAddress&) const = default;
};

// Dotted or colon text of an address ("::ffff:" form kept as IPv6).
std::string ip_text(const IpAddress& a);
// Parses an IPv4 dotted quad or an IPv6 literal (no brackets); nothing otherwise.
std::optional<IpAddress> parse_ip(std::string_view text);
// An IPv4 literal in any form the system's resolver takes (inet_aton: one to four numbers,
// decimal, octal or hex, "127.1", "0x7f000001"); nothing for anything else, trailing text
// included.
std::optional<IpAddress> parse_ipv4_any_form(std::string_view text);
// An IPv4-mapped IPv6 address ("::ffff:a.b.c.d") as the IPv4 address it carries; any other
// address as it is. One form to compare, whichever socket family saw it.
IpAddress without_v4_mapping(IpAddress a);

// A listening IPv4 socket on `address` (a dotted quad) and `port` (0: any free port), with
// SO_REUSEADDR; the system's error text and number (errno) when it fails.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
};
std::optional<Listener> listen_tcp(const std::string& address, uint16_t port, std::string* error,
                                   int* error_number = nullptr);

struct Accepted {
  int fd = -1;
  IpAddress peer;
};
// Blocks until a connection arrives (on a blocking listener); nothing on error (errno kept
// for the caller's sleep). `nothing_waiting`, when given, tells a non-blocking listener's
// empty queue apart from a real error (out of descriptors).
std::optional<Accepted> accept_connection(int listener_fd, bool* nothing_waiting = nullptr);

enum class ReadResult { Data, Closed, TimedOut, Failed };
// Reads what is available, waiting at most until `deadline`; appends to `into`, at most `max`.
ReadResult read_some(int fd, std::string& into, size_t max,
                     std::chrono::steady_clock::time_point deadline);
// What is waiting on the socket now, without blocking: at most `max` bytes into `into`,
// their count in `got`. With `peek` they stay in the socket. TimedOut: nothing waiting.
ReadResult read_waiting(int fd, char* into, size_t max, size_t* got, bool peek = false);
// Sends what fits now, without blocking (a short reply on a fresh connection).
void send_waiting(int fd, std::string_view bytes);
// Waits at most `timeout` until some of `fds` may be read, or hung up or failed; `ready`
// gets one flag per descriptor. Nothing marked on time-out or interruption.
void wait_readable(const std::vector<int>& fds, std::vector<char>& ready,
                   std::chrono::milliseconds timeout);
void set_nonblocking(int fd);
// Writes everything (MSG_NOSIGNAL); false on error.
bool write_all(int fd, std::string_view bytes);
// The peer ended its sending half, reset or failed (a look without waiting or reading):
// a request whose client left. Bytes the peer sent and we haven't read don't count.
bool peer_left(int fd);
// Ends our half, then reads and drops what the peer still sends for at most `drain`.
void finish_and_close(int fd, std::chrono::milliseconds drain);
void close_socket(int fd);
// A blocking TCP connection to an IPv4 address (clients and tests); nothing on failure.
std::optional<int> connect_tcp(const std::string& address, uint16_t port);
// A blocking TCP connection to exactly `address` (IPv4 or IPv6), given up after `timeout`;
// nothing on failure.
std::optional<int> connect_to_address(const IpAddress& address, uint16_t port,
                                      std::chrono::milliseconds timeout);
// Copies bytes both ways between two connected sockets until both have finished sending,
// a read or write fails, or nothing moved for `idle`. When one finishes sending, our
// sending half towards the other is shut; with `until_b_ends`, the copy ends then if that
// one is `b` (a reply that ends with its connection). Neither socket is closed.
void pipe_sockets(int a, int b, std::chrono::milliseconds idle, bool until_b_ends = false);
// Ends our sending half only.
void shutdown_write(int fd);
// Stops a blocking accept on this socket from another thread.
void shutdown_listener(int fd);

// Both directions ended; another thread's blocked read or write on it then fails.
void shutdown_socket(int fd);
// Time-outs of blocking reads and writes (SO_RCVTIMEO / SO_SNDTIMEO); zero leaves one alone.
void set_socket_timeouts(int fd, std::chrono::milliseconds read, std::chrono::milliseconds write);
void set_no_delay(int fd);
// Acknowledges what has arrived now rather than after the delayed-ACK timer: a server that
// holds its next write until the last one is acknowledged (Nagle) then goes on at once.
void acknowledge_now(int fd);
// The local port of a bound socket; nothing when it has none.
std::optional<uint16_t> local_port(int fd);
void set_send_buffer(int fd, int bytes);
// A second descriptor of the same socket; -1 on failure.
int duplicate_socket(int fd);
// Fills exactly `n` bytes; false on end of stream, error or the read time-out.
bool read_exact(int fd, char* into, size_t n);
// A connected pair of local stream sockets (tests).
std::optional<std::pair<int, int>> socket_pair();

// The address this host uses to reach `probe` (a UDP connect; nothing is sent).
std::optional<std::string> local_address_towards(const std::string& probe_ip, uint16_t port);
// This host's name, lower-cased by the caller when needed.
std::string host_name();
// Every address a name resolves to (a literal gives itself); empty when it does not resolve.
// Blocks for the look-up.
std::vector<IpAddress> resolve_host(const std::string& name);
// The addresses of this host's network interfaces, loopback included.
std::vector<IpAddress> interface_addresses();

}  // namespace plataforma
