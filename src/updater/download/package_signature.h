// Detached Ed25519 signatures of update packages.
//
// A vendor signs the package file with a private key that never reaches the download server
// (scripts/sign-package: `openssl pkeyutl -sign -rawin`), and publishes the 64 signature bytes
// beside it as the package URL + ".sig". A product whose ProductConfig.xml holds the public key
// installs a package only when that signature verifies over the whole file.
#pragma once

#include <cstddef>
#include <string>

namespace tamu {

// An Ed25519 signature is exactly this long; any other length is refused.
constexpr size_t kSignatureBytes = 64;

// The element of ProductConfig.xml that holds the update key.
constexpr char kUpdateKeyElement[] = "UpdatePublicKey";

// Whether `keyText` is an Ed25519 public key: a PEM block as `openssl pkey -pubout` writes it,
// or only the base64 text between its BEGIN and END lines (white space ignored).
bool CheckUpdateKey(const std::string& keyText, std::string* err);

// Verifies `signature` over the whole file at `path` with the key in `keyText`. False with *err
// saying why: a bad key, a signature that is not kSignatureBytes long, an unreadable file, or a
// signature that does not match.
bool VerifyPackageSignature(const std::string& path, const std::string& signature,
                            const std::string& keyText, std::string* err);

}  // namespace tamu
