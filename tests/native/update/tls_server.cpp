/*
 * Runs a small TLS listener whose replies are chosen by a callback. The constructor makes a
 * certificate, binds a loopback port and starts an accepting thread, which starts one more thread
 * per connection. The destructor writes one byte to the stop pipe, and since no thread reads it,
 * the pipe stays readable and wakes the acceptor and the stalled workers alike. The worker list
 * and the request log are filled under the mutex.
 */
#include "tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace brelvane::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test server: ") + what);
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension is freed here; -1 appends it at the end.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

SSL_CTX* make_context(const std::string& cert_file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago until a day from now, so a small clock difference does not matter.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  // Clients connect by address, so the name check needs an IP entry here; a DNS entry would not
  // match.
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  // Signing comes after the fields and extensions are set, as a later change would break the
  // signature.
  check(X509_sign(cert, key, EVP_sha256()) > 0, "sign");

  FILE* out = std::fopen(cert_file.c_str(), "w");
  check(out != nullptr, "certificate file");
  PEM_write_X509(out, cert);
  std::fclose(out);

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  check(ctx != nullptr, "context");
  check(SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1,
        "credentials");
  // The context holds its own references to both, so these can be released.
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

}  // namespace

TlsServer::TlsServer(std::string cert_file, Handler handler)
    : cert_file_(std::move(cert_file)), handler_(std::move(handler)) {
  ctx_ = make_context(cert_file_);
  check(pipe(stop_pipe_) == 0, "pipe");
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listen_fd_ >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  check(bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  check(listen(listen_fd_, 16) == 0, "listen");
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last because it uses the context, the pipe and the listening socket set up
  // above.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsServer::~TlsServer() {
  const char byte = 0;
  if (write(stop_pipe_[1], &byte, 1) != 1) std::perror("test server stop");
  // Once the acceptor has ended, no worker can be added, so the list can be walked without the
  // lock. The descriptors are closed after the joins because the threads still poll them until
  // then.
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TlsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TlsServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }
}

void TlsServer::wait_for_stop(int fd) const {
  // Returns when the server stops or the client goes away.
  pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0) {
  }
}

void TlsServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, n);
    }
    const auto head_end = request.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      // Drops the blank line, so the last header is stored without a line end.
      request.resize(head_end);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const auto first = request.find(' ');
      // For "GET /latest.json HTTP/1.1" the spaces are at 3 and 16, which gives 12 characters from
      // position 4: "/latest.json".
      const auto second = request.find(' ', first + 1);
      const Answer answer = handler_(request.substr(first + 1, second - first - 1));
      if (answer.stall_before) {
        wait_for_stop(fd);
      } else {
        const std::string head = answer.head + "\r\n\r\n";
        SSL_write(ssl, head.data(), static_cast<int>(head.size()));
        if (!answer.body.empty()) {
          SSL_write(ssl, answer.body.data(), static_cast<int>(answer.body.size()));
        }
        if (answer.stall_after) {
          wait_for_stop(fd);
        } else {
          // Tells the client that the data ends here, so a body without a Content-Length does not
          // look cut off.
          SSL_shutdown(ssl);
        }
      }
    }
  }
  // SSL_set_fd leaves the socket with the caller, so it needs its own close.
  SSL_free(ssl);
  close(fd);
}

}  // namespace brelvane::testing
