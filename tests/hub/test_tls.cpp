/*
 * Builds a certificate authority and the server certificates it signs, in memory with OpenSSL.
 * Both kinds start from the same unsigned certificate, then get an issuer name and extensions, and
 * are signed last because the signature covers what was set before it. The authority's PEM text
 * lets a client trust what it issued.
 */
#include "test_tls.hpp"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace larkspur::hub::testing {
namespace {

PkeyPtr new_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("EVP_EC_gen failed");
  return key;
}

// `value` is in OpenSSL's config syntax. The context supplies the certificates that "hash"
// (subject's key) and "keyid" (issuer's identifier) read. X509_add_ext stores a copy, so `ext` is
// freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("X509V3_EXT_conf_nid failed");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509Ptr new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  X509Ptr cert(X509_new());
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

}  // namespace

TestAuthority::TestAuthority() {
  ca_.key = new_key();
  ca_.cert = new_cert(ca_.key.get(), "Larkspur test authority", 1);
  X509_set_issuer_name(ca_.cert.get(), X509_get_subject_name(ca_.cert.get()));
  add_extension(ca_.cert.get(), ca_.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca_.cert.get(), ca_.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must exist before issue() runs: its "keyid:always" copies this identifier and fails without
  // one.
  add_extension(ca_.cert.get(), ca_.cert.get(), NID_subject_key_identifier, "hash");
  if (!X509_sign(ca_.cert.get(), ca_.key.get(), EVP_sha256())) {
    throw std::runtime_error("signing the test authority failed");
  }
}

TestCertificate TestAuthority::issue(const std::string& alt_names) const {
  // Shared by all authorities in the process and unlocked, so issue certificates from one thread
  // at a time. The first gets 101.
  static long serial = 100;
  TestCertificate out;
  out.key = new_key();
  out.cert = new_cert(out.key.get(), "loopback test server", ++serial);
  X509_set_issuer_name(out.cert.get(), X509_get_subject_name(ca_.cert.get()));
  add_extension(out.cert.get(), ca_.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(out.cert.get(), ca_.cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(out.cert.get(), ca_.cert.get(), NID_subject_alt_name, alt_names.c_str());
  add_extension(out.cert.get(), ca_.cert.get(), NID_authority_key_identifier, "keyid:always");
  if (!X509_sign(out.cert.get(), ca_.key.get(), EVP_sha256())) {
    throw std::runtime_error("signing a test certificate failed");
  }
  return out;
}

std::string TestAuthority::pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), ca_.cert.get());
  char* data = nullptr;
  // `data` points into the BIO's own buffer, without a terminating NUL, so it is copied by length
  // before the BIO is freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace larkspur::hub::testing
