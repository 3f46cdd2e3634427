#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace deskhand::relay {

// A certificate and its private key, both PEM.
struct PemPair {
    std::string certificate;
    std::string privateKey;
};

// A new self-signed certificate authority (EC P-256, valid ten years).
PemPair createCertificateAuthority(const std::string& commonName);

// A server certificate signed by the authority, for the given DNS names and IP addresses
// (EC P-256, valid 825 days).
PemPair issueServerCertificate(const PemPair& authority, const std::vector<std::string>& dnsNames,
                               const std::vector<std::string>& ipAddresses);

// What the server presents, and the authority clients trust.
struct ServerCertificates {
    std::string authorityCertificate;
    PemPair server;
};

// File names inside a relay's data directory.
inline constexpr const char* kCaFile = "ca.pem";
inline constexpr const char* kCaKeyFile = "ca-key.pem";
inline constexpr const char* kServerCertFile = "server.pem";
inline constexpr const char* kServerKeyFile = "server-key.pem";

// Loads the authority and server certificate from the directory, creating whatever is missing:
// an authority when there is none, a server certificate for localhost and 127.0.0.1 when there
// is none or it is about to expire. Private keys are written with mode 0600.
ServerCertificates ensureCertificates(const std::filesystem::path& dir);

std::string readTextFile(const std::filesystem::path& file);
// Writes through a temporary file and a rename; private files get mode 0600.
void writeTextFile(const std::filesystem::path& file, const std::string& content,
                   bool privateFile = false);

}  // namespace deskhand::relay
