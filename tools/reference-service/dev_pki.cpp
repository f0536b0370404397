// SPDX-License-Identifier: MIT
#include "tools/reference-service/dev_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "platform/owned.h"

namespace ost::devpki {
namespace {

using ScopedKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using ScopedCert = Owned<X509, X509_free>;
using ScopedBio = Owned<BIO, BIO_free_all>;
using ScopedExtension = Owned<X509_EXTENSION, X509_EXTENSION_free>;

// Each call makes a fresh P-256 elliptic-curve key. It is null on failure, which every caller
// checks.
ScopedKey NewKey() { return ScopedKey(EVP_EC_gen("P-256")); }

// The context names both issuer and subject, which lets "hash" and "keyid:always" derive key
// identifiers. nodb means no configuration database is consulted.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ScopedExtension extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// A certificate for `key` named `name`, before extensions and signature.
ScopedCert NewCertificate(EVP_PKEY* key, const std::string& name, int days) {
  // Any failed step returns null and the scoped wrappers free what was made.
  ScopedCert cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  // Clearing the top bit keeps the 16-byte random serial positive.
  serial[0] &= 0x7f;
  Owned<BIGNUM, BN_free> number(BN_bin2bn(serial, sizeof serial, nullptr));
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // Version value 2 means an X.509 v3 certificate. notBefore is set one hour back, so a checker
  // whose clock is up to an hour behind still sees it as valid.
  bool ok = number && X509_set_version(cert.get(), 2) == 1 &&
            BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * days) &&
            X509_set_pubkey(cert.get(), key) == 1 &&
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0) == 1;
  return ok ? std::move(cert) : nullptr;
}

std::optional<PemPair> ToPem(X509* cert, EVP_PKEY* key) {
  ScopedBio certBio(BIO_new(BIO_s_mem()));
  ScopedBio keyBio(BIO_new(BIO_s_mem()));
  // The key is written with no cipher, so its PEM is unencrypted.
  if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::nullopt;
  // BIO_get_mem_data points into each BIO's buffer. The text is copied into the strings before the
  // BIOs are freed at return.
  char* data = nullptr;
  PemPair pem;
  long n = BIO_get_mem_data(certBio.get(), &data);
  pem.certificate.assign(data, static_cast<size_t>(n));
  n = BIO_get_mem_data(keyBio.get(), &data);
  pem.key.assign(data, static_cast<size_t>(n));
  return pem;
}

// The BIO reads `pem`'s buffer in place, so it must not outlive the string.
ScopedBio ReadBio(const std::string& pem) { return ScopedBio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))); }

ScopedCert ReadCertificate(const std::string& pem) {
  ScopedBio bio = ReadBio(pem);
  return ScopedCert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace

std::optional<PemPair> MakeAuthority(const std::string& name, int days) {
  ScopedKey key = NewKey();
  if (!key) return std::nullopt;
  ScopedCert cert = NewCertificate(key.get(), name, days);
  // Issuer name equal to subject name makes it self-signed. The extensions below also name the
  // certificate as its own issuer.
  if (!cert || X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1) return std::nullopt;
  X509* c = cert.get();
  if (!AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(c, c, NID_subject_key_identifier, "hash") || X509_sign(c, key.get(), EVP_sha256()) == 0)
    return std::nullopt;
  return ToPem(c, key.get());
}

// Both the authority's certificate and its key must parse. The result holds the new server key,
// not the authority's.
std::optional<PemPair> MakeServerCertificate(const PemPair& authority, int days) {
  ScopedCert issuer = ReadCertificate(authority.certificate);
  ScopedBio issuerKeyBio = ReadBio(authority.key);
  ScopedKey issuerKey(issuerKeyBio ? PEM_read_bio_PrivateKey(issuerKeyBio.get(), nullptr, nullptr, nullptr) : nullptr);
  ScopedKey key = NewKey();
  if (!issuer || !issuerKey || !key) return std::nullopt;
  ScopedCert cert = NewCertificate(key.get(), "localhost", days);
  if (!cert || X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer.get())) != 1) return std::nullopt;
  X509* c = cert.get();
  if (!AddExtension(c, issuer.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(c, issuer.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !AddExtension(c, issuer.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(c, issuer.get(), NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost") ||
      !AddExtension(c, issuer.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(c, issuerKey.get(), EVP_sha256()) == 0)
    return std::nullopt;
  return ToPem(c, key.get());
}

bool ValidFor(const std::string& certificatePem, long seconds) {
  ScopedCert cert = ReadCertificate(certificatePem);
  if (!cert) return false;
  // X509_cmp_time is positive only when notAfter is later than now + seconds. Its 0 on error also
  // gives false.
  time_t then = time(nullptr) + seconds;
  return X509_cmp_time(X509_get0_notAfter(cert.get()), &then) > 0;
}

}  // namespace ost::devpki
