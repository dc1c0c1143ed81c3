// The generated vppres/ folder: VppConfig.xml lists exactly the filters and stickers that were
// built, every beautify parameter, one choice of each; every filter model and sticker package is
// a well-formed archive of its kind; the generators' layouts are right (an identity look comes out
// as the identity in both lookup forms).
#include <cairo.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <tinyxml2.h>
#include <unzip.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "effects/beautify/beautify_settings.h"
#include "effects/filter/filter_model.h"
#include "effects/filter/lut_pass.h"
#include "effects/st_mobile.h"
#include "effects/testing/gl_context.h"

namespace fs = std::filesystem;

namespace {

// Root of the generated resource folder, taken from the VPPRES_DIR build macro; every test below
// resolves the config, filters, stickers, backgrounds and models against it.
const fs::path kVppres = fs::path(VPPRES_DIR);

// Every entry of a zip archive, by name. Empty when the archive cannot be read.
std::map<std::string, std::string> ReadZip(const fs::path& path) {
  std::map<std::string, std::string> entries;
  unzFile zf = unzOpen64(path.c_str());
  if (!zf) return entries;
  // Walks the archive's entries in order until unzGoToNextFile reports no more entries or an
  // error, so a damaged archive yields only the entries read before the damage.
  for (int rc = unzGoToFirstFile(zf); rc == UNZ_OK; rc = unzGoToNextFile(zf)) {
    char name[512];
    unz_file_info64 info;
    // If an entry's header or data stream cannot be opened, the walk stops rather than skipping
    // it, so that entry and all later ones are absent and their lookups come back empty.
    if (unzGetCurrentFileInfo64(zf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zf) != UNZ_OK)
      break;
    // The buffer is sized to the declared uncompressed size so that a single read must fill it
    // exactly.
    std::string data(info.uncompressed_size, '\0');
    // Empty entries skip the read, and got = 0 then matches their size 0.
    int got = data.empty() ? 0 : unzReadCurrentFile(zf, data.data(), data.size());
    unzCloseCurrentFile(zf);
    // A short read, or a negative error code, ends the walk without storing the partly read entry.
    if (got != static_cast<int>(data.size())) break;
    // If two entries share a name, the later one replaces the earlier.
    entries[name] = std::move(data);
  }
  unzClose(zf);
  return entries;
}

// On a parse failure, including empty text from a missing entry, this returns a null value, so
// later m["format"].asString() gives "" and asInt() gives 0; a broken manifest then fails
// expectations instead of crashing.
Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errs;
  std::istringstream in(text);
  if (!Json::parseFromStream(b, in, &v, &errs)) return Json::Value();
  return v;
}

// A decoded PNG as cairo ARGB32 (premultiplied) pixels.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  // Pixels are row-major and tightly packed, with no bounds check; callers must stay inside width
  // x height.
  uint32_t at(int x, int y) const { return px[y * width + x]; }
};

Image DecodePng(const std::string& bytes) {
  // A cursor over the PNG bytes, handed to cairo's stream callback as its closure.
  struct Reader {
    const std::string* s;
    size_t pos;
  } r{&bytes, 0};
  auto read = [](void* closure, unsigned char* data, unsigned int len) {
    auto* rd = static_cast<Reader*>(closure);
    // A request past the end reports a read error, so a truncated PNG makes the surface fail and
    // DecodePng returns a 0x0 image.
    if (rd->pos + len > rd->s->size()) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(rd->s->data() + rd->pos, len, data);
    rd->pos += len;
    return CAIRO_STATUS_SUCCESS;
  };
  Image img;
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read, &r);
  // On failure cairo still returns an error surface, so the destroy below runs on both paths and
  // img stays 0x0 with no pixels.
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    img.width = cairo_image_surface_get_width(s);
    img.height = cairo_image_surface_get_height(s);
    // Rows may be padded to the stride, so each row is copied from its stride offset and only
    // width pixels are kept.
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < img.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      img.px.insert(img.px.end(), row, row + img.width);
    }
  }
  cairo_surface_destroy(s);
  return img;
}

// The colour a lookup PNG gives for grid point (r, g, b), each 0..63.
uint32_t LookupAt(const Image& lut, int r, int g, int b) {
  // The 512x512 lookup holds 64 tiles of 64x64, eight across; blue picks the tile (column b%8, row
  // b/8), red runs across it and green down. Example: r=10, g=20, b=19 reads x=3*64+10=202,
  // y=2*64+20=148. Alpha is masked off, leaving 0xRRGGBB.
  return lut.at((b % 8) * 64 + r, (b / 8) * 64 + g) & 0xFFFFFF;
}

// A .cube text: its size and the entries (red fastest). Size 0 when malformed.
struct Cube {
  // Stays 0 when the text has no LUT_3D_SIZE line or is malformed, which callers use as the
  // failure signal.
  int size = 0;
  std::vector<float> values;  // 3 per entry
};

Cube ParseCube(const std::string& text) {
  Cube c;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Header lines are skipped, DOMAIN_ ones included, so any declared domain is ignored and the
    // values are only range-checked by callers.
    if (line.empty() || line[0] == '#' || line.rfind("TITLE", 0) == 0 ||
        line.rfind("DOMAIN_", 0) == 0)
      continue;
    std::istringstream ls(line);
    // A size line is accepted anywhere in the text, and the last one wins.
    if (line.rfind("LUT_3D_SIZE", 0) == 0) {
      std::string key;
      ls >> key >> c.size;
      continue;
    }
    float r, g, b;
    // Any other line that does not start with three numbers rejects the whole cube; extra tokens
    // after the third are ignored.
    if (!(ls >> r >> g >> b)) return Cube{};
    c.values.insert(c.values.end(), {r, g, b});
  }
  // The data must hold exactly size^3 triples, e.g. size 2 needs 24 floats; a size below 2 is
  // rejected.
  if (c.size < 2 || c.values.size() != 3u * c.size * c.size * c.size) return Cube{};
  return c;
}

// The parts of VppConfig.xml the tests check. Missing attributes become "" and a missing beautify
// value becomes -1, so they fail comparisons instead of crashing.
struct Config {
  std::map<std::string, int> beautify;
  std::vector<std::pair<std::string, std::string>> filters;  // name, file
  std::vector<std::pair<int, std::string>> stickers;         // id, file
  // Keyed by file, so a file listed twice keeps only its last name.
  std::map<std::string, std::string> sticker_names;          // file -> name
  // These count items that carry a Selected attribute at all, whatever its value.
  int filters_selected = 0, stickers_selected = 0;
  std::string save_frame;
};

Config ReadConfig() {
  Config c;
  tinyxml2::XMLDocument doc;
  // EXPECT rather than ASSERT, because ASSERT cannot return a value; a missing file records a
  // failure and leaves the root null, so an empty Config is returned.
  EXPECT_EQ(doc.LoadFile((kVppres / "VppConfig.xml").c_str()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root) return c;
  // Returns the Item children of the named list under the root. A missing list is flagged as a
  // failure and yields no items.
  auto items = [&](const char* list) {
    std::vector<const tinyxml2::XMLElement*> v;
    const tinyxml2::XMLElement* e = root->FirstChildElement(list);
    EXPECT_NE(e, nullptr) << list;
    for (auto* i = e ? e->FirstChildElement("Item") : nullptr; i; i = i->NextSiblingElement("Item"))
      v.push_back(i);
    return v;
  };
  // A repeated name overwrites the earlier value, and non-numeric text parses as 0 through atoi.
  for (auto* i : items("st_beautify"))
    c.beautify[i->Attribute("Name") ? i->Attribute("Name") : ""] =
        i->GetText() ? atoi(i->GetText()) : -1;
  for (auto* i : items("st_filter")) {
    c.filters.emplace_back(i->Attribute("Name") ? i->Attribute("Name") : "",
                           i->Attribute("File") ? i->Attribute("File") : "");
    c.filters_selected += i->Attribute("Selected") != nullptr;
  }
  for (auto* i : items("st_sticker")) {
    std::string file = i->Attribute("File") ? i->Attribute("File") : "";
    // A missing ID becomes -1, which the id >= 0 check in the config test rejects.
    c.stickers.emplace_back(i->IntAttribute("ID", -1), file);
    c.sticker_names[file] = i->Attribute("Name") ? i->Attribute("Name") : "";
    c.stickers_selected += i->Attribute("Selected") != nullptr;
  }
  // save_frame stays "" when the element or its text is absent.
  if (auto* s = root->FirstChildElement("SaveFrame"); s && s->GetText())
    c.save_frame = s->GetText();
  return c;
}

// Collects bare names of every directory entry, subfolders included, so a stray file breaks the
// set comparison with the config; directory_iterator throws if dir is missing.
std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(Vppres, ConfigListsEveryBuiltFileEveryBeautifyParameterAndOneChoiceEach) {
  Config c = ReadConfig();
  // Every setting of the beautify table at its default, and nothing else.
  std::map<std::string, int> params;
  for (const effects::BeautifySetting& setting : effects::kBeautifySettings) {
    params[std::string(setting.name)] = setting.default_percent;
  }
  EXPECT_EQ(c.beautify, params);

  std::set<std::string> filter_files, filter_names;
  for (auto& [name, file] : c.filters) {
    filter_names.insert(name);
    filter_files.insert(file);
  }
  // A set smaller than the list means two items share a display name.
  EXPECT_EQ(filter_names.size(), c.filters.size()) << "display names must be unique";
  // Set equality checks both ways: every listed file exists, and every file in filters/ is listed.
  EXPECT_EQ(filter_files, FilesIn(kVppres / "filters"));
  EXPECT_GE(c.filters.size(), 6u);
  // Exactly one filter item may carry Selected; none or two both fail.
  EXPECT_EQ(c.filters_selected, 1);

  std::set<std::string> sticker_files;
  std::set<int> ids;
  for (auto& [id, file] : c.stickers) {
    ids.insert(id);
    sticker_files.insert(file);
    EXPECT_GE(id, 0);
  }
  // A set smaller than the list means two items share an ID.
  EXPECT_EQ(ids.size(), c.stickers.size()) << "sticker ids must be unique";
  EXPECT_EQ(sticker_files, FilesIn(kVppres / "stickers"));
  EXPECT_GE(c.stickers.size(), 3u);
  EXPECT_EQ(c.stickers_selected, 1);
  // Compared as text, so "0" is required literally and an absent element fails as "".
  EXPECT_EQ(c.save_frame, "0");
}

// The background pictures: every file listed once under <st_background> and the other way
// round, each a 1280x720 picture with the soft gradients of a real scene (thousands of colours),
// not a flat fill.
TEST(Vppres, BackgroundPicturesAreListedAndArePictures) {
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile((kVppres / "VppConfig.xml").c_str()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* list = doc.RootElement()->FirstChildElement("st_background");
  ASSERT_NE(list, nullptr);
  std::set<std::string> files, names;
  for (auto* i = list->FirstChildElement("Item"); i; i = i->NextSiblingElement("Item")) {
    files.insert(i->Attribute("File") ? i->Attribute("File") : "");
    names.insert(i->Attribute("Name") ? i->Attribute("Name") : "");
  }
  EXPECT_GE(files.size(), 3u);
  // The two sets must be the same size, so no two different files share a display name.
  EXPECT_EQ(names.size(), files.size()) << "display names must be unique";
  EXPECT_EQ(files, FilesIn(kVppres / "backgrounds"));
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    Image img = DecodePng(testsupport::ReadFile((kVppres / "backgrounds" / f).string()));
    ASSERT_EQ(img.width, 1280);
    ASSERT_EQ(img.height, 720);
    // Distinct premultiplied ARGB values; more than 2000 rules out flat fills and art with only a
    // few colours.
    std::set<uint32_t> colours(img.px.begin(), img.px.end());
    EXPECT_GT(colours.size(), 2000u);
  }
}

TEST(Vppres, FilterModelsAreWellFormedAndEachChangesTheColours) {
  Config c = ReadConfig();
  int cubes = 0;
  for (auto& [name, file] : c.filters) {
    SCOPED_TRACE(file);
    auto entries = ReadZip(kVppres / "filters" / file);
    // operator[] yields an empty string for a missing manifest, which ParseJson turns into null,
    // so each field check below fails.
    Json::Value m = ParseJson(entries["manifest.json"]);
    EXPECT_EQ(m["format"].asString(), "qoru-filter");
    EXPECT_EQ(m["version"].asInt(), 1);
    EXPECT_EQ(m["name"].asString(), name);
    // How far the look moves a few skin, sky and grey tones, in 0..255 levels.
    const int probes[][3] = {{224, 172, 140}, {150, 100, 80}, {90, 140, 210}, {128, 128, 128}};
    double moved = 0;
    // A manifest without "lut" is treated as a .cube model and counts toward the at-least-one-cube
    // check at the end.
    if (m.isMember("lut")) {
      Image lut = DecodePng(entries[m["lut"].asString()]);
      ASSERT_EQ(lut.width, 512);
      ASSERT_EQ(lut.height, 512);
      for (auto& p : probes) {
        // Levels map to grid indices by integer division, e.g. 224*63/255 = 55.
        uint32_t v = LookupAt(lut, p[0] * 63 / 255, p[1] * 63 / 255, p[2] * 63 / 255);
        // The distance is measured from the probe's own level, not the grid point's, so even an
        // identity table scores a little: grid 55 holds lround(55*255/63) = 223, one level off
        // 224.
        moved += std::abs(int((v >> 16) & 0xFF) - p[0]) + std::abs(int((v >> 8) & 0xFF) - p[1]) +
                 std::abs(int(v & 0xFF) - p[2]);
      }
    } else {
      ++cubes;
      // A missing cube entry parses as size 0 and stops at the next assertion.
      Cube cube = ParseCube(entries[m["cube"].asString()]);
      ASSERT_GT(cube.size, 1) << "malformed .cube";
      for (float v : cube.values) ASSERT_TRUE(v >= 0 && v <= 1) << v;
      int n = cube.size;
      for (auto& p : probes) {
        // Each probe is rounded to its nearest grid index, e.g. n=33: 224*32/255 = 28.1, which
        // rounds to 28.
        int r = std::lround(p[0] * (n - 1) / 255.0), g = std::lround(p[1] * (n - 1) / 255.0),
            b = std::lround(p[2] * (n - 1) / 255.0);
        // Red varies fastest, then green, then blue, so the entry index is (b*n+g)*n+r, times 3
        // floats.
        const float* e = &cube.values[3 * ((b * n + g) * n + r)];
        // Unlike the PNG branch, this compares with that grid point's identity value r*255/(n-1),
        // so an identity cube scores exactly 0.
        moved += std::abs(e[0] * 255 - r * 255.0 / (n - 1)) +
                 std::abs(e[1] * 255 - g * 255.0 / (n - 1)) +
                 std::abs(e[2] * 255 - b * 255.0 / (n - 1));
      }
    }
    // The summed three-channel distance, averaged over the four probes, must exceed 6 levels.
    EXPECT_GT(moved / std::size(probes), 6.0) << "the look barely changes anything";
  }
  EXPECT_GE(cubes, 1);
}

// The GPU reads a filter's look from a table of kDenseLutSize per side at the nearest entry; for
// the shipped looks that stays within three levels (of 255) of the trilinear lookup in the
// model's own table, on every colour of a 3-level grid.
TEST(Vppres, ShippedLooksFromTheDenseTableStayWithinThreeLevelsOfTrilinear) {
  Config c = ReadConfig();
  ASSERT_FALSE(c.filters.empty());
  for (auto& [name, file] : c.filters) {
    SCOPED_TRACE(file);
    effects::ColorLut lut;
    std::string err;
    ASSERT_EQ(effects::ReadFilterModel((kVppres / "filters" / file).string(), &lut, &err), ST_OK)
        << err;
    // n is the model's own table size and m the size of the dense table the GPU samples.
    const int n = lut.size, m = effects::kDenseLutSize;
    std::vector<uint8_t> dense = effects::DenseLutTable(lut, m);
    // Four bytes per dense entry.
    ASSERT_EQ(dense.size(), static_cast<size_t>(m) * m * m * 4);
    double worst = 0;
    // Steps of 3 from 0 reach 255 exactly (85*3), giving 86 values per axis and 86^3 colours per
    // filter.
    for (int b = 0; b < 256; b += 3) {
      for (int g = 0; g < 256; g += 3) {
        for (int r = 0; r < 256; r += 3) {
          const int in[3] = {r, g, b};
          int near[3], i0[3];
          double f[3];
          for (int k = 0; k < 3; ++k) {
            // The dense table is read at the nearest entry, e.g. for a table of 33 per side,
            // 128/255*32 = 16.06 rounds to 16.
            near[k] = static_cast<int>(std::lround(in[k] / 255.0 * (m - 1)));
            // The input is placed inside the model's domain and clamped to 0..1 before scaling to
            // the n-1 cells.
            double t = (in[k] / 255.0 - lut.domain_min[k]) / (lut.domain_max[k] - lut.domain_min[k]);
            double x = std::clamp(t, 0.0, 1.0) * (n - 1);
            // Capping at n-2 keeps i0+1 inside the table at the top edge, where f becomes 1; e.g.
            // n=33, x=32 gives i0=31 and f=1.
            i0[k] = std::min(static_cast<int>(x), n - 2);
            f[k] = x - i0[k];
          }
          const uint8_t* d = &dense[((static_cast<size_t>(near[2]) * m + near[1]) * m + near[0]) * 4];
          for (int ch = 0; ch < 3; ++ch) {
            double v = 0;
            for (int corner = 0; corner < 8; ++corner) {
              // Bits 0, 1 and 2 of corner choose the upper neighbour in red, green and blue.
              int x = i0[0] + (corner & 1), y = i0[1] + (corner >> 1 & 1), z = i0[2] + (corner >> 2);
              // Standard trilinear weights; over the eight corners they sum to 1.
              double w = (corner & 1 ? f[0] : 1 - f[0]) * (corner & 2 ? f[1] : 1 - f[1]) *
                         (corner & 4 ? f[2] : 1 - f[2]);
              // rgba holds four values per entry, red fastest, and is compared directly with the
              // dense bytes, so both use the same units.
              v += w * lut.rgba[((static_cast<size_t>(z) * n + y) * n + x) * 4 + ch];
            }
            // The expected colour mixes the look with the input by lut.intensity, so the dense
            // table must already carry that mix.
            v = v * lut.intensity + in[ch] * (1 - lut.intensity);
            worst = std::max(worst, std::abs(v - d[ch]));
          }
        }
      }
    }
    // The worst deviation is recorded per filter name in the test report, even when it passes.
    RecordProperty(name, std::to_string(worst));
    EXPECT_LE(worst, 3.0);
  }
}

TEST(Vppres, StickerPackagesAreWellFormedTransparentAndAnimated) {
  Config c = ReadConfig();
  for (auto& [id, file] : c.stickers) {
    SCOPED_TRACE(file);
    auto entries = ReadZip(kVppres / "stickers" / file);
    Json::Value m = ParseJson(entries["manifest.json"]);
    EXPECT_EQ(m["format"].asString(), "qoru-sticker");
    EXPECT_EQ(m["version"].asInt(), 1);
    // The package's name must equal the Name that the config gives its file.
    EXPECT_EQ(m["name"].asString(), c.sticker_names[file]);
    EXPECT_EQ(m["trigger"].asInt(), 1);
    ASSERT_TRUE(m["parts"].isArray() && m["parts"].size() >= 1);
    for (const Json::Value& part : m["parts"]) {
      const std::set<std::string> anchors = {"forehead", "eyes", "nose", "mouth", "face"};
      EXPECT_TRUE(anchors.count(part["anchor"].asString())) << part["anchor"];
      EXPECT_GT(part["scale"].asDouble(), 0.0);
      EXPECT_GT(part["fps"].asInt(), 0);
      const Json::Value& frames = part["frames"];
      // Each part needs 8 to 16 frames.
      ASSERT_TRUE(frames.size() >= 8 && frames.size() <= 16) << frames.size();
      std::vector<Image> images;
      for (const Json::Value& f : frames) {
        // Every frame named in the manifest must exist in the archive.
        ASSERT_TRUE(entries.count(f.asString())) << f;
        Image img = DecodePng(entries[f.asString()]);
        ASSERT_TRUE(img.width > 0 && img.width <= 1024 && img.height <= 1024) << f;
        // Every frame must share the first frame's width; the first frame is compared with itself.
        ASSERT_EQ(img.width, images.empty() ? img.width : images[0].width);
        // Transparent around the drawing, and something drawn.
        for (auto [x, y] : {std::pair{0, 0},
                            {img.width - 1, 0},
                            {0, img.height - 1},
                            {img.width - 1, img.height - 1}})
          EXPECT_EQ(img.at(x, y) >> 24, 0u) << f << " corner " << x << "," << y;
        // At least one pixel must be fully opaque, so the frame is not blank.
        EXPECT_TRUE(std::any_of(img.px.begin(), img.px.end(), [](uint32_t p) {
          return (p >> 24) == 0xFF;
        })) << f;
        images.push_back(std::move(img));
      }
      // Compares the first frame with the middle one, e.g. frame 0 with frame 4 of 8; frames of
      // different heights also count as different.
      EXPECT_NE(images[0].px, images[images.size() / 2].px) << "the frames do not move";
    }
  }
}

TEST(LutArt, IdentityLookComesOutAsTheIdentityInBothForms) {
  testsupport::TempTree tmp("qoru_lut_art");
  // LUT_ART is the generator's path, set at build time; it must exit with 0.
  ASSERT_EQ(std::system((std::string(LUT_ART) + " --identity " + tmp.str()).c_str()), 0);

  Image lut = DecodePng(testsupport::ReadFile(tmp.path() / "identity/lookup.png"));
  ASSERT_EQ(lut.width, 512);
  for (int b = 0; b < 64; ++b)
    for (int g = 0; g < 64; ++g)
      for (int r = 0; r < 64; ++r) {
        // Grid index to a 0..255 level, e.g. 63 gives 255 and 32 gives lround(129.5) = 130.
        auto level = [](int i) { return uint32_t(std::lround(i * 255.0 / 63)); };
        // Every one of the 64^3 points must match exactly, with no tolerance.
        ASSERT_EQ(LookupAt(lut, r, g, b), (level(r) << 16) | (level(g) << 8) | level(b))
            << r << "," << g << "," << b;
      }

  Cube cube = ParseCube(testsupport::ReadFile(tmp.path() / "identity_cube/identity_cube.cube"));
  ASSERT_GT(cube.size, 1);
  int n = cube.size;
  for (int i = 0; i < n * n * n; ++i) {
    // Entry i is red i%n, green (i/n)%n, blue i/n/n, red fastest; e.g. n=2, i=5 is (1,0,1).
    float want[3] = {float(i % n) / (n - 1), float(i / n % n) / (n - 1),
                     float(i / n / n) / (n - 1)};
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(cube.values[3 * i + k], want[k], 1e-5) << i;
  }
}

// The configuration is copied into vppres/ when missing or when its template changed, and never
// over the choices the pre-processor wrote back while the template stayed the same.
TEST(Vppres, ConfigurationIsCopiedOnlyWhenMissingOrTheTemplateChanged) {
  testsupport::TempTree tmp("qoru_copy_template");
  fs::path src = tmp.path() / "template.xml", dst = tmp.path() / "vppres/VppConfig.xml";
  // Runs the copy script in CMake's -P script mode. The stamp file lives in the temp tree, so it
  // persists across steps like a real build directory.
  auto build = [&] {
    std::string cmd = std::string(CMAKE_COMMAND) + " -DSRC=" + src.string() +
                      " -DDST=" + dst.string() + " -DSTAMP=" + (tmp.path() / "stamp").string() +
                      " -P " + QORU_SOURCE_DIR "/cmake/copy_template.cmake";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* want;
  } steps[] = {
      {"first build", [&] { testsupport::WriteFile(src, "v1"); }, "v1"},
      {"written back", [&] { testsupport::WriteFile(dst, "user"); }, "user"},
      {"rebuild", [] {}, "user"},
      {"template changed", [&] { testsupport::WriteFile(src, "v2"); }, "v2"},
      {"removed", [&] { fs::remove(dst); }, "v2"},
  };
  // Steps run in order on one shared tree, and each expectation depends on the state the earlier
  // steps left; "rebuild" keeps "user" only because the template is unchanged since "first build".
  for (auto& s : steps) {
    s.change();
    build();
    EXPECT_EQ(testsupport::ReadFile(dst), s.want) << s.what;
  }
}

// The library's own readers accept every shipped filter, sticker and the face model, and filters
// packed by scripts/make_filter.sh from a .cube and from a lookup PNG (the road docs/effects.md
// gives users).
TEST(Vppres, LibraryReadsEveryShippedFileAndPackedUserFilters) {
  // Handles are destroyed on the GL thread, as the pre-processor does.
  std::string why;
  // Skipped rather than failed when no GL window can be made.
  if (!effectstest::SharedGlWindow(&why)) GTEST_SKIP() << "no GL: " << why;
  Config c = ReadConfig();
  st_handle_t filter = nullptr;
  // One filter handle is reused for every shipped style and for both packed user models.
  ASSERT_EQ(st_mobile_gl_filter_create(&filter), ST_OK);
  for (auto& [name, file] : c.filters)
    EXPECT_EQ(st_mobile_gl_filter_set_style(filter, (kVppres / "filters" / file).c_str()), ST_OK)
        << file;

  testsupport::TempTree tmp("qoru_make_filter");
  // Without --identity, the generator writes its sample looks under looks/.
  ASSERT_EQ(std::system((std::string(LUT_ART) + " " + tmp.str() + "/looks").c_str()), 0);
  for (const char* look : {"film/film.cube", "warm/lookup.png"}) {
    fs::path model = tmp.path() / "mine.model";
    // Removed first, so a model left by the previous look cannot pass set_style if the script
    // writes nothing.
    fs::remove(model);
    std::string cmd = std::string(QORU_SOURCE_DIR "/scripts/make_filter.sh ") + tmp.str() +
                      "/looks/" + look + " 'My look' " + model.string() + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << look;
    EXPECT_EQ(st_mobile_gl_filter_set_style(filter, model.c_str()), ST_OK) << look;
  }
  // And refuses what the script refuses to pack: a damaged model must not pass either way.
  testsupport::WriteFile(tmp.path() / "bad.cube", "LUT_3D_SIZE 2\n0 0 0\n");
  // The script must exit nonzero and must leave no output file behind.
  EXPECT_NE(std::system((std::string(QORU_SOURCE_DIR "/scripts/make_filter.sh ") + tmp.str() +
                         "/bad.cube Bad " + tmp.str() + "/bad.model 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_FALSE(fs::exists(tmp.path() / "bad.model"));
  st_mobile_gl_filter_destroy(filter);

  st_handle_t sticker = nullptr;
  ASSERT_EQ(st_mobile_sticker_create(&sticker), ST_OK);
  for (auto& [id, file] : c.stickers) {
    EXPECT_EQ(
        st_mobile_sticker_change_package(sticker, (kVppres / "stickers" / file).c_str(), nullptr),
        ST_OK)
        << file;
    // After each package change the trigger is read back and must be the face-detect action.
    uint64_t trigger = 0;
    EXPECT_EQ(st_mobile_sticker_get_trigger_action(sticker, &trigger), ST_OK);
    EXPECT_EQ(trigger, ST_MOBILE_FACE_DETECT) << file;
  }
  st_mobile_sticker_destroy(sticker);

  st_handle_t detector = nullptr;
  EXPECT_EQ(
      st_mobile_human_action_create((kVppres / "models/M_SenseME_Face_Video_5.3.3.model").c_str(),
                                    0x000201E0, &detector),
      ST_OK);
  // The detector is destroyed only if creation produced one.
  if (detector) st_mobile_human_action_destroy(detector);
}

// effects-still: bad input gets a clear message and a failure code; a real run through the library
// finds the astronaut's face and writes the picture.
TEST(EffectsStill, RefusesBadInputAndProcessesThePicture) {
  std::string why;
  if (!effectstest::SharedGlWindow(&why)) GTEST_SKIP() << "no GL: " << why;
  testsupport::TempTree tmp("qoru_effects_still");
  std::string astronaut = std::string(QORU_ASSET_CACHE) + "/astronaut.png";
  // Text under a .png name, so reading it as a picture fails.
  testsupport::WriteFile(tmp.path() / "not.png", "plain text");
  std::string out = tmp.str() + "/out.png";
  struct Case {
    std::string args;
    int code;
    const char* message;
  } cases[] = {
      {"", 2, "want IN.png and OUT.png"},
      {astronaut + " " + out + " --beautify st_glow=10", 2, "unknown beautify parameter"},
      {astronaut + " " + out + " --beautify smooth_strength=150", 2, "0 to 100"},
      {astronaut + " " + out + " --frames 0", 2, "--frames"},
      {astronaut + " " + out + " --crop 1,2,3", 2, "--crop"},
      {tmp.str() + "/missing.png " + out, 1, "cannot read"},
      {tmp.str() + "/not.png " + out, 1, "not.png"},
      {astronaut + " " + out + " --filter " + tmp.str() + "/not.png", 1, "loading"},
      {astronaut + " " + out + " --crop 500,500,100,100", 1, "outside"},
      {astronaut + " " + out + " --background blur=101", 2, "blur=N wants N from 0 to 100"},
      {astronaut + " " + out + " --background sepia", 2, "--background wants blur=N or image"},
      {astronaut + " " + out + " --background image=" + tmp.str() + "/not.png", 1, "loading"},
  };
  for (const Case& c : cases) {
    std::string cmd = std::string(EFFECTS_STILL) + " " + c.args + " 2>&1";
    // Stderr is merged and the exit status appended as " rc=N", so both the code and the message
    // are searched in one string.
    std::string text = testsupport::ShellOutput(cmd + "; echo \" rc=$?\"");
    EXPECT_NE(text.find(" rc=" + std::to_string(c.code)), std::string::npos) << c.args << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.args << text;
  }
  // The failure cases above run even without the cached picture; only the real runs below need it.
  if (!fs::exists(astronaut)) GTEST_SKIP() << "no " << astronaut;
  // With --tile 2 the output is twice the width of the untiled run below (1024 against 512), and
  // two faces are expected.
  std::string text = testsupport::ShellOutput(std::string(EFFECTS_STILL) + " " + astronaut + " " +
                                              out + " --tile 2 --beautify smooth_strength=50");
  EXPECT_NE(text.find("faces: 2"), std::string::npos) << text;
  Image img = DecodePng(testsupport::ReadFile(out));
  EXPECT_EQ(img.width, 1024);
  EXPECT_EQ(img.height, 512);

  // The background effect before a filter, and its mask: white on her face, black on the flag.
  std::string mask = tmp.str() + "/mask.png";
  text = testsupport::ShellOutput(std::string(EFFECTS_STILL) + " " + astronaut + " " + out +
                                  " --background blur=90 --frames 3 --mask-out " + mask +
                                  " --filter " + (kVppres / "filters/warm.model").string() +
                                  " 2>&1; echo rc=$?");
  // This run must succeed before its mask and output are checked.
  EXPECT_NE(text.find("rc=0"), std::string::npos) << text;
  Image m = DecodePng(testsupport::ReadFile(mask));
  ASSERT_EQ(m.width, 512) << text;
  // The low byte of the mask pixel is read: above 200 at the face point, below 50 at the flag
  // point.
  EXPECT_GT(m.at(225, 120) & 0xFF, 200u);
  EXPECT_LT(m.at(30, 130) & 0xFF, 50u);
  // Without --tile the output keeps the single width of 512.
  EXPECT_EQ(DecodePng(testsupport::ReadFile(out)).width, 512);
}

}  // namespace
