#pragma once
// A certificate authority and server certificates made at test time (never kept on disk), for
// loopback TLS servers.

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace larkspur::hub::testing {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct TestCertificate {
  X509Ptr cert;
  PkeyPtr key;
};

class TestAuthority {
 public:
  TestAuthority();
  // A server certificate for these subject alternative names ("IP:127.0.0.1", "DNS:x.test").
  TestCertificate issue(const std::string& alt_names) const;
  std::string pem() const;  // the authority's certificate

 private:
  TestCertificate ca_;
};

}  // namespace larkspur::hub::testing
