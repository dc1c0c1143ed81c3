#!/usr/bin/env python3
"""Writes two versions of a benchmark update package for delta downloads.

    make_delta_packages.py OLD.zip NEW.zip [TOTAL_MIB FILES CHANGED_PERCENT ADDED MIN_KIB MAX_KIB]

OLD holds FILES files of random bytes, MIN_KIB to MAX_KIB each (default 200 MiB in files of
20-60 KiB: incompressible, as the compressed media and binaries of a real client are; the count
follows from the total when FILES is 0), deflated into a zip in name order. NEW is OLD with
CHANGED_PERCENT of the files given new content (and a new size in the same bounds) and ADDED new
files between the others. Unchanged entries keep their bytes, so the two zips share them at
shifted offsets; the central directory at the end changes. Prints the bytes of the changed and
added entries (local header and data) as "changed-bytes N"."""
import random
import sys
import zipfile

args = sys.argv[1:]
if len(args) < 2:
    sys.exit(__doc__)
old_path, new_path = args[0], args[1]
total_mib, files, percent, added, min_kib, max_kib = (
    [int(a) for a in args[2:8]] + [200, 0, 2, 10, 20, 60][len(args) - 2:])
rng = random.Random(28)
lo, hi = min_kib * 1024, max_kib * 1024
if files == 0:
    files = total_mib * 1024 * 1024 // ((lo + hi) // 2)
when = (2026, 3, 7, 9, 5, 0)


def content():
    return rng.randbytes(rng.randint(lo, hi))


old = {f"client/d{i % 40:02d}/f{i:05d}.bin": content() for i in range(files)}
new = dict(old)
for name in rng.sample(sorted(old), files * percent // 100):
    new[name] = content()
for k in range(added):
    # Between existing names: a new file in an existing folder.
    new[f"client/d{rng.randrange(40):02d}/f{rng.randrange(files):05d}n{k}.bin"] = content()


def write(path, entries):
    sizes = {}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, when)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            start = z.fp.tell()
            z.writestr(info, entries[name])
            sizes[name] = z.fp.tell() - start
    return sizes


write(old_path, old)
sizes = write(new_path, new)
print("changed-bytes", sum(sizes[n] for n in new if old.get(n) != new[n]))
