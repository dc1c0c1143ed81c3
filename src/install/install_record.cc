/*
 * Works out the hidden places a staged install keeps beside the application folder, turns the
 * install record to and from key=value text, and names a package by the SHA-256 of its bytes.
 * ResolveAppFolders fills the AppFolders whose paths ReadInstallRecord and WriteInstallRecord then
 * use. Parsing is strict: a bad known line, an unknown phase or a missing package or inode reads
 * as kNone, keeping only a valid rejected id.
 */
#include "install/install_record.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "platform/confined_tree.h"
#include "platform/file_content.h"
#include "platform/file_info.h"
#include "platform/folder_switch.h"

namespace install {
namespace {

// The record is a few lines; anything larger is not ours.
constexpr size_t kMaxRecordBytes = 4096;

// Indexed by InstallRecord::Phase, so the order must match the enum; PhaseName and the parser's
// phase loop both rely on it.
const char* const kPhaseNames[] = {"none", "switching", "unconfirmed", "confirmed", "rolled-back"};

// FNV-1a: a short, stable name for a path in the mutex folder.
std::string PathHash(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  // 64-bit FNV-1a: xor each byte in, then multiply by the prime, wrapping modulo 2^64.
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  char buf[17];
  // Always 16 zero-padded hex digits, so every lock name has the same length.
  snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

bool IsHex(const std::string& s) {
  // Lower-case digits only; the 128 cap leaves room for a 64-character SHA-256 id.
  if (s.empty() || s.size() > 128) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ParseU64(const std::string& s, uint64_t* out) {
  // At most 20 digits, the width of 2^64-1.
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    // Catches wraparound: v=1844674407370955161 with '6' gives 2^64, which wraps to 0, and 0/10 is
    // not v.
    if (next / 10 != v) return false;
    v = next;
  }
  *out = v;
  return true;
}

}  // namespace

const char* PhaseName(InstallRecord::Phase phase) { return kPhaseNames[phase]; }

bool ResolveAppFolders(const std::string& app_dir, AppFolders* out, std::string* err) {
  std::string real;
  if (!platform::CanonicalFolder(app_dir, &real, err)) return false;
  size_t slash = real.rfind('/');
  if (real == "/" || slash == std::string::npos) {
    if (err) *err = "the application folder is the root folder";
    return false;
  }
  std::string name = real.substr(slash + 1);
  out->app = real;
  // "/opt/app" gives parent "/opt" and base "/opt/.app"; "/app" gives parent "/" and base "/.app",
  // avoiding a double slash.
  out->parent = slash == 0 ? "/" : real.substr(0, slash);
  std::string base = (slash == 0 ? "" : out->parent) + "/." + name;
  out->stage = base + ".update-stage";
  out->previous = base + ".update-previous";
  out->record = base + ".update-record";
  // Hashing the canonical path lets every spelling of the same folder share one mutex.
  out->lock_name = "qoru-install-" + PathHash(real);
  return true;
}

std::string FormatInstallRecord(const InstallRecord& r) {
  std::ostringstream o;
  o << "phase=" << PhaseName(r.phase) << "\n";
  if (!r.package.empty()) o << "package=" << r.package << "\n";
  // Zero inodes are left out, and the parser then treats the record as incomplete.
  if (r.new_ino) o << "new=" << r.new_ino << "\n";
  if (r.old_ino) o << "old=" << r.old_ino << "\n";
  if (!r.rejected.empty()) o << "rejected=" << r.rejected << "\n";
  return o.str();
}

InstallRecord ParseInstallRecord(const std::string& text) {
  InstallRecord r;
  bool bad = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      // Blank lines are skipped; any other line without '=' spoils the record, while unknown keys
      // are ignored.
      bad = bad || !line.empty();
      continue;
    }
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "phase") {
      bool known = false;
      for (int p = InstallRecord::kNone; p <= InstallRecord::kRolledBack; ++p) {
        if (value == kPhaseNames[p]) {
          r.phase = static_cast<InstallRecord::Phase>(p);
          known = true;
        }
      }
      bad = bad || !known;
    } else if (key == "package") {
      bad = bad || !IsHex(value);
      r.package = value;
    } else if (key == "new") {
      bad = bad || !ParseU64(value, &r.new_ino);
    } else if (key == "old") {
      bad = bad || !ParseU64(value, &r.old_ino);
    } else if (key == "rejected") {
      // An invalid rejected value is dropped rather than spoiling the rest of the record.
      if (IsHex(value)) r.rejected = value;
    }
  }
  // A phase without what it needs cannot steer anything, and no phase needs nothing: either reads
  // as no record, but a rejected package stays remembered.
  bool complete = !r.package.empty() && r.new_ino != 0 && r.old_ino != 0;
  if (bad || !complete || r.phase == InstallRecord::kNone) {
    InstallRecord none;
    none.rejected = r.rejected;
    return none;
  }
  return r;
}

InstallRecord ReadInstallRecord(const AppFolders& f) {
  std::string text;
  // Asking for one byte over the limit lets an oversized file be told apart from one exactly at
  // the limit.
  if (!platform::ReadRegularFile(f.record, kMaxRecordBytes + 1, &text, nullptr, nullptr) ||
      text.size() > kMaxRecordBytes) {
    return InstallRecord();
  }
  return ParseInstallRecord(text);
}

bool WriteInstallRecord(const AppFolders& f, const InstallRecord& r, std::string* err) {
  platform::ConfinedTree parent;
  if (!parent.Open(f.parent, err)) return false;
  platform::ReplacingFile out;
  // The bare file name, created through the parent opened as a confined tree.
  std::string name = f.record.substr(f.record.rfind('/') + 1);
  std::string text = FormatInstallRecord(r);
  return parent.BeginFile(name, 0644, false, &out, err) &&
         out.Write(text.data(), text.size(), err) && out.CommitSynced(err);
}

std::string PackageId(const std::string& package_path) {
  // Regular files only (a FIFO in the package's place would block a plain read).
  platform::MappedFile file;
  // An empty id means the package could not be mapped or hashed; InstallPackage then refuses to
  // switch.
  if (!file.Open(package_path, nullptr)) return "";
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), file.data(), file.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) {
    return "";
  }
  std::string hex;
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned i = 0; i < len; ++i) {
    // High nibble first: 32 digest bytes become 64 hex characters.
    hex += kDigits[md[i] >> 4];
    hex += kDigits[md[i] & 15];
  }
  return hex;
}

}  // namespace install
