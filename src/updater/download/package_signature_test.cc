/*
 * Tests key loading and signature checks with key pairs made fresh on each run: KeyPair signs
 * messages in one piece with Ed25519, and Body cuts a PEM block down to the bare base64 form that
 * ProductConfig.xml holds.
 */
#include "updater/download/package_signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>

#include "common/testing/test_support.h"

namespace tamu {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The public key's PEM text, as `openssl pkey -pubout` writes it.
std::string PublicPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key);
  char* data = nullptr;
  // The memory BIO's data is not NUL-terminated, so its length comes from this call.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// A fresh Ed25519 key pair.
struct KeyPair {
  KeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free};
  std::string PublicPem() const { return tamu::PublicPem(key.get()); }
  std::string Sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Null digest: Ed25519 signs the whole message in one call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    std::string sig(64, '\0');
    size_t n = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    sig.resize(n);
    return sig;
  }
};

// The base64 line between the PEM block's BEGIN and END lines: what ProductConfig.xml holds.
std::string Body(const std::string& pem) {
  size_t from = pem.find('\n') + 1;
  std::string body = pem.substr(from, pem.find("-----END") - from);
  // Only trailing newlines go; a body spanning several lines keeps its inner ones.
  body.erase(body.find_last_not_of('\n') + 1);
  return body;
}

TEST(PackageSignature, KeyForms) {
  KeyPair pair;
  const std::string pem = pair.PublicPem();
  // An EC P-256 key parses as a public key, so it reaches the Ed25519 type test.
  KeyPtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  const std::string ecPem = tamu::PublicPem(ec.get());

  struct Case {
    std::string text;
    bool ok;
    const char* why;
  } cases[] = {
      {pem, true, ""},
      {Body(pem), true, ""},
      {"  " + Body(pem).substr(0, 20) + "\n\t" + Body(pem).substr(20) + "\n", true, ""},
      {ecPem, false, "not an Ed25519 key"},
      {"MCowBQYDK2VwAyEA", false, "not a public key"},
      {"", false, "not a public key"},
  };
  // For the accepted keys `why` is empty, which find locates at 0 in any err, so only the result
  // is checked for them.
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(CheckUpdateKey(c.text, &err), c.ok) << c.text;
    EXPECT_NE(err.find(c.why), std::string::npos) << c.text << ": " << err;
  }
}

TEST(PackageSignature, VerifiesTheWholeFileAndNothingElse) {
  testsupport::TempTree dir;
  KeyPair pair, other;
  const std::string key = Body(pair.PublicPem());
  const std::string package = "PK\x03\x04 a package";
  const std::string path = dir.str() + "/update.zip";
  std::ofstream(path, std::ios::binary) << package;
  const std::string good = pair.Sign(package);
  // An Ed25519 signature is 64 bytes, the length VerifyPackageSignature demands.
  ASSERT_EQ(good.size(), kSignatureBytes);

  std::string flipped = good;
  // One bit of byte 10 flipped keeps the length at 64, so only the match itself can fail.
  flipped[10] ^= 1;
  struct Case {
    const char* what;
    std::string signature;
    std::string key;
    const char* why;
  } cases[] = {
      {"good", good, key, nullptr},
      {"one bit changed", flipped, key, "does not match"},
      {"another key's", other.Sign(package), key, "does not match"},
      {"of another file", pair.Sign(package + "x"), key, "does not match"},
      {"63 bytes", good.substr(0, 63), key, "63 bytes, not 64"},
      {"65 bytes", good + "x", key, "65 bytes, not 64"},
      {"a key that is none", good, "garbage", "not a public key"},
  };
  // Each case changes one thing against the good signature, key and file, so each failure must
  // name its own cause.
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(VerifyPackageSignature(path, c.signature, c.key, &err), c.why == nullptr) << c.what;
    if (c.why) {
      EXPECT_NE(err.find(c.why), std::string::npos) << c.what << ": " << err;
    }
  }
  std::string err;
  // A missing path and a folder must both be refused; only the result is checked, not the message.
  EXPECT_FALSE(VerifyPackageSignature(dir.str() + "/missing.zip", good, key, &err));
  EXPECT_FALSE(VerifyPackageSignature(dir.str(), good, key, &err)) << "a folder";
}

}  // namespace
}  // namespace tamu
