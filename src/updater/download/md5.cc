#include "updater/download/md5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace tamu {

MD5_CTX::MD5_CTX() : ctx_(EVP_MD_CTX_new()) { Init(); }

MD5_CTX::~MD5_CTX() { EVP_MD_CTX_free(ctx_); }

void MD5_CTX::Init() { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }

void MD5_CTX::Update(const void* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }

std::string MD5_CTX::FinalHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, digest, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

bool MD5_CTX::GetFileMD5(std::string& out, const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return false;
  // The package is hashed in pieces rather than read into memory whole: same digest, and the
  // memory stays small whatever the package's size.
  std::vector<unsigned char> buf(1 << 20);
  MD5_CTX md5;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) md5.Update(buf.data(), n);
  if (std::ferror(f.get())) return false;
  out = md5.FinalHex();
  return true;
}

}  // namespace tamu
