#pragma once
// The fixture data service (tools/servico_dados.py) as a test object: started on
// 127.0.0.1 (or another loopback address) at a port it picks, stopped and reaped in the
// destructor.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace apoio {

class FixtureService {
 public:
  // With `live_prefix`, the playlists under that path are served as endless live HLS;
  // `address` is a loopback address to listen on (another server of this host).
  explicit FixtureService(const std::filesystem::path& root, const std::string& live_prefix = "",
                          const std::string& address = "127.0.0.1");
  ~FixtureService();
  FixtureService(const FixtureService&) = delete;
  FixtureService& operator=(const FixtureService&) = delete;

  int port() const { return port_; }
  // "http://<address>:PORT" (no trailing "/").
  std::string base() const;
  std::string url(const std::string& path) const { return base() + path; }

  // A rule for one path: {"caminho": "/x", "status": 500, "atraso": 1.5, "truncar": 10,
  // "gzip": true, "corpo": "...", "cabecalhos": {...}, "vezes": 1 (answers that many requests,
  // then goes)}.
  void rule(const nlohmann::json& rule);
  void clear();
  // Every request seen so far: [{"metodo","caminho","consulta","cabecalhos","corpo"}].
  nlohmann::json requests() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string address_;
};

// Plain HTTP helpers for tests (libcurl): body of a GET, or of a POST with a body.
std::string http_get_for_test(const std::string& url, long* status = nullptr);
std::string http_post_for_test(const std::string& url, const std::string& body,
                               long* status = nullptr);

}  // namespace apoio
