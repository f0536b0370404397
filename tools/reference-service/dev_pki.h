// SPDX-License-Identifier: MIT
#pragma once
// Development certificates: a certificate authority and a loopback server
// certificate it signs, made with OpenSSL. For the reference feedback
// service and the tests; never for production.

#include <optional>
#include <string>

namespace ost::devpki {

struct PemPair {
  std::string certificate;  // PEM
  std::string key;          // PEM, unencrypted
};

// A self-signed certificate authority named `name`, valid for `days`.
std::optional<PemPair> MakeAuthority(const std::string& name, int days);

// A server certificate for 127.0.0.1, ::1 and localhost signed by
// `authority`, valid for `days`.
std::optional<PemPair> MakeServerCertificate(const PemPair& authority, int days);

// Whether the PEM certificate is still valid `seconds` from now.
bool ValidFor(const std::string& certificatePem, long seconds);

}  // namespace ost::devpki
