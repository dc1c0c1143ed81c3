// Test helpers for the engine: a display for GL, an application folder of the test's own, an
// engine whose host link does nothing, and the astronaut as an I420 frame.
#ifndef QORU_VPP_TESTING_ENGINE_FIXTURE_H_
#define QORU_VPP_TESTING_ENGINE_FIXTURE_H_

#include <libyuv/convert.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "effects/io/png_image.h"
#include "effects/testing/astronaut.h"
#include "vpp/vpp_base.h"

namespace vpptest {

namespace fs = std::filesystem;

inline const std::string kBuiltAppDir = QORU_BINARY_DIR "/vpp-app/";

// Makes sure DISPLAY names a server: the caller's, or an Xvfb of this process's own.
inline bool EnsureDisplay() {
  static bool ok = [] {
    const char* d = getenv("DISPLAY");
    if (d && *d) return true;
    static testsupport::PrivateDisplay display("1280x1024x24");
    if (display.display().empty()) return false;
    setenv("DISPLAY", display.display().c_str(), 1);
    return true;
  }();
  return ok;
}

// The configuration the tests start from: names and values of their own (the shipped file may
// change), files that the build generates.
inline const char kTestConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<VppConfig>
    <st_beautify>
        <Item Name="st_redden_strength">10</Item>
        <Item Name="st_smooth_mode">1</Item>
        <Item Name="st_smooth_strength">50</Item>
        <Item Name="st_whiten_strength">30</Item>
        <Item Name="st_enlarge_eye_ratio">10</Item>
        <Item Name="st_shrink_face_ratio">10</Item>
        <Item Name="st_shrink_jaw_ratio">5</Item>
        <Item Name="st_contrast_strength">5</Item>
        <Item Name="st_saturation_strength">10</Item>
        <Item Name="st_narrow_face_strength">5</Item>
        <Item Name="st_round_eye_ratio">5</Item>
        <Item Name="st_sharpen_strength">20</Item>
    </st_beautify>
    <st_filter>
        <Item Name="Natural" File="natural.model" Selected="Yes"/>
        <Item Name="Warm" File="warm.model"/>
        <Item Name="Film" File="film.model"/>
        <Item Name="Mono" File="mono.model"/>
    </st_filter>
    <st_sticker>
        <Item ID="0" Name="Crown" File="crown.zip" Selected="Yes"/>
        <Item ID="1" Name="Glasses" File="glasses.zip"/>
        <Item ID="2" Name="Cat ears" File="ears.zip"/>
    </st_sticker>
    <st_background>
        <Item Name="Study" File="study.png"/>
        <Item Name="Dusk" File="dusk.png"/>
        <Item Name="Gone" File="gone.png"/>
    </st_background>
    <SaveFrame>0</SaveFrame>
    <SaveCount>100</SaveCount>
</VppConfig>
)";

// What an application folder holds.
struct AppParts {
  bool probes = true;       // runtime_check and opengl_check of the build
  bool config = true;       // a writable copy of the default VppConfig.xml
  bool models = true;       // vppres/models (the built folder)
  bool filters = true;      // vppres/filters (the built folder)
  bool stickers = true;     // vppres/stickers (the built folder)
  bool backgrounds = true;  // vppres/backgrounds (the built folder)
};

// <temp>/app/ laid out like the built application folder, with links to the built resources.
class AppFolder {
 public:
  explicit AppFolder(const AppParts& parts = {}) {
    fs::create_directories(dir_path() / "vppres");
    if (parts.probes) {
      for (const char* probe : {"runtime_check", "opengl_check"}) {
        fs::create_symlink(kBuiltAppDir + probe, dir_path() / probe);
      }
    }
    if (parts.config) {
      testsupport::WriteFile(dir_path() / "vppres/VppConfig.xml", kTestConfig);
    }
    if (parts.models)
      fs::create_directory_symlink(kBuiltAppDir + "vppres/models", dir_path() / "vppres/models");
    if (parts.filters)
      fs::create_directory_symlink(kBuiltAppDir + "vppres/filters", dir_path() / "vppres/filters");
    if (parts.stickers)
      fs::create_directory_symlink(kBuiltAppDir + "vppres/stickers",
                                   dir_path() / "vppres/stickers");
    if (parts.backgrounds)
      fs::create_directory_symlink(kBuiltAppDir + "vppres/backgrounds",
                                   dir_path() / "vppres/backgrounds");
  }
  // Ends with '/'.
  std::string dir() const { return dir_path().string() + "/"; }
  fs::path dir_path() const { return tree_.path() / "app"; }
  fs::path top() const { return tree_.path(); }
  std::string config_path() const { return dir() + "vppres/VppConfig.xml"; }
  std::string ReadConfig() const { return testsupport::ReadFile(config_path()); }
  // Replaces a probe by a shell script.
  void WriteProbe(const std::string& name, const std::string& script) const {
    fs::remove(dir_path() / name);
    testsupport::WriteFile(dir_path() / name, "#!/bin/sh\n" + script + "\n");
    fs::permissions(dir_path() / name, fs::perms::owner_all);
  }

 private:
  testsupport::TempTree tree_{"vpp_engine_test"};
};

// The engine with a host link that does nothing (InitInternal answers `init_ok`); tests observe
// it through GetStatus().
class TestEngine : public qoru::VppBase {
 public:
  explicit TestEngine(const std::string& app_dir) : VppBase(app_dir) {}
  ~TestEngine() override {
    if (!released_) Release();
  }
  bool InitInternal() override { return init_ok; }
  void Start() override {}
  void Stop() override {}
  void ReleaseNow() {
    Release();
    released_ = true;
  }

  bool init_ok = true;
  // The two states a test sets that no command reaches.
  void SetDetectFlags(uint64_t flags) { detect_flags_ = flags; }
  void SetStop() { stop_ = true; }
  // Destroys the beautify handle behind the engine's back (its steps then fail: bad handle), and
  // forgets it, so that the next frame makes a new one.
  void DestroyBeautifyHandle() { st_mobile_beautify_destroy(beautify_handle_); }
  void ForgetBeautifyHandle() { beautify_handle_ = nullptr; }
  // Makes the background's handle with `create` in place of st_mobile_background_create.
  void SetBackgroundCreate(qoru::BackgroundLoader::Create create) {
    background_loader_ = std::make_unique<qoru::BackgroundLoader>(std::move(create));
  }

 private:
  bool released_ = false;
};

// An I420 frame in three separate planes with the given strides; bytes past each row's width
// hold kPad so tests can see that nothing wrote there.
struct I420Frame {
  static constexpr uint8_t kPad = 0xAB;
  int width = 0, height = 0, stride_y = 0, stride_c = 0;
  std::vector<uint8_t> y, u, v;

  I420Frame() = default;
  I420Frame(int w, int h, int sy = 0, int sc = 0)
      : width(w), height(h), stride_y(sy ? sy : w), stride_c(sc ? sc : (w + 1) / 2) {
    y.assign(static_cast<size_t>(stride_y) * h, kPad);
    u.assign(static_cast<size_t>(stride_c) * ((h + 1) / 2), kPad);
    v.assign(u.size(), kPad);
  }
  int cw() const { return (width + 1) / 2; }
  int ch() const { return (height + 1) / 2; }
  bool operator==(const I420Frame& o) const { return y == o.y && u == o.u && v == o.v; }
};

// The astronaut (512x512 RGB) scaled to w x h as I420, or an empty frame when the asset is
// missing.
inline I420Frame Astronaut(int w = 512, int h = 512, int sy = 0, int sc = 0) {
  const effects::RgbaImage& image = effectstest::Astronaut();
  if (image.width == 0) return I420Frame();
  // Scale by nearest neighbour in RGBA, then convert (RGBA bytes are libyuv's "ABGR").
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const uint8_t* s = &image.pixels[(static_cast<size_t>(r * image.height / h) * image.width +
                                        c * image.width / w) *
                                       4];
      std::copy(s, s + 4, &rgba[(static_cast<size_t>(r) * w + c) * 4]);
    }
  }
  I420Frame f(w, h, sy, sc);
  libyuv::ABGRToI420(rgba.data(), w * 4, f.y.data(), f.stride_y, f.u.data(), f.stride_c, f.v.data(),
                     f.stride_c, w, h);
  return f;
}

// Runs one frame through the engine; the output starts as a copy of `out`.
inline bool Process(qoru::VppBase* engine, const I420Frame& in, I420Frame* out) {
  return engine->ProcessI420Frame(in.y.data(), in.stride_y, in.u.data(), in.stride_c, in.v.data(),
                                  in.stride_c, in.width, in.height, out->y.data(), out->u.data(),
                                  out->v.data());
}

// Largest difference between two frames' pixels (padding excluded).
inline int MaxDiff(const I420Frame& a, const I420Frame& b) {
  int d = 0;
  auto plane = [&](const std::vector<uint8_t>& p, int sp, const std::vector<uint8_t>& q, int sq,
                   int w, int h) {
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        d = std::max(
            d, std::abs(p[static_cast<size_t>(r) * sp + c] - q[static_cast<size_t>(r) * sq + c]));
      }
    }
  };
  plane(a.y, a.stride_y, b.y, b.stride_y, a.width, a.height);
  plane(a.u, a.stride_c, b.u, b.stride_c, a.cw(), a.ch());
  plane(a.v, a.stride_c, b.v, b.stride_c, a.cw(), a.ch());
  return d;
}

// Mean absolute difference of the Y planes: small when the picture is the same but for an effect
// drawn over a small part of it (a sticker).
inline double MeanYDiff(const I420Frame& a, const I420Frame& b) {
  double sum = 0;
  for (int r = 0; r < a.height; ++r) {
    for (int c = 0; c < a.width; ++c) {
      sum += std::abs(a.y[static_cast<size_t>(r) * a.stride_y + c] -
                      b.y[static_cast<size_t>(r) * b.stride_y + c]);
    }
  }
  return sum / (static_cast<double>(a.width) * a.height);
}

// True when every padding byte still holds kPad.
inline bool PaddingUntouched(const I420Frame& f) {
  auto plane = [](const std::vector<uint8_t>& p, int stride, int w, int h) {
    for (int r = 0; r < h; ++r) {
      for (int c = w; c < stride; ++c) {
        if (p[static_cast<size_t>(r) * stride + c] != I420Frame::kPad) return false;
      }
    }
    return true;
  };
  return plane(f.y, f.stride_y, f.width, f.height) && plane(f.u, f.stride_c, f.cw(), f.ch()) &&
         plane(f.v, f.stride_c, f.cw(), f.ch());
}

}  // namespace vpptest

#endif  // QORU_VPP_TESTING_ENGINE_FIXTURE_H_
