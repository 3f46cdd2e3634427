#include "tools/relay/certificates.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace deskhand::relay {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
void freeBio(BIO* bio) {
    BIO_free(bio);
}
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, freeBio>>;

[[noreturn]] void fail(const std::string& what) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(ERR_get_error(), buffer.data(), buffer.size());
    throw std::runtime_error("certificate generation: " + what + ": " + buffer.data());
}

KeyPtr generateKey() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) {
        fail("EC key generation");
    }
    return key;
}

NamePtr makeName(const std::string& commonName) {
    NamePtr name(X509_NAME_new());
    if (!name) {
        fail("X509_NAME_new");
    }
    const auto add = [&](const char* field, const std::string& value) {
        if (X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                                       -1, 0) != 1) {
            fail("X509_NAME_add_entry_by_txt");
        }
    };
    add("O", "Deskhand local relay");
    add("CN", commonName);
    return name;
}

void setRandomSerial(X509* cert) {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        fail("RAND_bytes");
    }
    bytes[0] &= 0x7f;  // positive
    bytes[0] |= 0x01;  // and never zero
    BignumPtr bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert))) {
        fail("serial number");
    }
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
        fail("extension " + value);
    }
}

CertPtr newCertificate(EVP_PKEY* key, X509_NAME* subject, X509_NAME* issuerName, long days) {
    CertPtr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) {
        fail("X509_new");
    }
    setRandomSerial(cert.get());
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600) ||
        X509_set_pubkey(cert.get(), key) != 1 || X509_set_subject_name(cert.get(), subject) != 1 ||
        X509_set_issuer_name(cert.get(), issuerName) != 1) {
        fail("certificate fields");
    }
    return cert;
}

std::string certToPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        fail("PEM_write_bio_X509");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string keyToPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("PEM_write_bio_PrivateKey");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

CertPtr certFromPem(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    CertPtr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) {
        fail("reading a PEM certificate");
    }
    return cert;
}

KeyPtr keyFromPem(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        fail("reading a PEM private key");
    }
    return key;
}

// True when the certificate's validity ends within the next day.
bool expiresSoon(const std::string& pem) {
    try {
        const CertPtr cert = certFromPem(pem);
        time_t tomorrow = time(nullptr) + 24 * 3600;
        return X509_cmp_time(X509_get0_notAfter(cert.get()), &tomorrow) <= 0;
    } catch (const std::runtime_error&) {
        return true;
    }
}

}  // namespace

PemPair createCertificateAuthority(const std::string& commonName) {
    const KeyPtr key = generateKey();
    const NamePtr name = makeName(commonName);
    const CertPtr cert = newCertificate(key.get(), name.get(), name.get(), 3650);
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), cert.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        fail("signing the authority");
    }
    return {certToPem(cert.get()), keyToPem(key.get())};
}

PemPair issueServerCertificate(const PemPair& authority, const std::vector<std::string>& dnsNames,
                               const std::vector<std::string>& ipAddresses) {
    const CertPtr caCert = certFromPem(authority.certificate);
    const KeyPtr caKey = keyFromPem(authority.privateKey);
    const KeyPtr key = generateKey();
    const std::string commonName = dnsNames.empty() ? std::string("localhost") : dnsNames.front();
    const NamePtr name = makeName(commonName);
    const CertPtr cert =
        newCertificate(key.get(), name.get(), X509_get_subject_name(caCert.get()), 825);
    std::string altNames;
    for (const auto& dns : dnsNames) {
        altNames += (altNames.empty() ? "" : ",") + std::string("DNS:") + dns;
    }
    for (const auto& ip : ipAddresses) {
        altNames += (altNames.empty() ? "" : ",") + std::string("IP:") + ip;
    }
    addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), caCert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
    if (!altNames.empty()) {
        addExtension(cert.get(), caCert.get(), NID_subject_alt_name, altNames);
    }
    if (X509_sign(cert.get(), caKey.get(), EVP_sha256()) == 0) {
        fail("signing the server certificate");
    }
    return {certToPem(cert.get()), keyToPem(key.get())};
}

std::string readTextFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeTextFile(const std::filesystem::path& file, const std::string& content,
                   bool privateFile) {
    // A temporary file of its own for each write, so writes of one file at the same moment
    // never share (and rename away) each other's temporary file.
    std::string pattern = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
    }
    const std::filesystem::path temp = pattern;
    const auto fail = [&](int error) {
        ::close(fd);
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(error));
    };
    if (::fchmod(fd, privateFile ? 0600 : 0644) != 0) {
        fail(errno);
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(n < 0 ? errno : EIO);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        fail(errno);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(error));
    }
    std::error_code renameError;
    std::filesystem::rename(temp, file, renameError);
    if (renameError) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw std::runtime_error("cannot write " + file.string() + ": " + renameError.message());
    }
}

ServerCertificates ensureCertificates(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path caFile = dir / kCaFile;
    const fs::path caKeyFile = dir / kCaKeyFile;
    const fs::path serverFile = dir / kServerCertFile;
    const fs::path serverKeyFile = dir / kServerKeyFile;

    if (fs::exists(caFile) && fs::exists(serverFile) && fs::exists(serverKeyFile)) {
        ServerCertificates loaded{readTextFile(caFile),
                                  {readTextFile(serverFile), readTextFile(serverKeyFile)}};
        if (!expiresSoon(loaded.server.certificate)) {
            return loaded;
        }
    }
    PemPair authority;
    if (fs::exists(caFile) && fs::exists(caKeyFile)) {
        authority = {readTextFile(caFile), readTextFile(caKeyFile)};
    } else {
        authority = createCertificateAuthority("Deskhand local relay CA");
        writeTextFile(caKeyFile, authority.privateKey, true);
        writeTextFile(caFile, authority.certificate);
    }
    PemPair server = issueServerCertificate(authority, {"localhost"}, {"127.0.0.1", "::1"});
    writeTextFile(serverKeyFile, server.privateKey, true);
    writeTextFile(serverFile, server.certificate);
    return {authority.certificate, std::move(server)};
}

}  // namespace deskhand::relay
