// Reader of sticker packages and the placement of their parts on a face. A package is a zip with
// manifest.json and PNG frames:
//   {"format":"qoru-sticker","version":1,"name":"Crown","trigger":1,"parts":[{"name":"crown",
//    "anchor":"forehead","scale":1.1,"offset":[0.0,-0.35],"frames":["crown/000.png"],"fps":12}]}
#ifndef QORU_EFFECTS_STICKER_PACKAGE_H_
#define QORU_EFFECTS_STICKER_PACKAGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "effects/io/png_image.h"
#include "effects/io/zip_package.h"
#include "effects/st_mobile.h"

namespace effects {

constexpr int kStickerMaxParts = 16;
constexpr int kStickerMaxFrames = 256;  // frame references of all parts together
constexpr int kStickerMaxFrameSide = 1024;
// Decoded pixels of all distinct frames together (128 MiB of RGBA): 256 frames of 1024x1024
// would otherwise ask for a gigabyte.
constexpr int64_t kStickerMaxTotalPixels = int64_t{32} << 20;

enum class StickerAnchor { kForehead, kEyes, kNose, kMouth, kFace };

struct StickerPart {
  std::string name;
  StickerAnchor anchor = StickerAnchor::kFace;
  float scale = 1;           // part width / face width
  float offset[2] = {0, 0};  // in face widths from the anchor: x right, y down (face axes)
  float fps = 12;
  std::vector<int> frames;  // indices into StickerPackage::images
};

struct StickerPackage {
  std::string name;
  uint64_t trigger = ST_MOBILE_FACE_DETECT;
  std::vector<StickerPart> parts;
  std::vector<RgbaImage> images;  // premultiplied RGBA, each distinct frame once
};

// ST_OK, ST_E_FILE_NOT_FOUND, or ST_E_INVALID_FILE with the reason in *err for a wrong manifest
// (format, kinds of values, unknown anchor, no parts), a missing or undecodable frame, or a
// limit exceeded.
st_result_t ReadStickerPackage(const std::string& path, StickerPackage* out, std::string* err);
st_result_t ParseStickerPackage(const ZipPackage& zip, StickerPackage* out, std::string* err);

// The image a part shows `elapsed_ms` after its package went live: frames in a loop at the
// part's fps.
int FrameAt(const StickerPart& part, int64_t elapsed_ms);

// Where a part of `image_width` x `image_height` goes on `face` (picture pixels, y down): the
// centre and the two axes of the quad: the quad's corner (u, v) in 0..1 lies at
// center + (u - 0.5) * axis_x + (v - 0.5) * axis_y. False when the face's numbers are not finite
// or its width is not between 1 and 16384 pixels.
struct PartQuad {
  float center[2];
  float axis_x[2];
  float axis_y[2];
};
bool PlacePart(const st_mobile_face_t& face, const StickerPart& part, int image_width,
               int image_height, PartQuad* out);

}  // namespace effects

#endif  // QORU_EFFECTS_STICKER_PACKAGE_H_
