// ExtractZipToDir: the install's unpacking of the update package over the client's folder.
#ifndef QORU_UPDATER_EXTRACT_ZIP_H_
#define QORU_UPDATER_EXTRACT_ZIP_H_

#include <string>

// Unpacks every entry of the archive at `zip_path`, with its relative path, into `dir`, over the
// files there. Entry names are made safe (nothing lands outside `dir`; "\" and "/" both separate;
// no entry becomes a symbolic link) and each file is replaced whole. `flags` is kept for the
// callers of the original interface and must be 0. Returns 0 when every entry was unpacked, 1
// when the archive cannot be opened or an entry failed (the others are still unpacked).
int ExtractZipToDir(const std::string& zip_path, const std::string& dir, int flags);

#endif  // QORU_UPDATER_EXTRACT_ZIP_H_
