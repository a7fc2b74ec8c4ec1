#pragma once

// A real HTTPS server on 127.0.0.1 with a certificate made on the spot, standing in for the
// geocoder and the tile server. Replies are looked up by the exact request target (path and
// raw query), so a test both routes and checks the address the client built.

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/patience.hpp"
#include "support/temp_folder.hpp"
#include "tiles/http_client.hpp"

namespace tarnvik::test {

struct Certificate {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
};

// A self-signed certificate for IP 127.0.0.1 and the name localhost, valid for a day.
inline Certificate make_certificate() {
  Certificate c;
  c.key.reset(EVP_EC_gen("P-256"));
  c.cert.reset(X509_new());
  if (!c.key || !c.cert) throw std::runtime_error("cannot create a test certificate");
  X509* x = c.cert.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(std::random_device{}() >> 1));
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, c.key.get());
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(x, c.key.get(), EVP_sha256()) == 0)
    throw std::runtime_error("cannot sign the test certificate");
  return c;
}

inline void write_pem(const Certificate& c, const std::filesystem::path& file) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "w"), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), c.cert.get()) == 0)
    throw std::runtime_error("cannot write the test certificate");
}

struct Reply {
  int status = 200;
  std::string body;
  bool chunked = false;  // send without a Content-Length
  bool hang = false;     // never answer (until the server is released)
};

struct SeenRequest {
  std::string target;
  std::string user_agent;
  int remote_port = 0;
  std::vector<std::string> header_names;  // as sent, in the order the server keeps them
};

// Entries the server library adds to a request's headers itself.
inline bool added_by_the_server(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

class HttpsTestServer {
 public:
  explicit HttpsTestServer(const std::filesystem::path& folder)
      : certificate_(make_certificate()), server_(certificate_.cert.get(), certificate_.key.get()) {
    ca_file_ = (folder / "ca.pem").string();
    write_pem(certificate_, ca_file_);
    server_.set_keep_alive_max_count(1000);
    server_.Get(".*",
                [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~HttpsTestServer() {
    release_hanging();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string base() const { return "https://" + host(); }
  const std::string& ca_file() const { return ca_file_; }
  // A client's options for this server: its authority, and the suite's patience as the limit.
  // The program's own limits are meant for a real network; a loaded machine takes longer than
  // they allow for what this server answers at once.
  HttpOptions patient() const { return {PATIENCE, ca_file_}; }

  void set(const std::string& target, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[target] = std::move(reply);
  }

  // Requests received so far whose target starts with `prefix`, in arrival order.
  std::vector<SeenRequest> seen(const std::string& prefix = "") {
    std::lock_guard lock(mutex_);
    std::vector<SeenRequest> out;
    for (const auto& s : seen_)
      if (s.target.starts_with(prefix)) out.push_back(s);
    return out;
  }

  int max_in_flight() {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }

  // Lets every request that is hanging now answer.
  void release_hanging() {
    std::lock_guard lock(mutex_);
    ++generation_;
    release_.notify_all();
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      std::unique_lock lock(mutex_);
      std::vector<std::string> names;
      for (const auto& [name, value] : req.headers)
        if (!added_by_the_server(name)) names.push_back(name);
      seen_.push_back(
          {req.target, req.get_header_value("User-Agent"), req.remote_port, std::move(names)});
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
      auto it = replies_.find(req.target);
      reply = it != replies_.end() ? it->second : Reply{404, "no such thing"};
      if (reply.hang) {
        auto generation = generation_;
        release_.wait_for(lock, std::chrono::minutes(5), [&] { return generation_ != generation; });
      }
      --in_flight_;
    }
    res.status = reply.status;
    if (reply.chunked) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_chunked_content_provider(
          "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
            if (offset < body->size()) {
              size_t n = std::min<size_t>(64 * 1024, body->size() - offset);
              sink.write(body->data() + offset, n);
            } else {
              sink.done();
            }
            return true;
          });
    } else {
      res.set_content(reply.body, "application/octet-stream");
    }
  }

  Certificate certificate_;
  httplib::SSLServer server_;
  std::string ca_file_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable release_;
  unsigned generation_ = 0;
  std::map<std::string, Reply> replies_;
  std::vector<SeenRequest> seen_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
};

// One server for the whole test process, registered as the geocoder and the tile server
// through the environment before any request thread exists, with the disk cache in a fresh
// temporary folder (never destroyed: it goes with the test process's own temporary folder).
// The environment is set once and never touched again.
inline HttpsTestServer& services() {
  static HttpsTestServer* server = [] {
    static testing::TempFolder temp;
    const std::filesystem::path& folder = temp.path();
    std::filesystem::create_directories(folder / "cache");
    auto* s = new HttpsTestServer(folder);  // outlives every request thread
    setenv("TARNVIK_GEOCODER_BASE", s->base().c_str(), 1);
    setenv("TARNVIK_TILE_SERVER", s->host().c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    return s;
  }();
  return *server;
}

}  // namespace tarnvik::test
