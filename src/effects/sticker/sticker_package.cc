/*
 * Turns a sticker zip into a checked StickerPackage, and at draw time picks each part's image and
 * places it on a face. ReadStickerPackage opens the zip under size limits and hands it to
 * ParseStickerPackage, which checks the manifest and reads each part through ReadPart. ReadPart
 * checks the part's fields and decodes each distinct frame name once. It keeps running counters of
 * frame references and pixels that span all parts, so the limits apply to the package as a whole.
 * FrameAt and PlacePart run for every drawn frame: FrameAt chooses the image a part shows, and
 * PlacePart computes where its quad lies.
 */
#include "effects/sticker/sticker_package.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace effects {
namespace {

// Sets the reason and returns false, so a failing check can be written as a single `return
// Invalid(...)`.
bool Invalid(const std::string& why, std::string* err) {
  *err = why;
  return false;
}

// Bounds are inclusive, and NaN and infinities are rejected; callers pass 1e-4 as the lower bound
// to mean "above 0". On failure *out is left untouched.
bool FiniteNumber(const Json::Value& v, float lo, float hi, float* out) {
  if (!v.isNumeric()) return false;
  double d = v.asDouble();
  if (!std::isfinite(d) || d < lo || d > hi) return false;
  *out = static_cast<float>(d);
  return true;
}

bool ReadAnchor(const Json::Value& v, StickerAnchor* out) {
  static const std::map<std::string, StickerAnchor> kAnchors = {
      {"forehead", StickerAnchor::kForehead}, {"eyes", StickerAnchor::kEyes},
      {"nose", StickerAnchor::kNose},         {"mouth", StickerAnchor::kMouth},
      {"face", StickerAnchor::kFace},
  };
  // The anchor is required: a missing member is null, not a string, so it fails here. Matching is
  // exact and case-sensitive.
  if (!v.isString()) return false;
  auto it = kAnchors.find(v.asString());
  if (it == kAnchors.end()) return false;
  *out = it->second;
  return true;
}

// Reads part `p` of the manifest; frames are decoded once per distinct name into `package`.
bool ReadPart(const ZipPackage& zip, const Json::Value& p, int index, int* frame_refs,
              int64_t* pixels, std::map<std::string, int>* decoded, StickerPackage* package,
              std::string* err) {
  std::string where = "part " + std::to_string(index) + ": ";
  if (!p.isObject()) return Invalid(where + "not an object", err);
  StickerPart part;
  const Json::Value& name = p["name"];
  // The name is optional: jsoncpp's asString gives an empty string for null.
  if (!name.isNull() && !name.isString()) return Invalid(where + "\"name\" is not a text", err);
  part.name = name.asString();
  if (!ReadAnchor(p["anchor"], &part.anchor)) {
    return Invalid(where + "\"anchor\" must be forehead, eyes, nose, mouth or face", err);
  }
  // scale, fps and offset are optional; when a member is absent the StickerPart default stays.
  if (p.isMember("scale") && !FiniteNumber(p["scale"], 1e-4f, 16, &part.scale)) {
    return Invalid(where + "\"scale\" must be a number above 0 and at most 16", err);
  }
  if (p.isMember("fps") && !FiniteNumber(p["fps"], 1e-4f, 240, &part.fps)) {
    return Invalid(where + "\"fps\" must be a number above 0 and at most 240", err);
  }
  if (p.isMember("offset")) {
    const Json::Value& o = p["offset"];
    if (!o.isArray() || o.size() != 2 || !FiniteNumber(o[0], -16, 16, &part.offset[0]) ||
        !FiniteNumber(o[1], -16, 16, &part.offset[1])) {
      return Invalid(where + "\"offset\" must be two numbers from -16 to 16", err);
    }
  }
  const Json::Value& frames = p["frames"];
  if (!frames.isArray() || frames.empty()) {
    return Invalid(where + "\"frames\" must be a list of PNG entries", err);
  }
  for (const Json::Value& f : frames) {
    // Every reference counts, including repeats and references in other parts, so the 256 cap
    // holds even when all of them name the same image.
    if (++*frame_refs > kStickerMaxFrames) {
      return Invalid("more than " + std::to_string(kStickerMaxFrames) + " frames", err);
    }
    if (!f.isString()) return Invalid(where + "a frame name is not a text", err);
    std::string frame = f.asString();
    // A name that was already decoded reuses its image index, without decoding again or adding its
    // pixels a second time.
    auto seen = decoded->find(frame);
    if (seen != decoded->end()) {
      part.frames.push_back(seen->second);
      continue;
    }
    const std::string* bytes = zip.Find(frame);
    if (!bytes) return Invalid(where + "missing frame \"" + frame + "\"", err);
    RgbaImage image;
    if (!DecodePng(*bytes, kStickerMaxFrameSide, &image, err)) {
      return Invalid(frame + ": " + *err, err);
    }
    *pixels += static_cast<int64_t>(image.width) * image.height;
    if (*pixels > kStickerMaxTotalPixels) {
      return Invalid("the frames together are larger than the limit", err);
    }
    // Premultiplied once here, for the sticker's premultiplied blend.
    PremultiplyAlpha(&image);
    // The id is the image's position in images, so every frame index stored in a part is in range.
    int id = static_cast<int>(package->images.size());
    package->images.push_back(std::move(image));
    decoded->emplace(frame, id);
    part.frames.push_back(id);
  }
  package->parts.push_back(std::move(part));
  return true;
}

}  // namespace

st_result_t ParseStickerPackage(const ZipPackage& zip, StickerPackage* out, std::string* err) {
  Json::Value manifest;
  st_result_t rc = ReadManifest(zip, "qoru-sticker", &manifest, err);
  if (rc != ST_OK) return rc;
  StickerPackage package;
  const Json::Value& name = manifest["name"];
  if (!name.isNull() && !name.isString()) {
    *err = "manifest.json: \"name\" is not a text";
    return ST_E_INVALID_FILE;
  }
  package.name = name.asString();
  const Json::Value& trigger = manifest["trigger"];
  if (!trigger.isNull()) {
    // trigger is optional; when present it must be a whole number that fits in uint64, otherwise
    // the default stays.
    if (!trigger.isIntegral() || !trigger.isUInt64()) {
      *err = "manifest.json: \"trigger\" must be a whole number of 0 or more";
      return ST_E_INVALID_FILE;
    }
    package.trigger = trigger.asUInt64();
  }
  const Json::Value& parts = manifest["parts"];
  if (!parts.isArray() || parts.empty() || parts.size() > kStickerMaxParts) {
    *err = "manifest.json: \"parts\" must be a list of 1 to " + std::to_string(kStickerMaxParts) +
           " parts";
    return ST_E_INVALID_FILE;
  }
  int frame_refs = 0;
  int64_t pixels = 0;
  std::map<std::string, int> decoded;
  // Stops at the first bad part. Because the package is built locally and moved into *out only at
  // the end, *out is unchanged on any failure.
  for (Json::ArrayIndex i = 0; i < parts.size(); ++i) {
    if (!ReadPart(zip, parts[i], static_cast<int>(i), &frame_refs, &pixels, &decoded, &package,
                  err)) {
      *err = "manifest.json: " + *err;
      return ST_E_INVALID_FILE;
    }
  }
  *out = std::move(package);
  return ST_OK;
}

st_result_t ReadStickerPackage(const std::string& path, StickerPackage* out, std::string* err) {
  ZipPackage zip;
  ZipLimits limits;
  // Room for one entry per frame reference plus 16 more for the manifest and other files. Each
  // entry is capped at 8 MiB and the whole zip at 96 MiB.
  limits.max_entries = kStickerMaxFrames + 16;
  limits.max_entry_bytes = 8u << 20;
  limits.max_total_bytes = 96u << 20;
  st_result_t rc = zip.Open(path, limits, err);
  return rc != ST_OK ? rc : ParseStickerPackage(zip, out, err);
}

int FrameAt(const StickerPart& part, int64_t elapsed_ms) {
  if (part.frames.empty()) return -1;
  // Example: at 12 fps and 2500 ms, step = floor(30) = 30; with 4 frames, 30 mod 4 = 2, so
  // frames[2] is shown. A negative elapsed time counts as 0.
  double step = std::floor(static_cast<double>(std::max<int64_t>(elapsed_ms, 0)) * part.fps / 1000);
  // fmod keeps a run of years (or a clock jump) from overflowing the integer step.
  auto index = static_cast<size_t>(std::fmod(step, static_cast<double>(part.frames.size())));
  return part.frames[std::min(index, part.frames.size() - 1)];
}

bool PlacePart(const st_mobile_face_t& face, const StickerPart& part, int image_width,
               int image_height, PartQuad* out) {
  const st_pointf_t* pt = face.points;
  // All 17 numbers that feed the placement are checked first, so a NaN or infinity never reaches
  // the quad.
  const float numbers[] = {
      face.rect.left, face.rect.top, face.rect.right, face.rect.bottom, face.roll, pt[0].x,
      pt[0].y,        pt[1].x,       pt[1].y,         pt[2].x,          pt[2].y,   pt[3].x,
      pt[3].y,        pt[4].x,       pt[4].y,         pt[5].x,          pt[5].y};
  for (float v : numbers) {
    if (!std::isfinite(v)) return false;
  }
  float box_width = face.rect.right - face.rect.left;
  float ears = std::hypot(pt[ST_FACE_POINT_LEFT_EAR].x - pt[ST_FACE_POINT_RIGHT_EAR].x,
                          pt[ST_FACE_POINT_LEFT_EAR].y - pt[ST_FACE_POINT_RIGHT_EAR].y);
  // The ears span the face even when it turns in the picture; guessed points or a profile view
  // (ears close together) fall back to the box.
  float width = !face.points_estimated && ears >= 0.5f * box_width ? ears : box_width;
  // Both limits are checked on the chosen width; a picture with a side below 1 is also rejected,
  // which keeps the aspect division in range.
  if (!(width >= 1 && width <= 16384) || image_width < 1 || image_height < 1) return false;

  // Face axes on screen (y down): x from the right eye to the left eye, y down the face.
  float c = std::cos(face.roll), s = std::sin(face.roll);
  float ex[2] = {c, s}, ey[2] = {-s, c};
  float eyes[2] = {(pt[ST_FACE_POINT_RIGHT_EYE].x + pt[ST_FACE_POINT_LEFT_EYE].x) / 2,
                   (pt[ST_FACE_POINT_RIGHT_EYE].y + pt[ST_FACE_POINT_LEFT_EYE].y) / 2};
  float anchor[2];
  switch (part.anchor) {
    case StickerAnchor::kEyes:
      anchor[0] = eyes[0];
      anchor[1] = eyes[1];
      break;
    case StickerAnchor::kForehead:
      // Moves up the face from the eye midpoint: with width 200 and roll 0 this is 70 pixels above
      // it.
      anchor[0] = eyes[0] - 0.35f * width * ey[0];
      anchor[1] = eyes[1] - 0.35f * width * ey[1];
      break;
    case StickerAnchor::kNose:
      anchor[0] = pt[ST_FACE_POINT_NOSE_TIP].x;
      anchor[1] = pt[ST_FACE_POINT_NOSE_TIP].y;
      break;
    case StickerAnchor::kMouth:
      anchor[0] = pt[ST_FACE_POINT_MOUTH].x;
      anchor[1] = pt[ST_FACE_POINT_MOUTH].y;
      break;
    case StickerAnchor::kFace:
      anchor[0] = (face.rect.left + face.rect.right) / 2;
      anchor[1] = (face.rect.top + face.rect.bottom) / 2;
      break;
  }
  // The height keeps the image's aspect: scale 1.1 and width 200 give 220 pixels wide, and a
  // 512x256 image then gives 110 high.
  float part_width = part.scale * width;
  float part_height = part_width * static_cast<float>(image_height) / image_width;
  for (int i = 0; i < 2; ++i) {
    // The offset is measured in face widths along the turned axes: (0, -0.35) with width 200 moves
    // the centre 70 pixels toward the top of the face.
    out->center[i] = anchor[i] + part.offset[0] * width * ex[i] + part.offset[1] * width * ey[i];
    out->axis_x[i] = part_width * ex[i];
    out->axis_y[i] = part_height * ey[i];
  }
  return true;
}

}  // namespace effects
