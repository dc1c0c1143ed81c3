#include "install/staged_install.h"

#include <string.h>

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "common/unzip_bounds.h"
#include "common/unzip_layer.h"
#include "platform/confined_tree.h"
#include "platform/folder_switch.h"
#include "platform/named_mutex.h"

namespace install {
namespace {

bool Exists(const std::string& path) {
  platform::PathId id;
  return platform::GetPathId(path, &id);
}

uint64_t InodeOf(const std::string& path) {
  platform::PathId id;
  return platform::GetPathId(path, &id) ? id.ino : 0;
}

void Remove(const std::string& path, const Options& o) {
  std::string err;
  if (!platform::RemoveTree(path, &err)) o.log("cannot remove " + path + ": " + err);
}

void Write(const AppFolders& f, const InstallRecord& r, const Options& o) {
  std::string err;
  if (!WriteInstallRecord(f, r, &err)) o.log("cannot write the install record: " + err);
}

// No record of a version any more, but still of the package that was rolled back.
InstallRecord Forgotten(const InstallRecord& r) {
  InstallRecord none;
  none.rejected = r.rejected;
  return none;
}

void SyncParent(const AppFolders& f) {
  std::string err;
  platform::SyncFolder(f.parent, &err);
}

// An entry name as the tree walks it: components joined by '/', without empty or "." ones.
std::string Normal(const std::string& name) {
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string c = name.substr(start, end - start);
    if (!c.empty() && c != ".") out += (out.empty() ? "" : "/") + c;
    start = end + 1;
  }
  return out;
}

// The installed version as the stage took it, to see later what changed meanwhile.
struct Snapshot {
  std::map<std::string, platform::TreeEntry> entries;  // by relative name
  platform::PathId package;                            // never part of a version
  std::set<std::string> brought;                       // files the package wrote
  bool links = true;                                   // hard links possible
};

bool IsPackage(const platform::TreeEntry& e, const Snapshot& s) {
  return e.kind == platform::TreeEntry::kFile && e.dev == s.package.dev && e.ino == s.package.ino;
}

// Makes every entry of `from` that the package did not bring the same in `to`, unless it is
// unchanged since the snapshot: what the installed programs wrote after the stage was begun
// (settings beside the programs) reaches the new version as it is now.
bool Carry(const platform::ConfinedTree& from, platform::ConfinedTree* to, const Snapshot& s,
           std::string* err) {
  std::vector<platform::TreeEntry> now;
  if (!from.List(&now, err)) return false;
  for (const platform::TreeEntry& e : now) {
    if (e.kind == platform::TreeEntry::kOther || IsPackage(e, s) || s.brought.count(e.rel))
      continue;
    auto was = s.entries.find(e.rel);
    if (was != s.entries.end() && was->second.SameAs(e)) continue;
    bool linked = false;
    if (!to->CloneFrom(from, e, s.links, &linked, err)) return false;
  }
  return true;
}

enum class Stage { kBuilt, kCannot, kUnreadable, kNotWhole };

// Builds the new version at f.stage. kCannot: no switch is possible here (*why says why) and
// nothing is left behind.
Stage BuildStage(const AppFolders& f, const std::string& package, const Options& o,
                 platform::ConfinedTree* installed, platform::ConfinedTree* stage, Snapshot* s,
                 std::string* why) {
  platform::PathId app, parent;
  if (!platform::GetPathId(f.app, &app) || !platform::GetPathId(f.parent, &parent)) {
    *why = "cannot look at " + f.app + ": " + strerror(errno);
    return Stage::kCannot;
  }
  if (app.dev != parent.dev) {
    *why = "the application folder is a file system of its own";
    return Stage::kCannot;
  }
  // Everything is judged before anything is written: the package, the installed tree, the space.
  unzip::ArchiveLayout layout;
  if (!unzip::MeasureArchive(package, &layout, why)) return Stage::kUnreadable;
  if (!unzip::CheckArchiveFits(layout, f.parent, why)) return Stage::kUnreadable;
  std::vector<platform::TreeEntry> tree;
  if (!installed->Open(f.app, why) || !installed->List(&tree, why)) {
    *why = "cannot read the installed version: " + *why;
    return Stage::kCannot;
  }
  s->links = platform::HardLinksSupported(f.parent);
  unzip::ArchiveLayout with_copies = layout;
  for (const platform::TreeEntry& e : tree) {
    if (e.dev != app.dev) {
      *why = "the application folder holds another file system at " + e.rel;
      return Stage::kCannot;
    }
    if (e.kind == platform::TreeEntry::kFile && !s->links && !IsPackage(e, *s)) {
      with_copies.files += 1;
      with_copies.declared_bytes += e.size;
    }
  }
  if (!unzip::CheckArchiveFits(with_copies, f.parent, why)) {
    *why = "no room for the stage: " + *why;
    return Stage::kCannot;
  }

  int error = 0;
  if (Exists(f.stage)) Remove(f.stage, o);
  if (!platform::MakeFolder(f.stage, app.mode & 07777, &error)) {
    *why =
        "cannot make the stage beside the application folder (" + f.stage + "): " + strerror(error);
    return Stage::kCannot;
  }
  // Whether this file system can exchange two folders is known before the stage is filled (two
  // exchanges: the stage keeps its own folder).
  std::string probe = f.stage + ".probe";
  bool probed = platform::MakeFolder(probe, 0700, &error) && o.exchange(f.stage, probe, &error) &&
                o.exchange(f.stage, probe, &error);
  Remove(probe, o);
  if (!probed) {
    Remove(f.stage, o);
    *why = std::string("the file system cannot exchange two folders: ") + strerror(error);
    return Stage::kCannot;
  }

  std::string err;
  bool ok = stage->Open(f.stage, &err);
  for (size_t i = 0; ok && i < tree.size(); ++i) {
    const platform::TreeEntry& e = tree[i];
    if (e.kind == platform::TreeEntry::kOther || IsPackage(e, *s)) continue;
    bool linked = false;
    ok = stage->CloneFrom(*installed, e, s->links, &linked, &err);
    s->entries[e.rel] = e;
  }
  if (!ok) {
    stage->Close();
    Remove(f.stage, o);
    *why = "cannot build the stage: " + err;
    return Stage::kCannot;
  }

  unzip::ExtractStats stats;
  bool whole = unzip::ExtractAll(package, f.stage, &err, &stats, [&](const unzip::ZipEntry& e) {
    if (!(e.attr & unzip::kAttrDirectory)) s->brought.insert(Normal(e.name));
  });
  if (!whole) {
    stage->Close();
    Remove(f.stage, o);
    *why = err;
    return stats.opened ? Stage::kNotWhole : Stage::kUnreadable;
  }
  if (!Carry(*installed, stage, *s, &err) || !platform::SyncFileSystem(f.stage, &err)) {
    stage->Close();
    Remove(f.stage, o);
    *why = "cannot complete the stage: " + err;
    return Stage::kCannot;
  }
  return Stage::kBuilt;
}

// Today's install: every entry unpacked over the folder, one at a time.
// The package unpacked entry by entry over `dir`, with the reason logged first. *changed: some
// entry was written.
Result UnpackInPlace(const std::string& package, const std::string& dir, const Options& o,
                     const std::string& why, std::string* detail, bool* changed) {
  o.log("update installed entry by entry: " + why);
  unzip::ExtractStats stats;
  bool ok = unzip::ExtractAll(package, dir, detail, &stats);
  *changed = stats.entries > 0;
  if (!stats.opened) return Result::kUnreadable;
  return ok ? Result::kInPlace : Result::kInPlacePartly;
}

Result InstallInPlace(const AppFolders& f, const std::string& package, const Options& o,
                      const std::string& why, std::string* detail) {
  bool changed = false;
  Result r = UnpackInPlace(package, f.app, o, why, detail, &changed);
  // The folder changed in place: a kept previous version is no way back to it any more.
  InstallRecord rec = ReadInstallRecord(f);
  if (rec.phase != InstallRecord::kNone && changed) {
    if (Exists(f.previous)) Remove(f.previous, o);
    Write(f, Forgotten(rec), o);
  }
  if (r == Result::kInPlace) AfterInstall(f, package, o);
  return r;
}

}  // namespace

const char* ResultText(Result r) {
  switch (r) {
    case Result::kSwitched:
      return "update installed: switched in as one step";
    case Result::kInPlace:
      return "update installed entry by entry, every entry in place";
    case Result::kInPlacePartly:
      return "update installed in part: some files kept their old version";
    case Result::kUnreadable:
      return "update package unreadable, nothing installed";
    case Result::kNotWhole:
      return "update package could not be unpacked whole, nothing installed";
    case Result::kRejected:
      return "update package was rolled back before, not installed again";
    case Result::kAlreadyInstalled:
      return "update package is installed already";
    case Result::kBusy:
      return "another install or update watch of the folder is running, the update waits";
  }
  return "unknown install result";
}

bool Installed(Result r) {
  return r == Result::kSwitched || r == Result::kInPlace || r == Result::kAlreadyInstalled;
}

void AfterInstall(const AppFolders& f, const std::string& where, const Options& o) {
  const std::string base = f.app + "/" + kDeltaBase;
  std::error_code ec;
  std::filesystem::create_directory(f.app + "/temp", ec);
  int error = 0;
  if (where != base && platform::RenamePath(where, base, &error)) {
    o.log("the installed package is kept as the base of the next delta update: " + base);
    return;
  }
  // Another file system, or no temp/ to put it in: the next update downloads whole.
  o.log("the installed package is not kept as a delta base: " + std::string(strerror(error)));
  std::string err;
  platform::RemoveTree(where, &err);
}

bool AwaitsWatch(const AppFolders& f) {
  InstallRecord rec = ReadInstallRecord(f);
  return rec.phase == InstallRecord::kUnconfirmed && InodeOf(f.app) == rec.new_ino &&
         InodeOf(f.previous) == rec.old_ino;
}

bool Settle(const AppFolders& f, const Options& o) {
  InstallRecord rec = ReadInstallRecord(f);
  uint64_t app = InodeOf(f.app);
  const std::string probe = f.stage + ".probe";
  if (Exists(probe)) Remove(probe, o);
  auto clear_leftovers = [&] {
    for (const std::string* p : {&f.stage, &f.previous}) {
      if (!Exists(*p)) continue;
      o.log("removing what an earlier install left: " + *p);
      Remove(*p, o);
    }
  };
  switch (rec.phase) {
    case InstallRecord::kNone:
    case InstallRecord::kConfirmed:
    case InstallRecord::kRolledBack:
      clear_leftovers();
      return false;
    case InstallRecord::kSwitching:
      if (app == rec.new_ino) {
        // Stopped after the exchange: the old version sits where the stage was.
        if (InodeOf(f.stage) == rec.old_ino) {
          Remove(f.previous, o);
          int error = 0;
          platform::RenamePath(f.stage, f.previous, &error);
          SyncParent(f);
        }
        o.log("finishing an update that a stopped install switched in");
        rec.phase = InstallRecord::kUnconfirmed;
        rec.rejected.clear();
        Write(f, rec, o);
        return InodeOf(f.previous) == rec.old_ino;
      }
      o.log("removing the stage of a stopped install; its package is installed again");
      Remove(f.stage, o);
      Write(f, Forgotten(rec), o);
      return false;
    case InstallRecord::kUnconfirmed:
      if (app == rec.old_ino) {
        o.log("update rolled back: finishing a rollback that was stopped");
        rec.phase = InstallRecord::kRolledBack;
        rec.rejected = rec.package;
        Write(f, rec, o);
        clear_leftovers();
        return false;
      }
      if (app == rec.new_ino) {
        if (Exists(f.stage)) Remove(f.stage, o);
        if (InodeOf(f.previous) == rec.old_ino) return true;
        // No way back left: the version stays.
        rec.phase = InstallRecord::kConfirmed;
        Write(f, rec, o);
        return false;
      }
      // The folder was replaced by other means: the record describes nothing that is there.
      clear_leftovers();
      Write(f, Forgotten(rec), o);
      return false;
  }
  return false;
}

Result InstallPackage(const AppFolders& f, const std::string& package, const Options& o_in,
                      std::string* detail) {
  Options o = o_in;
  if (!o.exchange) o.exchange = platform::ExchangePaths;
  std::string id = PackageId(package);
  InstallRecord rec = ReadInstallRecord(f);
  uint64_t app_ino = InodeOf(f.app);
  if (!id.empty() && id == rec.rejected) return Result::kRejected;
  if (!id.empty() && id == rec.package && app_ino == rec.new_ino &&
      (rec.phase == InstallRecord::kUnconfirmed || rec.phase == InstallRecord::kConfirmed)) {
    return Result::kAlreadyInstalled;
  }

  Snapshot snap;
  platform::GetPathId(package, &snap.package);
  platform::ConfinedTree installed, stage;
  std::string why;
  switch (BuildStage(f, package, o, &installed, &stage, &snap, &why)) {
    case Stage::kCannot:
      return InstallInPlace(f, package, o, why, detail);
    case Stage::kUnreadable:
      *detail = why;
      return Result::kUnreadable;
    case Stage::kNotWhole:
      *detail = why;
      return Result::kNotWhole;
    case Stage::kBuilt:
      break;
  }

  // From here on a stopped install is finished or undone by Settle, told by this record.
  InstallRecord switching = rec;
  switching.phase = InstallRecord::kSwitching;
  switching.package = id;
  switching.new_ino = InodeOf(f.stage);
  switching.old_ino = app_ino;
  std::string err;
  int error = 0;
  if (id.empty() || !WriteInstallRecord(f, switching, &err) ||
      !o.exchange(f.app, f.stage, &error)) {
    if (err.empty()) err = id.empty() ? "the package cannot be read" : strerror(error);
    stage.Close();
    Remove(f.stage, o);
    Write(f, rec, o);
    return InstallInPlace(f, package, o, "cannot switch the stage in: " + err, detail);
  }
  SyncParent(f);
  // `installed` still names the old tree and `stage` the new one, wherever they are now: what the
  // old programs wrote up to the exchange still reaches the new version.
  if (!Carry(installed, &stage, snap, &err)) o.log("carrying settings over: " + err);
  installed.Close();
  stage.Close();
  if (Exists(f.previous)) Remove(f.previous, o);
  platform::RenamePath(f.stage, f.previous, &error);
  SyncParent(f);
  InstallRecord unconfirmed = switching;
  unconfirmed.phase = InstallRecord::kUnconfirmed;
  unconfirmed.rejected.clear();
  Write(f, unconfirmed, o);

  // The package was not part of the stage: one inside the folder now lies in the old tree.
  std::string where = package;
  std::string canonical;
  size_t slash = package.rfind('/');
  if (slash != std::string::npos &&
      platform::CanonicalFolder(package.substr(0, slash + 1), &canonical, nullptr)) {
    where = canonical + package.substr(slash);
  }
  if (where.rfind(f.app + "/", 0) == 0) where = f.previous + where.substr(f.app.size());
  AfterInstall(f, where, o);
  return Result::kSwitched;
}

Result InstallWithoutFolder(const std::string& app_dir, const std::string& package,
                            const Options& o, const std::string& why, std::string* detail) {
  bool changed = false;
  return UnpackInPlace(package, app_dir, o, "no folder to stage beside (" + why + ")", detail,
                       &changed);
}

Result InstallUnderLock(const std::string& app_dir, const std::string& package, const Options& o,
                        std::string* detail) {
  AppFolders f;
  std::string why;
  if (!ResolveAppFolders(app_dir, &f, &why))
    return InstallWithoutFolder(app_dir, package, o, why, detail);
  platform::NamedMutex lock(f.lock_name);
  if (lock.Wait(kLockWaitMs) == platform::MutexWait::kTimeout) return Result::kBusy;
  Settle(f, o);
  Result r = InstallPackage(f, package, o, detail);
  lock.Release();
  return r;
}

}  // namespace install
