#!/usr/bin/env python3
"""Writes a benchmark update package: about TOTAL_MIB of data in about ENTRIES files and folders,
half of each file compressible text and half random bytes, deflated like a real package."""
import os
import random
import sys
import zipfile

path, total_mib, entries = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
folders = max(1, entries // 50)
files = entries - folders
total = total_mib * 1024 * 1024
# Sizes vary over two orders of magnitude, scaled to the total.
weights = [rng.uniform(0.05, 5.0) for _ in range(files)]
scale = total / sum(weights)
words = b"lesson camera whiteboard student teacher classroom update client video audio "
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for f in range(folders):
        z.writestr(zipfile.ZipInfo(f"pkg/d{f:03d}/"), b"")
    for i, w in enumerate(weights):
        size = int(w * scale)
        half = size // 2
        text = (words * (half // len(words) + 1))[:half]
        data = text + rng.randbytes(size - half)
        info = zipfile.ZipInfo(f"pkg/d{i % folders:03d}/f{i:05d}.bin", (2024, 3, 7, 9, 5, 0))
        info.external_attr = 0o644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
