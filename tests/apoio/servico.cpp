/*
 * Runs the fixture script as a child process and talks to it over HTTP. The constructor spawns it
 * with its stdout on a pipe and blocks until the child prints its port, so later requests have an
 * address to go to. Rules, clearing and the request log are then plain calls to control paths of
 * that same server.
 */
#include "apoio/servico.h"

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "apoio/grupo.h"

extern char** environ;

namespace apoio {
namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A null `post` makes a GET. On a failed transfer the status is -1, while the body may still hold
// what arrived before the failure.
std::string perform(const std::string& url, const std::string* post, long* status) {
  CURL* c = curl_easy_init();
  std::string body;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (post) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, post->c_str());
    // Given the size, libcurl sends a body with zero bytes whole instead of stopping at the first
    // one.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
  }
  CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(c);
  if (status) *status = rc == CURLE_OK ? code : -1;
  return body;
}

std::filesystem::path script_path() {
  return std::filesystem::path(QUORVEX_SOURCE_DIR) / "tools" / "servico_dados.py";
}

}  // namespace

FixtureService::FixtureService(const std::filesystem::path& root, const std::string& live_prefix,
                               const std::string& address)
    : address_(address) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // argv needs writable char pointers, so each argument is a named string that lives until the
  // spawn returns.
  std::string py = "python3", script = script_path().string(), flag = "--raiz", dir = root.string();
  std::string live_flag = "--ao-vivo", prefix = live_prefix;
  std::string address_flag = "--endereco", listen_on = address;
  std::vector<char*> argv = {py.data(),  script.data(),       flag.data(),
                             dir.data(), address_flag.data(), listen_on.data()};
  if (!prefix.empty()) argv.insert(argv.end(), {live_flag.data(), prefix.data()});
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  lead_own_group(attr);
  int rc = ::posix_spawnp(&pid_, "python3", &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // Tracked before the port is read, so a child that hangs at start-up is still killed when the
  // test process ends.
  if (rc == 0) track_group(pid_);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("could not start the fixture service");
  }
  // First line: "porta=N".
  std::string line;
  char ch;
  while (::read(fds[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(fds[0]);
  if (line.rfind("porta=", 0) != 0) {
    // The destructor doesn't run when the constructor throws, so the child is ended here.
    end_group(pid_);
    throw std::runtime_error("fixture service did not start");
  }
  port_ = std::stoi(line.substr(6));
}

FixtureService::~FixtureService() {
  end_group(pid_);
}

std::string FixtureService::base() const {
  return "http://" + address_ + ":" + std::to_string(port_);
}

void FixtureService::rule(const nlohmann::json& r) {
  http_post_for_test(url("/__regra"), r.dump());
}

void FixtureService::clear() {
  http_post_for_test(url("/__limpar"), "");
}

nlohmann::json FixtureService::requests() const {
  return nlohmann::json::parse(http_get_for_test(url("/__pedidos")));
}

std::string http_get_for_test(const std::string& url, long* status) {
  return perform(url, nullptr, status);
}

std::string http_post_for_test(const std::string& url, const std::string& body, long* status) {
  return perform(url, &body, status);
}

}  // namespace apoio
