#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/etcd/config.h"

namespace quarnel::etcd {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

grpc::Status Failed(const std::string& text) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, text);
}

grpc::Status ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failed("open " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Failed("read " + path + ": " + std::strerror(errno));
  *out = text.str();
  return grpc::Status::OK;
}

// The passphrase callback of every PEM read: OpenSSL's default one asks on the terminal,
// which would stop a server's start at a prompt nobody sees. This one refuses, and notes
// that a passphrase was wanted.
int NoPassphrase(char*, int, int, void* asked) {
  if (asked != nullptr) *static_cast<bool*>(asked) = true;
  return -1;
}

BioPtr MemoryBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
}

// Every certificate of a PEM text, in order, written out again as PEM.
std::string Certificates(const std::string& pem) {
  BioPtr in = MemoryBio(pem);
  BioPtr out(BIO_new(BIO_s_mem()), BIO_free);
  while (X509* raw = PEM_read_bio_X509(in.get(), nullptr, NoPassphrase, nullptr)) {
    X509Ptr cert(raw, X509_free);
    PEM_write_bio_X509(out.get(), cert.get());
  }
  ERR_clear_error();  // the read that ended the loop left its "no start line"
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

grpc::Status LoadTlsFiles(const std::string& cert_file, const std::string& key_file,
                          const std::string& ca_file, bool insecure_skip_verify, TlsConfig* out) {
  TlsConfig tls;
  tls.insecure_skip_verify = insecure_skip_verify;
  if (auto s = ReadWhole(cert_file, &tls.cert_pem); !s.ok()) return s;
  if (auto s = ReadWhole(key_file, &tls.key_pem); !s.ok()) return s;

  BioPtr cert_in = MemoryBio(tls.cert_pem);
  X509Ptr cert(PEM_read_bio_X509(cert_in.get(), nullptr, NoPassphrase, nullptr), X509_free);
  if (!cert) return Failed("tls: no certificate in " + cert_file);
  BioPtr key_in = MemoryBio(tls.key_pem);
  bool encrypted = false;
  KeyPtr key(PEM_read_bio_PrivateKey(key_in.get(), nullptr, NoPassphrase, &encrypted),
             EVP_PKEY_free);
  if (!key) {
    ERR_clear_error();
    if (encrypted) {
      return Failed("tls: the private key in " + key_file +
                    " is encrypted; a key without a passphrase is needed");
    }
    return Failed("tls: no private key in " + key_file);
  }
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return Failed("tls: private key in " + key_file + " does not match the certificate in " +
                  cert_file);
  }

  std::string ca;
  if (auto s = ReadWhole(ca_file, &ca); !s.ok()) return s;
  tls.ca_pem = Certificates(ca);
  // A CA file without certificates trusts nothing; the transport would fall back to the
  // system's roots instead, so it is refused here unless the server goes unverified anyway.
  if (tls.ca_pem.empty() && !insecure_skip_verify) {
    return Failed("tls: no certificate in " + ca_file);
  }
  *out = std::move(tls);
  return grpc::Status::OK;
}

}  // namespace quarnel::etcd
