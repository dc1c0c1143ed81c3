// The calls that read a file the caller names (a picture, a filter model, a sticker package, a
// sub-model): each opens the name once and reads what it opened. Before, they checked the name
// and then opened it again: a FIFO swapped in between blocked the caller's thread (the engine's
// command thread) for good. A symbolic link in place of the file is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "effects/st_mobile.h"
#include "effects/st_mobile_background.h"
#include "effects/testing/effects_testing.h"

namespace effects {
namespace {

namespace fs = std::filesystem;

struct Call {
  const char* name;
  std::string file;  // a valid file for the call
  std::function<st_result_t(const std::string& path)> run;
};

class ResourceFilesTest : public effectstest::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    ASSERT_EQ(st_mobile_background_create(QORU_SEGMENTATION_MODEL, &background_), ST_OK);
    ASSERT_EQ(st_mobile_gl_filter_create(&filter_), ST_OK);
    ASSERT_EQ(st_mobile_sticker_create(&sticker_), ST_OK);
    ASSERT_EQ(st_mobile_human_action_create(QORU_FACE_MODEL, 0, &human_), ST_OK);
  }
  void TearDown() override {
    st_mobile_background_destroy(background_);
    st_mobile_gl_filter_destroy(filter_);
    st_mobile_sticker_destroy(sticker_);
    st_mobile_human_action_destroy(human_);
    GlTest::TearDown();
  }

  std::vector<Call> Calls() {
    const std::vector<uint8_t> px(16 * 16 * 4, 200);
    const std::string png = effectstest::EncodePng(16, 16, px.data());
    std::string cube = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i)
      cube += std::to_string(i & 1) + " " + std::to_string(i >> 1 & 1) + " " +
              std::to_string(i >> 2) + "\n";
    const std::string dir = tmp_.str();
    testsupport::WriteFile(dir + "/picture.png", png);
    return {
        {"st_mobile_background_set_image", dir + "/picture.png",
         [this](const std::string& p) {
           return st_mobile_background_set_image(background_, p.c_str());
         }},
        {"st_mobile_gl_filter_set_style",
         effectstest::WriteZip(
             tmp_, "look.model",
             {{"manifest.json",
               R"({"format":"qoru-filter","version":1,"name":"L","cube":"c.cube"})"},
              {"c.cube", cube}}),
         [this](const std::string& p) {
           return st_mobile_gl_filter_set_style(filter_, p.c_str());
         }},
        {"st_mobile_sticker_change_package",
         effectstest::WriteZip(
             tmp_, "hat.zip",
             {{"manifest.json",
               R"({"format":"qoru-sticker","version":1,"name":"Hat","parts":[{"name":"hat",)"
               R"("anchor":"forehead","scale":1,"fps":1,"frames":["hat.png"]}]})"},
              {"hat.png", png}}),
         [this](const std::string& p) {
           return st_mobile_sticker_change_package(sticker_, p.c_str(), nullptr);
         }},
        {"st_mobile_human_action_add_sub_model", dir + "/picture.png",
         [this](const std::string& p) {
           return st_mobile_human_action_add_sub_model(human_, p.c_str());
         }},
    };
  }

  testsupport::TempTree tmp_{"resource_files"};
  st_handle_t background_ = nullptr, filter_ = nullptr, sticker_ = nullptr, human_ = nullptr;
};

TEST_F(ResourceFilesTest, AFifoSwappedInNeverBlocksAndALinkIsRefused) {
  for (const Call& c : Calls()) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp_.str();
    const std::string path = dir + "/swapped", fifo = dir + "/fifo", file = dir + "/file";
    fs::remove(fifo);
    fs::remove(file);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::copy_file(c.file, file);
    ASSERT_EQ(c.run(c.file), ST_OK);

    // The name is a link to the file: refused, like a name that leaves its folder.
    fs::remove(path);
    fs::create_symlink(c.file, path);
    EXPECT_EQ(c.run(path), ST_E_FILE_NOT_FOUND);

    // The name turns between the FIFO and the file (each put in place by an atomic rename) while
    // the call reads it again and again.
    std::atomic<bool> stop{false}, done{false};
    std::atomic<int> calls{0}, refused{0};
    std::thread swapper([&] {
      const std::string tmp = dir + "/next";
      for (bool turn = false; !stop; turn = !turn) {
        fs::remove(tmp);
        if (link((turn ? fifo : file).c_str(), tmp.c_str()) == 0) rename(tmp.c_str(), path.c_str());
      }
    });
    std::thread reader([&] {
      // The race is won only when the thread is set aside between a check and an open, which is
      // rare: many calls, and on until the FIFO was met a few times (a fast call can run them
      // all before the first swap).
      for (int i = 0; !stop && (i < 2000 || (refused < 20 && i < 100000)); ++i) {
        if (c.run(path) != ST_OK) ++refused;
        ++calls;
      }
      done = true;
    });
    // A call that does not come back within seconds waits on the FIFO (for a writer that never
    // comes): the test fails, and frees it by opening the FIFO for writing.
    bool blocked = false;
    for (int last = -1, still = 0; !done && !blocked;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      still = calls == last ? still + 1 : 0;
      last = calls;
      blocked = still >= 50;
    }
    stop = true;
    while (!done) {
      int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) close(w);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    swapper.join();
    EXPECT_FALSE(blocked) << "a call waited on the FIFO";
    EXPECT_GE(refused, 20);  // the FIFO was met
  }
}

}  // namespace
}  // namespace effects
