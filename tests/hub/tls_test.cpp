/*
 * Runs HubClient against real https servers on loopback, whose certificates come from the
 * fixture's own authority. The tests vary the trusted authority, the name in the certificate and
 * the redirect target, and check which error kind send_hub_request reports.
 */
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "devhub/devhub.hpp"
#include "hub/client.hpp"
#include "test_tls.hpp"

namespace larkspur::hub {
namespace {

using testing::TestAuthority;
using testing::TestCertificate;

// A loopback https server with a certificate of the test authority.
class TlsHub {
 public:
  // /health reports whether the request carried an Authorization header, and /redirect answers 302
  // to whatever address `to` names.
  explicit TlsHub(const TestCertificate& cert) : server_(cert.cert.get(), cert.key.get()) {
    server_.Get("/health", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.has_header("Authorization") ? R"({"auth":true})" : R"({"auth":false})",
                      "application/json");
    });
    server_.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", req.get_param_value("to"));
    });
    // Binding first means the port is known before the thread starts. The wait below keeps
    // requests, and the destructor's stop(), from coming before the server runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TlsHub() {
    // stop() makes listen_after_bind return; without it join() would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

class HubTls : public ::testing::Test {
 protected:
  // Without the test authority `ca_pem` keeps its default, which leaves the system's store to
  // judge the certificate.
  HubClient client(const std::string& base, bool trust_test_authority) const {
    HubClientOptions options;
    if (trust_test_authority) options.ca_pem = authority_.pem();
    return HubClient(base, "tok", options);
  }
  TestAuthority authority_;
};

TEST_F(HubTls, VerifiesThePeerAgainstTheTrustedAuthorities) {
  TlsHub good(authority_.issue("IP:127.0.0.1"));
  auto ok = send_hub_request(client(good.url(), true), "GET", "/health", std::nullopt);
  ASSERT_TRUE(ok) << store::client_error_display(ok.error());
  EXPECT_EQ((*ok)["auth"], true);

  // The system's store does not know the test authority.
  auto unknown = send_hub_request(client(good.url(), false), "GET", "/health", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ClientErrorKind::Unreachable);

  // A certificate for another name.
  TlsHub other_name(authority_.issue("DNS:elsewhere.test"));
  auto mismatch = send_hub_request(client(other_name.url(), true), "GET", "/health", std::nullopt);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, ClientErrorKind::Unreachable);
}

TEST_F(HubTls, NeverFollowsARedirectFromHttpsDownToHttp) {
  TlsHub hub(authority_.issue("IP:127.0.0.1"));
  devhub::DevHub plain;
  ASSERT_TRUE(plain.start());
  auto down = send_hub_request(client(hub.url(), true), "GET",
                               "/redirect?to=" + plain.base_url() + "/health", std::nullopt);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, ClientErrorKind::Http);
  EXPECT_EQ(down.error().status, 302);
  // The plain server is up and records its requests, so an empty list shows that the 302 was
  // handed back as an error and not followed.
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace larkspur::hub
