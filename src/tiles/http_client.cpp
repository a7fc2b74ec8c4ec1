/*
 * Fetches HTTPS documents over one libcurl easy handle per HttpAgent, with a cap on the body size,
 * a check of the status, and an optional callback that can end the request. The constructor sets
 * the options that hold for every request. get() sets the per-request options and points the write
 * and progress callbacks at a Transfer on its own stack, then runs the transfer. Afterwards it
 * clears those pointers, so the handle keeps no reference to stack memory that is gone. A callback
 * that stops a transfer leaves its reason in Transfer, and get() reports that reason ahead of
 * libcurl's own code.
 */
#include "tiles/http_client.hpp"

#include <curl/curl.h>
#include <fmt/core.h>

#include <mutex>

namespace tarnvik {

namespace {

// Per-request state that get() and both callbacks share through libcurl's user pointer.
struct Transfer {
  CURL* handle;
  std::size_t max_body;
  const std::function<bool()>& give_up;
  std::string body;
  std::string error;  // set by a callback when it stops the transfer
  bool status_checked = false;
};

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t.status_checked) {
    // Stop before reading an error page; its content is of no use.
    t.status_checked = true;
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status)) {
      t.error = fmt::format("HTTP status {}", status);
      // Returning fewer bytes than were offered makes libcurl abort with a write error; the text
      // in t.error says why.
      return 0;
    }
  }
  // This cannot wrap, because body never grows past max_body. For example, with max_body 100, a
  // body of 90 and a chunk of 20, the test is 20 > 10, so the chunk is refused.
  if (n > t.max_body - t.body.size()) {
    t.error = fmt::format("response body larger than {} bytes", t.max_body);
    return 0;
  }
  t.body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // A nonzero return from the progress callback makes libcurl abort the transfer.
  if (!t.give_up || !t.give_up()) return 0;
  t.error = "request given up";
  return 1;
}

}  // namespace

void http_global_setup() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpAgent::HttpAgent(const HttpOptions& options, const std::string& user_agent) {
  CURL* h = curl_easy_init();
  handle_ = h;
  if (h == nullptr) return;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());  // curl copies the text
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
}

HttpAgent::~HttpAgent() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

std::expected<std::string, std::string> HttpAgent::get(const std::string& url, std::size_t max_body,
                                                       const std::function<bool()>& give_up) {
  CURL* h = static_cast<CURL*>(handle_);
  if (h == nullptr) return std::unexpected(std::string("cannot create an HTTP handle"));

  Transfer t{h, max_body, give_up, {}, {}};
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // Refuses an announced oversized body before any of it arrives.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  if (give_up) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // error_buffer and t die when get() returns, so the handle must stop pointing at them before
  // then.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);

  // A callback's reason comes first, because rc would then only be libcurl's generic write or
  // abort code.
  if (!t.error.empty()) return std::unexpected(std::move(t.error));
  if (rc != CURLE_OK) {
    std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    return std::unexpected(std::move(text));
  }
  // This is still needed when the body is empty: on_body then never runs, so its status check
  // never happens.
  if (!is_success(status)) return std::unexpected(fmt::format("HTTP status {}", status));
  return std::move(t.body);
}

}  // namespace tarnvik
