#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace tarnvik {

struct HttpOptions {
  // Overall limit for one request: connecting, TLS, headers and body together.
  std::chrono::milliseconds timeout;
  // PEM file of the certificate authorities to trust; empty means the system's store.
  // Certificate and host-name verification are always on.
  std::string ca_file;
};

// Sets libcurl (and the TLS library under it) up for the whole process. Call it on the
// main thread before any thread that may make a request starts: that set-up is not safe
// beside other threads. Later calls do nothing.
void http_global_setup();

// A libcurl handle that keeps its connections between requests. HTTPS only; redirects are
// not followed. One agent belongs to one thread at a time.
class HttpAgent {
 public:
  HttpAgent(const HttpOptions& options, const std::string& user_agent);
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // GET `url`; the body when the status is 200..299 and the body holds at most `max_body`
  // bytes, otherwise a one-line English error text. `give_up`, when given, is asked during
  // the request, also while nothing arrives (about once a second then); true ends the
  // request at once with an error text.
  std::expected<std::string, std::string> get(const std::string& url, std::size_t max_body,
                                              const std::function<bool()>& give_up = {});

 private:
  void* handle_;  // CURL*
};

}  // namespace tarnvik
