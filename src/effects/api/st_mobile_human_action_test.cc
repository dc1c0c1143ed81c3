// The detection calls as the engine makes them, on the face model file the build packs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"
#include "effects/nn/net_kernels.h"
#include "effects/st_mobile.h"
#include "effects/testing/face_frames.h"

namespace {

using namespace facetest;

// Passed as config to every create call; the create entry point shown takes `config` but never
// reads it, so the value only mirrors the engine's calls, and one case below passes 0 and still
// gets its expected code.
constexpr unsigned kVideoConfig = 0x000201E0;

// Builds a zip entry from a name and its bytes, so the case tables below can list archive contents
// inline.
ziptest::Entry Entry(const std::string& name, const std::string& data) {
  ziptest::Entry e;
  e.name = name;
  e.data = data;
  return e;
}

// Each test gets a fresh handle from the packed face model, so tracker state (ids, followed boxes)
// never carries from one test to the next; TearDown insists the handle is still live and destroys
// cleanly.
class HumanActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    astronaut_ = Astronaut();
    ASSERT_FALSE(astronaut_.empty());
    ASSERT_EQ(st_mobile_human_action_create(QORU_FACE_MODEL, kVideoConfig, &handle_), ST_OK);
  }
  void TearDown() override { EXPECT_EQ(st_mobile_human_action_destroy(handle_), ST_OK); }

  // Converts the RGBA picture to an I420 frame and runs one detect on it; a null `handle` means
  // the fixture's handle. The frame lives until the call returns, so detect never reads freed
  // pixels.
  st_result_t Detect(const cv::Mat& rgba, st_mobile_human_action_t* result,
                     uint64_t flags = ST_MOBILE_FACE_DETECT, st_handle_t handle = nullptr) {
    TestFrame f = TestFrame::FromRgba(rgba);
    return st_mobile_human_action_detect(handle ? handle : handle_, f.data.data(),
                                         ST_PIX_FMT_YUV420P, f.width, f.height, f.stride, 0, flags,
                                         result);
  }

  cv::Mat astronaut_;
  st_handle_t handle_ = nullptr;
};

// Where the astronaut's point `p` lands when she is drawn at (x, y) scaled by `scale`.
st_pointf_t Placed(st_pointf_t p, int x, int y, double scale) {
  // Scale first, then offset: a point at (100, 50) drawn at (400, 60) with scale 1.5 lands at
  // (550, 135).
  return {float(x + p.x * scale), float(y + p.y * scale)};
}

TEST_F(HumanActionTest, FindsTheFaceWithItsPointsAndRoll) {
  st_mobile_human_action_t r;
  ASSERT_EQ(Detect(OnCanvas(astronaut_, 1280, 720, 400, 60, 1.5), &r), ST_OK);
  EXPECT_EQ(r.detected, ST_MOBILE_FACE_DETECT);
  ASSERT_EQ(r.face_count, 1);
  const st_mobile_face_t& f = r.faces[0];
  EXPECT_GT(f.id, 0);
  EXPECT_GT(f.score, 0.8f);
  // Zero means the points came from the network; the damaged-model test below ties a value of 1 to
  // the cascade path.
  EXPECT_EQ(f.points_estimated, 0);
  EXPECT_LT(Distance(f.points[ST_FACE_POINT_RIGHT_EYE], Placed(kRightEye, 400, 60, 1.5)), 5.0f);
  EXPECT_LT(Distance(f.points[ST_FACE_POINT_LEFT_EYE], Placed(kLeftEye, 400, 60, 1.5)), 5.0f);
  // Her head leans a little: the left eye (image right) is lower, a small clockwise roll.
  float roll = std::atan2(kLeftEye.y - kRightEye.y, kLeftEye.x - kRightEye.x);
  // Roll is compared to the angle of the line from right eye to left eye; with y growing downward
  // a lower left eye gives a positive angle. The tolerance of 0.08 radians is about 4.6 degrees.
  EXPECT_NEAR(f.roll, roll, 0.08f);
  EXPECT_GT(f.roll, 0.0f);
}

// A still picture with camera-like noise: the key points must not wander from frame to frame, or
// stickers and warps would shake.
TEST_F(HumanActionTest, StillPictureKeepsItsPointsWithinAPixel) {
  cv::Mat frame = OnCanvas(astronaut_, 1280, 720, 380, 40, 1.6);
  // A fixed RNG state makes the noise, and so every detection, the same on every run.
  cv::theRNG().state = 7;  // the same noise on every run
  st_mobile_human_action_t prev = {}, r;
  for (int i = 0; i < 30; ++i) {
    cv::Mat noisy = frame.clone();
    // Noise of sigma 3 on the colour channels and 0 on alpha; the picture is widened to 16-bit
    // signed first so sums may go below 0 or above 255 before convertTo saturates them back to 8
    // bits.
    cv::Mat noise(frame.size(), CV_16SC4);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar(3, 3, 3, 0));
    noisy.convertTo(noisy, CV_16SC4);
    noisy += noise;
    noisy.convertTo(noisy, CV_8UC4);
    ASSERT_EQ(Detect(noisy, &r), ST_OK);
    ASSERT_EQ(r.face_count, 1) << "frame " << i;
    if (i > 0) {
      // The same face must keep its id, and each of the points may move at most one pixel between
      // consecutive frames.
      EXPECT_EQ(r.faces[0].id, prev.faces[0].id);
      for (int k = 0; k < ST_MOBILE_FACE_POINTS; ++k) {
        EXPECT_LE(Distance(r.faces[0].points[k], prev.faces[0].points[k]), 1.0f)
            << "frame " << i << " point " << k;
      }
    }
    prev = r;
  }
}

// A face moving across the frame keeps its id and the smoothing does not leave it behind.
TEST_F(HumanActionTest, MovingFaceKeepsItsIdAndIsFollowed) {
  st_mobile_human_action_t r;
  int id = 0, x = 200;
  for (int i = 0; i < 30; ++i, x += 8) {
    ASSERT_EQ(Detect(OnCanvas(astronaut_, 1280, 720, x, 60, 1.5), &r), ST_OK);
    ASSERT_EQ(r.face_count, 1) << "frame " << i;
    if (i == 0) id = r.faces[0].id;
    EXPECT_EQ(r.faces[0].id, id) << "frame " << i;
  }
  x -= 8;
  // Ten pixels rather than five: the smoothing may trail a moving face by a few pixels, but must
  // not fall further behind.
  EXPECT_LT(Distance(r.faces[0].points[ST_FACE_POINT_RIGHT_EYE], Placed(kRightEye, x, 60, 1.5)),
            10.0f);
  EXPECT_LT(Distance(r.faces[0].points[ST_FACE_POINT_LEFT_EYE], Placed(kLeftEye, x, 60, 1.5)),
            10.0f);
}

TEST_F(HumanActionTest, TwoFacesKeepTheirOwnIds) {
  cv::Mat pair;
  cv::hconcat(astronaut_, astronaut_, pair);
  st_mobile_human_action_t r;
  int left_id = 0, right_id = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Detect(pair, &r), ST_OK);
    ASSERT_EQ(r.face_count, 2) << "frame " << i;
    // The order of faces in the result is not fixed, so the left one is picked by its rectangle
    // before ids are compared.
    int left = r.faces[0].rect.left < r.faces[1].rect.left ? 0 : 1;
    if (i == 0) {
      left_id = r.faces[left].id;
      right_id = r.faces[1 - left].id;
      EXPECT_NE(left_id, right_id);
    }
    EXPECT_EQ(r.faces[left].id, left_id);
    EXPECT_EQ(r.faces[1 - left].id, right_id);
    EXPECT_LT(
        Distance(r.faces[1 - left].points[ST_FACE_POINT_RIGHT_EYE], Placed(kRightEye, 512, 0, 1)),
        5.0f);
  }
}

// A face that leaves goes after a frame or two; one that comes back is a new face.
TEST_F(HumanActionTest, FaceThatLeavesIsDroppedAndComesBackNew) {
  cv::Mat with = OnCanvas(astronaut_, 640, 480, 60, -20, 1);
  cv::Mat without(480, 640, CV_8UC4, cv::Scalar(128, 128, 128, 255));
  st_mobile_human_action_t r;
  // Three frames so the face is surely being followed before it leaves.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Detect(with, &r), ST_OK);
  ASSERT_EQ(r.face_count, 1);
  int id = r.faces[0].id;
  int frames_kept = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Detect(without, &r), ST_OK);
    // Summed over the four empty frames: a lingering face may be reported in at most two of them,
    // and not in the last.
    frames_kept += r.face_count;
  }
  EXPECT_LE(frames_kept, 2);
  EXPECT_EQ(r.face_count, 0);
  ASSERT_EQ(Detect(with, &r), ST_OK);
  ASSERT_EQ(r.face_count, 1);
  // A face that reappears after being dropped gets a fresh id, not the one it had before.
  EXPECT_NE(r.faces[0].id, id);
}

// An empty wide scene is searched one half per frame: a face coming in on either side is found
// within two frames.
TEST_F(HumanActionTest, FaceEnteringAnEmptySceneIsFoundSoon) {
  cv::Mat empty(720, 1280, CV_8UC4, cv::Scalar(128, 128, 128, 255));
  // 60 puts the face in the left half of the 1280-wide frame, 700 in the right half, so both
  // halves of the search rotation are exercised.
  for (int x : {60, 700}) {
    SCOPED_TRACE(x);
    st_mobile_human_action_t r;
    // Five empty frames first, so the search rotation can be in any phase when the face appears.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Detect(empty, &r), ST_OK);
    cv::Mat with = OnCanvas(astronaut_, 1280, 720, x, 60, 1.5);
    int found_at = -1;
    // At most two frames: one per half, whichever half the rotation happens to be on.
    for (int i = 0; i < 2 && found_at < 0; ++i) {
      ASSERT_EQ(Detect(with, &r), ST_OK);
      if (r.face_count == 1) found_at = i;
    }
    EXPECT_GE(found_at, 0);
    // Gone again: the next empty frames run into the same rotation.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Detect(empty, &r), ST_OK);
    EXPECT_EQ(r.face_count, 0);
  }
}

TEST_F(HumanActionTest, NothingAskedNothingComputed) {
  cv::Mat frame = OnCanvas(astronaut_, 640, 480, 60, -20, 1);
  // Each of these leaves the face bit clear, including one bit that lies beside it and the top bit
  // of the 64-bit value.
  for (uint64_t flags : {uint64_t{0}, uint64_t{0x100}, uint64_t{1} << 63}) {
    st_mobile_human_action_t r;
    // Filled with 0xab so any field detect leaves unwritten shows up against the zeroed struct;
    // detect zeroes the result before it looks at the flags.
    std::memset(&r, 0xab, sizeof r);
    ASSERT_EQ(Detect(frame, &r, flags), ST_OK) << flags;
    st_mobile_human_action_t zero = {};
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0) << flags;
  }
  // Unknown bits next to the face bit are ignored.
  st_mobile_human_action_t r;
  // 0xF0 sets bits other than the face bit; the face is still found and only the face bit is
  // reported in `detected`.
  ASSERT_EQ(Detect(frame, &r, ST_MOBILE_FACE_DETECT | 0xF0), ST_OK);
  EXPECT_EQ(r.face_count, 1);
  EXPECT_EQ(r.detected, ST_MOBILE_FACE_DETECT);
}

TEST_F(HumanActionTest, BadCallsGiveCodes) {
  // Large enough for every accepted case, the largest being 4096x4096 I420 at about 4096 * 4096 *
  // 1.5 bytes; refused cases fail the argument checks before any pixel is read.
  std::vector<uint8_t> big(size_t(4097) * 4097 * 2, 128);  // enough for every size below
  st_mobile_human_action_t r;
  // The table takes format 1 to be ST_PIX_FMT_YUV420P and 4096 to be the largest width and height;
  // a stride of 1 << 30 fails the stride limit and so gives ST_E_INVALIDARG, whereas 4097 gives
  // ST_E_UNSUPPORTED.
  struct Case {
    const char* what;
    bool null_handle, null_image, null_result;
    int format, width, height, stride, orientation;
    st_result_t want;
  } cases[] = {
      {"null handle", true, false, false, 1, 64, 64, 64, 0, ST_E_INVALIDARG},
      {"null image", false, true, false, 1, 64, 64, 64, 0, ST_E_INVALIDARG},
      {"null result", false, false, true, 1, 64, 64, 64, 0, ST_E_INVALIDARG},
      {"format 0", false, false, false, 0, 64, 64, 64, 0, ST_E_INVALIDARG},
      {"format 2", false, false, false, 2, 64, 64, 64, 0, ST_E_INVALIDARG},
      {"width 0", false, false, false, 1, 0, 64, 64, 0, ST_E_INVALIDARG},
      {"height -1", false, false, false, 1, 64, -1, 64, 0, ST_E_INVALIDARG},
      {"stride below width", false, false, false, 1, 64, 64, 63, 0, ST_E_INVALIDARG},
      {"huge stride", false, false, false, 1, 64, 64, 1 << 30, 0, ST_E_INVALIDARG},
      {"orientation 1", false, false, false, 1, 64, 64, 64, 1, ST_E_INVALIDARG},
      {"4097 wide", false, false, false, 1, 4097, 16, 4097, 0, ST_E_UNSUPPORTED},
      {"4097 high", false, false, false, 1, 16, 4097, 16, 0, ST_E_UNSUPPORTED},
      {"1x1", false, false, false, 1, 1, 1, 1, 0, ST_OK},
      {"1x1 odd stride", false, false, false, 1, 1, 1, 3, 0, ST_OK},
      {"641x481", false, false, false, 1, 641, 481, 641, 0, ST_OK},
      {"4096x1", false, false, false, 1, 4096, 1, 4096, 0, ST_OK},
      {"1x4096", false, false, false, 1, 1, 4096, 1, 0, ST_OK},
      {"4096x2304", false, false, false, 1, 4096, 2304, 4096, 0, ST_OK},
      {"4096x4096", false, false, false, 1, 4096, 4096, 4096, 0, ST_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(&r, 0xab, sizeof r);
    st_result_t rc = st_mobile_human_action_detect(
        c.null_handle ? nullptr : handle_, c.null_image ? nullptr : big.data(), c.format, c.width,
        c.height, c.stride, c.orientation, ST_MOBILE_FACE_DETECT, c.null_result ? nullptr : &r);
    EXPECT_EQ(rc, c.want);
    if (!c.null_result) {
      // Detect zeroes the result whenever it is non-null, so errors leave no faces, and `detected`
      // is set only after a successful detection.
      EXPECT_EQ(r.face_count, 0);  // a flat grey frame, or an error: zeroed either way
      EXPECT_EQ(r.detected, c.want == ST_OK ? ST_MOBILE_FACE_DETECT : 0u);
    }
  }
}

// After st_mobile_set_sse_only(1), the networks run on the plain kernels, handles made later keep
// OpenCV off its AVX/FMA kernels, and the face is still found.
TEST_F(HumanActionTest, SseOnlyIsHonoured) {
  // The flag is process-wide and lasts, so the test restores both the flag and OpenCV's setting at
  // its end.
  ASSERT_EQ(st_mobile_set_sse_only(1), ST_OK);
  st_handle_t h = nullptr;
  ASSERT_EQ(st_mobile_human_action_create(QORU_FACE_MODEL, kVideoConfig, &h), ST_OK);
  // Create switches OpenCV's optimized code off when the flag is set; these checks rely on OpenCV
  // then reporting AVX2 and FMA3 as absent.
  EXPECT_FALSE(cv::useOptimized());
  EXPECT_FALSE(cv::checkHardwareSupport(CV_CPU_AVX2));
  EXPECT_FALSE(cv::checkHardwareSupport(CV_CPU_FMA3));
  // The network kernel table chosen must be the base one, not a faster variant.
  EXPECT_EQ(&effects::kernels::Best(), &effects::kernels::base::kTable);
  st_mobile_human_action_t r;
  ASSERT_EQ(Detect(OnCanvas(astronaut_, 640, 480, 60, -20, 1), &r, ST_MOBILE_FACE_DETECT, h),
            ST_OK);
  ASSERT_EQ(r.face_count, 1);
  EXPECT_LT(Distance(r.faces[0].points[ST_FACE_POINT_RIGHT_EYE], Placed(kRightEye, 60, -20, 1)),
            5.0f);
  EXPECT_EQ(st_mobile_human_action_destroy(h), ST_OK);
  // Back to normal for the other tests of this process.
  st_mobile_set_sse_only(0);
  // Clearing the flag does not undo what create did to OpenCV, since create only ever turns
  // optimization off, so the test turns it back on itself.
  cv::setUseOptimized(true);
}

TEST_F(HumanActionTest, HandlesAreChecked) {
  st_handle_t dead = nullptr;
  ASSERT_EQ(st_mobile_human_action_create(QORU_FACE_MODEL, kVideoConfig, &dead), ST_OK);
  ASSERT_EQ(st_mobile_human_action_destroy(dead), ST_OK);
  st_mobile_human_action_t r;
  // A destroyed handle is refused with ST_E_HANDLE by detect, destroy and add_sub_model alike,
  // while a null handle gets ST_E_INVALIDARG instead.
  EXPECT_EQ(Detect(astronaut_, &r, ST_MOBILE_FACE_DETECT, dead), ST_E_HANDLE);
  EXPECT_EQ(st_mobile_human_action_destroy(dead), ST_E_HANDLE);
  EXPECT_EQ(st_mobile_human_action_add_sub_model(dead, QORU_FACE_MODEL), ST_E_HANDLE);
  EXPECT_EQ(st_mobile_human_action_destroy(nullptr), ST_E_INVALIDARG);
  EXPECT_EQ(st_mobile_human_action_create(QORU_FACE_MODEL, kVideoConfig, nullptr), ST_E_INVALIDARG);
  // Preset to a non-null value to show that create clears *handle before it rejects the path.
  st_handle_t h = reinterpret_cast<st_handle_t>(1);
  EXPECT_EQ(st_mobile_human_action_create(nullptr, kVideoConfig, &h), ST_E_INVALIDARG);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(st_mobile_human_action_create("", kVideoConfig, &h), ST_E_INVALIDARG);
}

TEST_F(HumanActionTest, SubModelMustBeAReadableFile) {
  testsupport::TempTree dir("sub_model_test");
  testsupport::WriteFile(dir.path() / "seg.model", "anything");
  EXPECT_EQ(st_mobile_human_action_add_sub_model(handle_, (dir.str() + "/seg.model").c_str()),
            ST_OK);
  EXPECT_EQ(st_mobile_human_action_add_sub_model(handle_, (dir.str() + "/none.model").c_str()),
            ST_E_FILE_NOT_FOUND);
  // A directory is refused like a missing file: the check opens the path as a regular file, not
  // merely confirming that something exists there.
  EXPECT_EQ(st_mobile_human_action_add_sub_model(handle_, dir.str().c_str()), ST_E_FILE_NOT_FOUND);
  EXPECT_EQ(st_mobile_human_action_add_sub_model(handle_, nullptr), ST_E_INVALIDARG);
  // The handle is looked up before the path is examined, so a null handle fails even with a valid
  // path.
  EXPECT_EQ(st_mobile_human_action_add_sub_model(nullptr, QORU_FACE_MODEL), ST_E_INVALIDARG);
}

// Damaged face models: refused with a code, or, when only the network is unusable, working on
// the cascade inside.
TEST_F(HumanActionTest, DamagedModelsAreRefusedOrFallBack) {
  const std::string network = testsupport::ReadFile(kNetwork);
  const std::string cascade = testsupport::ReadFile(QORU_LBP_CASCADE);
  ASSERT_FALSE(network.empty());
  ASSERT_FALSE(cascade.empty());
  // Same length, a few bytes changed: OpenCV's readers crash on files like these.
  auto flipped = [](std::string bytes) {
    // XORs one byte every seventh of the file from offset 1000 on, keeping the length: a
    // 700000-byte file changes at 1000, 101000, and so on up to 601000, seven bytes in all.
    for (size_t i = 1000; i < bytes.size(); i += bytes.size() / 7) bytes[i] = char(bytes[i] ^ 0x5a);
    return bytes;
  };
  const std::string manifest =
      R"({"format":"qoru-face-model","version":1,"detector":"blazeface_128.onnx",)"
      R"("fallback":"lbpcascade_frontalface_improved.xml"})";
  using Entries = std::vector<ziptest::Entry>;
  // An empty network or cascade leaves that entry out, so the manifest names a file the archive
  // lacks and LoadEntry fails to find it.
  auto model = [&](const std::string& m, const std::string& net, const std::string& cas) {
    Entries e = {Entry("manifest.json", m)};
    if (!net.empty()) e.push_back(Entry("blazeface_128.onnx", net));
    if (!cas.empty()) e.push_back(Entry("lbpcascade_frontalface_improved.xml", cas));
    return e;
  };
  enum Outcome { kRefused, kNetwork, kCascade };
  struct Case {
    const char* what;
    // An empty list means the file holds the bytes of `raw` instead of a zip archive.
    Entries entries;  // empty: the file is written from `raw`
    std::string raw;
    st_result_t create;
    // kCascade cases load because the network fails and the fallback loads; "detector of the wrong
    // type" is refused outright, since a non-string key marks the manifest bad and the cascade is
    // never tried.
    Outcome outcome;
  } cases[] = {
      {"the real thing", model(manifest, network, cascade), "", ST_OK, kNetwork},
      {"empty file", {}, "", ST_E_INVALID_FILE, kRefused},
      {"not a zip", {}, "this is not a zip archive", ST_E_INVALID_FILE, kRefused},
      {"no manifest", {Entry("blazeface_128.onnx", network)}, "", ST_E_INVALID_FILE, kRefused},
      {"filter manifest",
       model(R"({"format":"qoru-filter","version":1,"name":"Warm","lut":"lookup.png"})", network,
             cascade),
       "", ST_E_INVALID_FILE, kRefused},
      {"version 2",
       model(R"({"format":"qoru-face-model","version":2,"detector":"a"})", network, cascade), "",
       ST_E_INVALID_FILE, kRefused},
      {"detector of the wrong type",
       model(R"({"format":"qoru-face-model","version":1,"detector":5})", network, cascade), "",
       ST_E_INVALID_FILE, kRefused},
      {"manifest not JSON", model("{\"format\":", network, cascade), "", ST_E_INVALID_FILE,
       kRefused},
      {"network truncated", model(manifest, network.substr(0, network.size() / 3), cascade), "",
       ST_OK, kCascade},
      {"network missing", model(manifest, "", cascade), "", ST_OK, kCascade},
      {"network bytes changed", model(manifest, flipped(network), cascade), "", ST_OK, kCascade},
      {"both bytes changed", model(manifest, flipped(network), flipped(cascade)), "",
       ST_E_INVALID_FILE, kRefused},
      {"cascade bytes changed, network fine", model(manifest, network, flipped(cascade)), "", ST_OK,
       kNetwork},
      {"network is the cascade", model(manifest, cascade, cascade), "", ST_OK, kCascade},
      {"cascade damaged, network fine", model(manifest, network, "<opencv_storage>"), "", ST_OK,
       kNetwork},
      {"network truncated, no cascade", model(manifest, network.substr(0, 5000), ""), "",
       ST_E_INVALID_FILE, kRefused},
      {"neither named", model(R"({"format":"qoru-face-model","version":1})", network, cascade), "",
       ST_E_INVALID_FILE, kRefused},
  };
  testsupport::TempTree dir("face_model_test");
  // The face large enough for the cascade too (its window is 45 pixels at 320 wide).
  cv::Mat frame = OnCanvas(astronaut_, 640, 480, -40, -60, 1.6);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes its own file, so no case can read another's model.
    std::string path = dir.str() + "/m" + std::to_string(n++) + ".model";
    if (c.entries.empty())
      testsupport::WriteFile(path, c.raw);
    else
      ASSERT_TRUE(ziptest::WriteZip(path, c.entries));
    st_handle_t h = nullptr;
    // Create sets *handle to null before anything else, so every refused case must leave `h` null.
    ASSERT_EQ(st_mobile_human_action_create(path.c_str(), kVideoConfig, &h), c.create);
    if (c.create != ST_OK) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    st_mobile_human_action_t r;
    ASSERT_EQ(Detect(frame, &r, ST_MOBILE_FACE_DETECT, h), ST_OK);
    ASSERT_EQ(r.face_count, 1);
    // The cascade path reports estimated points and is allowed 20 pixels of error, against 5 for
    // the network.
    EXPECT_EQ(r.faces[0].points_estimated, c.outcome == kCascade ? 1 : 0);
    EXPECT_LT(
        Distance(r.faces[0].points[ST_FACE_POINT_RIGHT_EYE], Placed(kRightEye, -40, -60, 1.6)),
        c.outcome == kCascade ? 20.0f : 5.0f);
    EXPECT_EQ(st_mobile_human_action_destroy(h), ST_OK);
  }
  st_handle_t h = nullptr;
  // A path that does not exist gives ST_E_FILE_NOT_FOUND rather than ST_E_INVALID_FILE, and a
  // config of 0 changes nothing.
  EXPECT_EQ(st_mobile_human_action_create((dir.str() + "/absent.model").c_str(), 0, &h),
            ST_E_FILE_NOT_FOUND);
}

}  // namespace
