/*
 * Maps unzip::ExtractAll's result to 0, or to 1 after logging the error text it filled in.
 */
#include "updater/extract_zip.h"

#include <easylogging++.h>

#include "common/unzip_layer.h"

int ExtractZipToDir(const std::string& zip_path, const std::string& dir, int flags) {
  std::string err;
  if (unzip::ExtractAll(zip_path, dir, &err)) return 0;
  LOG(INFO) << "unzip failed: " << err;
  return 1;
}
