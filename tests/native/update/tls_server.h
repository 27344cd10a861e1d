// A small HTTPS server on 127.0.0.1 for tests, with a self-signed certificate it makes itself.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brelvane::testing {

struct Answer {
  std::string head;           // status line and headers, without the blank line
  std::string body;           // sent after the blank line; the connection closes after it
  bool stall_before = false;  // send nothing until the server stops
  bool stall_after = false;   // send head and body, then nothing until the server stops
};

class TlsServer {
 public:
  using Handler = std::function<Answer(const std::string& path)>;

  // Writes the certificate as PEM to `cert_file`.
  TlsServer(std::string cert_file, Handler handler);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string origin() const;  // "https://127.0.0.1:<port>"
  const std::string& cert_file() const { return cert_file_; }
  std::vector<std::string> requests() const;  // request heads in arrival order

 private:
  void accept_loop();
  void serve(int fd);
  void wait_for_stop(int fd) const;

  std::string cert_file_;
  Handler handler_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
};

}  // namespace brelvane::testing
