#pragma once
// The web remote server: a gate thread (base/portaria.h) that reads every connection's
// request, and a thread per request that came whole; each is judged by
// `route_web_remote_request`, answered once, and its key or digit
// goes to the GUI thread as a worker message. Browsers on other devices steer only once
// the user allowed them (`WebRemoteAccess`); their permission request waits on its
// connection's thread. It never touches the App. The published address is behind a mutex;
// every function here may be called from any thread unless it says otherwise.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controle/controle_web/acesso.h"
#include "nucleo/canal_trabalho.h"

namespace controle {

constexpr uint16_t kWebRemotePort = 8899;
// After the reply, what the client still sends is read and dropped this long, so that
// closing does not reset the connection before the reply is read.
constexpr auto kDrainAfterReply = std::chrono::milliseconds(200);
// The local address is learnt by routing towards this private address (nothing is sent).
constexpr const char* kPrivateProbe = "10.255.255.255";
constexpr uint16_t kProbePort = 9;

struct WebRemoteConfig {
  std::string bind_address = "0.0.0.0";
  uint16_t port = kWebRemotePort;  // 0: any free port (tests)
  // Addresses tried in turn to learn the local address; empty: nothing is published.
  std::vector<std::string> probes;
  bool publish = false;  // set the process-wide address once listening
  nucleo::WorkerSender sender;
  // Where approved browsers are kept; nothing: in memory only (tests).
  std::optional<std::filesystem::path> browsers_file;
  BudgetLimits limits;
};

class WebRemoteServer {
 public:
  // Listening, or the system's error text and number.
  static std::unique_ptr<WebRemoteServer> start(WebRemoteConfig config, std::string* error,
                                                int* error_number = nullptr);
  // Stops accepting and joins the listening thread; open connections finish on their own
  // (a waiting permission request at once, unanswered).
  ~WebRemoteServer();
  uint16_t port() const;
  // Connections whose request is still coming (tests).
  size_t requests_waiting() const;
  WebRemoteAccess& access() const;
  std::shared_ptr<WebRemoteAccess> shared_access() const;

  struct Shared;

 private:
  WebRemoteServer() = default;
  std::shared_ptr<Shared> shared_;
};

// The page's address ("http://<ip>:<port>") once the server found it.
std::optional<std::string> web_remote_address();

// Starts the process's server the first time (port 8899 or the switch's); later calls do
// nothing. A port it can't listen on leaves the program without a web remote, and says
// which port and why.
void start_web_remote_server_once(nucleo::WorkerSender sender);
struct WebRemoteListenFailure {
  uint16_t port = 0;
  std::string reason;  // why, in Portuguese; empty when another program holds the port
};
// The failure as the settings page shows it (`base::listen_failure_reason`), unless the port
// is taken (EADDRINUSE), which the page words itself.
WebRemoteListenFailure describe_listen_failure(uint16_t port, int error_number);
// Why the process's server is not listening; nothing while it runs or before.
std::optional<WebRemoteListenFailure> web_remote_listen_failure();

// The process's permission requests, for the TV's window (GUI thread).
std::optional<WebPermissionPrompt> web_remote_permission_prompt();
void answer_web_remote_permission(uint64_t id, bool allow);
// Every approved browser forgotten, with its file (also when the server is not running).
void forget_web_remote_browsers();
size_t web_remote_approved_browsers();

}  // namespace controle
