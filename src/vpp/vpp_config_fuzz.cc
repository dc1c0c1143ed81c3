// libFuzzer target: VppConfig.xml as found on disk, through the reader and every writer.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vpp/vpp_config.h"

namespace {

// Makes one private folder per process on first call, with the vppres subfolder that the config
// path needs; every later input reuses it.
const std::string& AppDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/vpp_config_fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    std::string d = tmpl;
    mkdir((d + "/vppres").c_str(), 0700);
    // The folder goes with the process.
    static const std::string top = d;
    // atexit takes only a lambda without captures, so the folder name is kept in a static the
    // lambda can reach.
    atexit([] { std::filesystem::remove_all(top); });
    return d + "/";
  }();
  return dir;
}

}  // namespace

// Each input becomes the file on disk, then goes through the readers and four writers; each writer
// reloads what the previous one saved.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = AppDir() + "vppres/VppConfig.xml";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  qoru::VppConfig config(AppDir());
  std::vector<qoru::BeautifyParamRecord> beautify;
  std::vector<qoru::FilterRecord> filters;
  std::vector<qoru::StickerRecord> stickers;
  bool save_frame = false;
  int save_count = 0;
  config.ReadBeautifyParams(&beautify);
  config.ReadFilters(&filters);
  config.ReadStickers(&stickers);
  config.ReadSaveFrame(&save_frame, &save_count);
  config.WriteBeautifyValues(beautify);
  if (!filters.empty()) config.WriteFilterSelection(filters[0].name);
  // With no sticker read, id 0 is written, which is the id an Item without ID reads as.
  config.WriteStickerSelection(stickers.empty() ? 0 : stickers.back().id);
  config.WriteEnabled("st_sticker", save_frame);
  // What the writers saved must read back.
  qoru::VppConfig again(AppDir());
  again.ReadStickers(&stickers);
  return 0;
}
