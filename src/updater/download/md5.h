// MD5 (RFC 1321) over OpenSSL's EVP interface, in our namespace so that it does not collide with
// OpenSSL's own MD5_CTX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace tamu {

class MD5_CTX {
 public:
  MD5_CTX();
  virtual ~MD5_CTX();
  MD5_CTX(const MD5_CTX&) = delete;
  MD5_CTX& operator=(const MD5_CTX&) = delete;

  void Init();
  void Update(const void* data, size_t size);
  // Finishes and returns the digest as 32 lower-case hex digits.
  std::string FinalHex();

  // Digest of the whole file at `path`, read in pieces. False when the file cannot be opened or
  // read; `out` is then left as it was.
  static bool GetFileMD5(std::string& out, const std::string& path);

 private:
  evp_md_ctx_st* ctx_;
};

}  // namespace tamu
