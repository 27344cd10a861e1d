/*
 * Runs whole update checks over HTTPS against a server on the same machine. The fixture starts a
 * TlsServer whose callback picks a reply by path, and check() adds a path to the server's origin,
 * trusts the certificate the server wrote and runs as version 1.0.3. The manifest names that same
 * origin for the download, since another origin would be refused. Tests compare the result and, in
 * places, the requests the server recorded.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support.h"
#include "support/isolated_env.h"
#include "tls_server.h"

namespace brelvane {
namespace {

using testing::Answer;
using testing::TlsServer;

const Version kRunning{1, 0, 3};

// The port is chosen when the server starts, so the manifest has to be built at run time.
std::string manifest_for(const std::string& origin, const std::string& version) {
  return R"({"schema":1,"product":"brelvane","releases":[{"major":1,"version":")" + version +
         R"(","download_url":")" + origin + R"(/dl/Brelvane-)" + version + R"(.dmg"}]})";
}

// The head ends without a blank line because the server adds it.
Answer ok(const std::string& body) {
  return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close",
          body};
}

// Serves answers by path; the manifest refers back to the server's own origin.
class UpdateCheckOverHttps : public ::testing::Test {
 protected:
  UpdateCheckOverHttps() {
    // Keeps a proxy set in the environment from taking the requests meant for the loopback server.
    setenv("NO_PROXY", "*", 1);
    // The callback runs on a server thread and reads server_. That works because the port is not
    // known to a client until the constructor has returned and server_ is set.
    server_ = std::make_unique<TlsServer>(
        (testing_support::IsolatedEnvironment::root() / "cert.pem").string(),
        [this](const std::string& path) { return answer(path); });
  }

  Answer answer(const std::string& path) {
    const std::string valid = manifest_for(server_->origin(), "1.0.4");
    if (path == "/latest.json") return ok(valid);
    if (path == "/moved/latest.json") {
      return {"HTTP/1.1 301 Moved Permanently\r\nLocation: /latest.json\r\nContent-Length: 0", ""};
    }
    if (path == "/missing/latest.json") return {"HTTP/1.1 404 Not Found\r\nContent-Length: 0", ""};
    // Announces a body that never comes: only the status may decide.
    if (path == "/error/latest.json") {
      return {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 10", "", false, true};
    }
    // The connection is accepted and the request read, but not one byte of a reply follows.
    if (path == "/stall/latest.json") return {"", "", true};
    if (path == "/stall-body/latest.json") {
      // Sends 20 of 200 announced bytes and then stays silent with the connection open.
      return {"HTTP/1.1 200 OK\r\nContent-Length: 200", valid.substr(0, 20), false, true};
    }
    if (path == "/announced-large/latest.json") {
      // The announced size is one byte over the 16384 limit.
      return {"HTTP/1.1 200 OK\r\nContent-Length: 16385", "", false, true};
    }
    // Bodies delimited by the end of the connection, padded with JSON white space.
    if (path == "/exact/latest.json") {
      // Padding with white space keeps the JSON valid, so the size alone decides: this body has
      // exactly 16384 bytes, and the one for "/large" has 16385.
      return {"HTTP/1.1 200 OK\r\nConnection: close",
              valid + std::string(16384 - valid.size(), ' ')};
    }
    if (path == "/exact-announced/latest.json") {
      return ok(valid + std::string(16384 - valid.size(), '\n'));
    }
    if (path == "/large/latest.json") {
      return {"HTTP/1.1 200 OK\r\nConnection: close",
              valid + std::string(16385 - valid.size(), ' ')};
    }
    if (path == "/garbage/latest.json") return ok("<html>");
    return {"HTTP/1.1 404 Not Found\r\nContent-Length: 0", ""};
  }

  UpdateCheckResult check(const std::string& path) {
    return run_update_check(server_->origin() + path, {server_->cert_file()}, kRunning);
  }

  std::unique_ptr<TlsServer> server_;
};

TEST_F(UpdateCheckOverHttps, FindsTheAvailableReleaseWithTheRequestHeaders) {
  const std::string origin = server_->origin();
  // The setting is trimmed before use, including the three-byte U+3000 at its end.
  EXPECT_EQ(
      run_update_check(" \t" + origin + "/latest.json\u3000\n", {server_->cert_file()}, kRunning),
      UpdateCheckResult::available("1.0.4", origin + "/dl/Brelvane-1.0.4.dmg"));
  EXPECT_EQ(run_update_check(origin + "/latest.json", {server_->cert_file()}, Version{1, 0, 4}),
            UpdateCheckResult::current("1.0.4"));

  const auto requests = server_->requests();
  // Two checks made two requests, so a check costs exactly one.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /latest.json HTTP/1.1");
  EXPECT_NE(requests[0].find("\r\nUser-Agent: Brelvane\r\n"), std::string::npos) << requests[0];
  // No line end is looked for after this header, because the recorded head has none after its last
  // line.
  EXPECT_NE(requests[0].find("\r\nCache-Control: no-cache"), std::string::npos) << requests[0];
}

TEST_F(UpdateCheckOverHttps, StatusOutsideSuccessIsRejectedWithoutReadingTheBody) {
  // Had the redirect been followed, the first check would have found 1.0.4 and the server would
  // have seen a fourth request.
  const auto rejected = UpdateCheckResult::failed("update_service_rejected");
  EXPECT_EQ(check("/moved/latest.json"), rejected);
  EXPECT_EQ(check("/missing/latest.json"), rejected);
  EXPECT_EQ(check("/error/latest.json"), rejected);
  // The redirect was not followed.
  EXPECT_EQ(server_->requests().size(), 3u);
}

TEST_F(UpdateCheckOverHttps, BoundsTheBody) {
  const auto invalid = UpdateCheckResult::failed("update_response_invalid");
  const auto found =
      UpdateCheckResult::available("1.0.4", server_->origin() + "/dl/Brelvane-1.0.4.dmg");
  // The limit is inclusive, whether the size is announced or known only when the connection ends.
  EXPECT_EQ(check("/exact/latest.json"), found);
  EXPECT_EQ(check("/exact-announced/latest.json"), found);
  EXPECT_EQ(check("/large/latest.json"), invalid);
  // Refused on the announced size alone: the promised body never arrives.
  EXPECT_EQ(check("/announced-large/latest.json"), invalid);
  // The size is fine here, but the text is not JSON.
  EXPECT_EQ(check("/garbage/latest.json"), invalid);
}

TEST_F(UpdateCheckOverHttps, StalledAnswerFailsWithinTheTimeLimit) {
  // The server stays silent until the client leaves or the server stops, so without a time limit
  // in the client this test would hang.
  EXPECT_EQ(check("/stall/latest.json"), UpdateCheckResult::failed("update_network_failed"));
}

TEST_F(UpdateCheckOverHttps, BodyStalledHalfwayFailsWithinTheTimeLimit) {
  // A partly received body is a network failure, not an invalid response: the 20 bytes are not
  // judged as a manifest.
  EXPECT_EQ(check("/stall-body/latest.json"), UpdateCheckResult::failed("update_network_failed"));
}

TEST_F(UpdateCheckOverHttps, NetworkFailures) {
  const auto failed = UpdateCheckResult::failed("update_network_failed");
  // The system's trust does not know the server's certificate.
  EXPECT_EQ(run_update_check(server_->origin() + "/latest.json", {}, kRunning), failed);
  // Nobody listens on port 1.
  EXPECT_EQ(run_update_check("https://127.0.0.1:1/latest.json", {server_->cert_file()}, kRunning),
            failed);
}

TEST(UpdateCheck, UnacceptableAddressIsUnavailable) {
  const auto unavailable = UpdateCheckResult::failed("update_check_unavailable");
  // These settings are refused before any connection is tried. Trying port 1 would have given
  // update_network_failed, so the different code shows where the check stopped. The white space
  // entries are empty after trimming.
  for (const char* setting : {"", "   ", "http://127.0.0.1:1/latest.json",
                              "https://user@127.0.0.1:1/latest.json", "https://127.0.0.1:1/a b"}) {
    EXPECT_EQ(run_update_check(setting, {}, kRunning), unavailable) << setting;
  }
}

}  // namespace
}  // namespace brelvane
