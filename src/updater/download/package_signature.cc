/*
 * Loads an update key, from a full PEM block or a bare base64 body, and refuses anything that is
 * not an Ed25519 public key; VerifyPackageSignature then checks a 64-byte signature over the whole
 * mapped package in one call. Every failure becomes text in *err, with OpenSSL's reason where it
 * gives one.
 */
#include "updater/download/package_signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "platform/file_content.h"

namespace tamu {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string OpenSslReason() {
  // Takes the oldest queued error and clears the rest, so a later message never reports an error
  // left from an earlier call.
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "no reason given";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// The PEM text of the key: taken as it is when it has its BEGIN line, else built around the
// base64 body.
std::string AsPem(const std::string& text) {
  if (text.find("-----BEGIN") != std::string::npos) return text;
  std::string body;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') body += c;
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  // A 100-character body becomes lines of 64 and 36 characters between the BEGIN and END lines.
  for (size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

KeyPtr LoadKey(const std::string& text, std::string* err) {
  std::string pem = AsPem(text);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  KeyPtr key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr,
             EVP_PKEY_free);
  if (!key) {
    *err = "the update key is not a public key: " + OpenSslReason();
    return KeyPtr(nullptr, EVP_PKEY_free);
  }
  // A key of another type, such as EC, parses as a public key but is refused here.
  if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    *err = "the update key is not an Ed25519 key";
    return KeyPtr(nullptr, EVP_PKEY_free);
  }
  return key;
}

}  // namespace

bool CheckUpdateKey(const std::string& keyText, std::string* err) {
  return LoadKey(keyText, err) != nullptr;
}

bool VerifyPackageSignature(const std::string& path, const std::string& signature,
                            const std::string& keyText, std::string* err) {
  KeyPtr key = LoadKey(keyText, err);
  if (!key) return false;
  if (signature.size() != kSignatureBytes) {
    *err = "the signature is " + std::to_string(signature.size()) + " bytes, not " +
           std::to_string(kSignatureBytes);
    return false;
  }
  // Ed25519 signs the message in one piece (no streaming): the package is mapped, not read.
  platform::MappedFile file;
  if (!file.Open(path, err)) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  static const unsigned char kEmpty = 0;
  // An empty package still passes a non-null message pointer, with length 0.
  const unsigned char* data = file.size() ? file.data() : &kEmpty;
  // No digest is named: Ed25519 takes none and has to be used through this one-shot init.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    *err = "cannot set up the signature check: " + OpenSslReason();
    return false;
  }
  int r = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                           signature.size(), data, file.size());
  if (r != 1) {
    // r is 0 for a mismatch and below 0 for other failures; both end as a mismatch, with the error
    // queue emptied.
    ERR_clear_error();
    *err = "the signature does not match the package";
    return false;
  }
  return true;
}

}  // namespace tamu
