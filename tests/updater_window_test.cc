// The real updater from end to end: its window on an X server of the test's own, driven with
// xdotool like a user would; nginx serves the package; the stand-in client plays the client
// (status pipe, an X11 window of class "lumasta", its start records). Screenshots of every step
// are kept under the build folder (test-artifacts/updater-e2e/<test>/).
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>  // before Boost.Asio, which needs std::exchange

#include <cairo.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/test_peers.h"
#include "common/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::EventTexts;
using testsupport::HasEvent;
using testsupport::ReadFile;
using testsupport::ShellOutput;
using testsupport::Starts;

// Most conditions ask xdotool or the screen: poll them gently.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return testsupport::WaitUntil(done, limit, 50ms);
}

// nginx on a free loopback port; "/slow/" is served at 64 KiB/s per connection.
std::unique_ptr<testsupport::Nginx> StartNginx(const fs::path& prefix) {
  testsupport::NginxOptions options;
  options.server_extra = "location /slow/ { limit_rate 64k; }";
  options.dirs = {"slow"};
  return std::make_unique<testsupport::Nginx>(prefix, options);
}

// The inode of a folder: it follows the folder through renames and exchanges.
uint64_t FolderId(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Rgb {
  int r, g, b;
};

// The window's picture as the screen shows it.
class Shot {
 public:
  explicit Shot(const fs::path& png) : s_(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Shot() { cairo_surface_destroy(s_); }
  bool ok() const { return cairo_surface_status(s_) == CAIRO_STATUS_SUCCESS; }
  Rgb At(int x, int y) const {
    if (!ok() || x >= cairo_image_surface_get_width(s_) ||
        y >= cairo_image_surface_get_height(s_)) {
      return Rgb{-1, -1, -1};
    }
    uint32_t v = *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s_) +
                                                    y * cairo_image_surface_get_stride(s_) + x * 4);
    return Rgb{static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
               static_cast<int>(v & 0xFF)};
  }

 private:
  cairo_surface_t* s_;
};

bool Blue(Rgb p) { return p.b > 180 && p.b > p.r + 80; }
bool Red(Rgb p) { return p.r > 180 && p.g < 120 && p.b < 120; }
bool Green(Rgb p) { return p.g > 140 && p.g > p.r + 60 && p.g > p.b + 30; }
bool Gray(Rgb p) { return std::abs(p.r - p.g) < 16 && std::abs(p.g - p.b) < 20 && p.r < 215; }
bool White(Rgb p) { return p.r > 235 && p.g > 235 && p.b > 235; }

// Where the pages put things, in window coordinates.
constexpr int kCloseX = 256, kCloseY = 27;      // close button
constexpr int kActionX = 144, kActionY = 264;   // update / restart / retry / continue buttons
constexpr int kStopX = 144, kStopY = 207;       // the prompt's stop button
constexpr int kProbeX = 60, kProbeY = 264;      // left part of the action button
constexpr int kPictureX = 114, kPictureY = 90;  // the page's picture

const char kUpdaterClass[] = "tamu_updater_wnd_class_name";
const std::string kSignTool = std::string(SOURCE_DIR) + "/scripts/sign-package";
const char kPromptClass[] = "tamu_updater_tips_wnd_class_name";

// One product installation in a temporary folder, the layout the client ships:
//   app/ProductConfig.xml   ProgName = LaunchName = "Pexa"
//   app/Pexa                the stand-in client
//   app/temp/Updater        the updater
class UpdaterWindowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.display().size()) << "Xvfb did not start";
    top_ = tmp_.str();
    app_ = top_ / "app";
    rec_ = top_ / "rec";
    for (const char* d : {"app/temp", "rec", "nginx"}) fs::create_directories(top_ / d);
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    art_ = fs::path(ARTIFACTS) / t->name();
    fs::remove_all(art_);
    fs::create_directories(art_);
    env_ = testsupport::ProgramEnv(top_);
    env_["STANDIN_RECORD"] = rec_.string();
    env_["DISPLAY"] = x_.display();
    setenv("DISPLAY", x_.display().c_str(), 1);  // for xdotool and x11_shot
    std::ofstream(app_ / "ProductConfig.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Product>\n  <ProgName>Pexa</ProgName>\n"
        << "  <LaunchName>Pexa</LaunchName>\n  <CacheName>E2E" << getpid()
        << "</CacheName>\n  <Pipe>PexaCmd</Pipe>\n</Product>\n";
    fs::copy_file(STAND_IN_CLIENT, app_ / "Pexa");
    fs::copy_file(UPDATER, app_ / "temp/Updater");
    std::ofstream(app_ / "version.txt") << "2.0.3\n";
    nginx_ = StartNginx(top_ / "nginx");
  }

  void TearDown() override {
    std::ofstream(art_ / "updater.log") << Log();
    std::ofstream(art_ / "client-events.txt") << ReadFile(rec_ / "events");
    if (updater_.Running()) {
      Snap("at-end");
      updater_.Kill();
    }
    for (int pid : Starts(rec_)) kill(pid, SIGKILL);
    clients_.clear();
    nginx_.reset();
  }

  // A package: a new version file and some bulk, written to nginx under `path`. `edit` (when
  // set) makes 64 KiB of the bulk from that offset on other bytes, as in a later release.
  std::string Package(const std::string& path, size_t bulk, const char* version = "2.1.0",
                      size_t edit = std::string::npos) {
    fs::path dir = top_ / "pkg";
    fs::create_directories(dir / "res");
    std::ofstream(dir / "version.txt") << version << "\n";
    std::string data(bulk, '\0');
    uint32_t x = 12345;
    for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    for (size_t i = edit; i < bulk && i < edit + 65536; ++i) data[i] = static_cast<char>(~data[i]);
    std::ofstream(dir / "res/assets.bin", std::ios::binary) << data;
    fs::path zip = nginx_->root() / path.substr(1);
    fs::remove(zip);
    EXPECT_EQ(
        0, system(("cd " + dir.string() + " && zip -q -0 -r " + zip.string() + " version.txt res")
                      .c_str()));
    return ShellOutput("md5sum " + zip.string() + " | cut -d' ' -f1");
  }

  // The client with its window. Its status pipe is served by a second stand-in of another
  // name (the peer), which stays up while the update ends the client; clients started later
  // (by the install) leave the status pipe to the peer as well.
  void StartClient() {
    fs::create_directories(top_ / "peer");
    std::ofstream(top_ / "peer/ProductConfig.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Product>\n"
        << "  <ProgName>PexaStatus</ProgName>\n  <LaunchName>Pexa</LaunchName>\n</Product>\n";
    fs::copy_file(STAND_IN_CLIENT, top_ / "peer/PexaStatus");
    int peer = StartProgram((top_ / "peer/PexaStatus").string(), env_);
    ASSERT_NO_FATAL_FAILURE(WaitReady(peer));
    peer_ = peer;
    env_["STANDIN_NO_STATUS"] = "1";
    auto cenv = env_;
    cenv["STANDIN_WINDOW"] = "1";
    ASSERT_NO_FATAL_FAILURE(WaitReady(StartProgram((app_ / "Pexa").string(), cenv)));
  }

  // Waits for the stand-in `pid` (the last program started) to say it is ready. The bound is
  // generous: on a loaded machine a start can take seconds. A failure says what the stand-in
  // recorded and whether it still runs.
  void WaitReady(int pid) {
    if (WaitUntil([&] { return HasEvent(rec_, "ready " + std::to_string(pid)); }, 30s)) return;
    testsupport::Child& c = clients_.back();
    std::string state = c.Running() ? "still running" : "ended: " + std::to_string(c.Wait(0ms));
    FAIL() << "stand-in " << pid << " not ready in 30 s (" << state << "); its records:\n"
           << ReadFile(rec_ / "events") << "its standard error:\n"
           << ReadFile(top_ / ("stand-in-" + std::to_string(clients_.size() - 1) + ".err"));
  }

  void StartUpdater(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(app_ / "temp/Updater").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildOptions o;
    o.env = env_;
    o.unset = unset_;
    o.stdout_path = (top_ / "updater.out").string();
    ASSERT_TRUE(updater_.Start(argv, o));
  }

  int StartProgram(const std::string& path, const std::map<std::string, std::string>& env) {
    testsupport::ChildOptions o;
    o.env = env;
    o.unset = unset_;
    o.stderr_path = (top_ / ("stand-in-" + std::to_string(clients_.size()) + ".err")).string();
    clients_.emplace_back();
    EXPECT_TRUE(clients_.back().Start({path}, o));
    return clients_.back().pid();
  }

  std::vector<std::string> OfferArgs(const std::string& url, const std::string& md5, int forced) {
    return {"-url=" + url,
            "-md5=" + md5,
            "-version_info=2.0.3,2.1.0",
            "-forcedupdate=" + std::to_string(forced),
            "-pagecallparam=\"page=class 42\"",
            "-extractpath=" + app_.string() + "/"};
  }

  // Starts the updater on an offer of `url`, waits for the offer page and clicks its update
  // button; the window, 0 when it did not get that far.
  unsigned long StartDownload(const std::string& url, const std::string& md5, int forced = 0) {
    StartUpdater(OfferArgs(url, md5, forced));
    unsigned long win = FindWindow(kUpdaterClass);
    if (win == 0 || !WaitForPixel(win, kProbeX, kProbeY, Blue, "offer", 5s)) return 0;
    Click(win, kActionX, kActionY);
    return win;
  }

  // The first visible window of a class, 0 when none shows up in time.
  unsigned long FindWindow(const char* cls, int seconds = 15) {
    return strtoul(ShellOutput("timeout " + std::to_string(seconds) +
                               " xdotool search --sync --onlyvisible --class " + cls +
                               " 2>/dev/null | head -1")
                       .c_str(),
                   nullptr, 10);
  }
  bool WindowGone(const char* cls) {
    return ShellOutput(std::string("xdotool search --onlyvisible --class ") + cls + " 2>/dev/null")
        .empty();
  }
  void Click(unsigned long win, int x, int y) {
    ShellOutput("xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(x) +
                " " + std::to_string(y) + " click 1");
  }
  void Key(unsigned long win, const char* key) {
    ShellOutput("xdotool windowfocus --sync " + std::to_string(win) + " key " + key);
  }
  // A screenshot of the window (or the screen) kept as an artifact; returns its path.
  fs::path Snap(const std::string& name, unsigned long win = 0) {
    fs::path png = art_ / (std::to_string(++shots_) + "-" + name + ".png");
    std::string cmd = std::string(X11_SHOT) + (win ? " --window " + std::to_string(win) : "") +
                      " " + png.string() + " 2>/dev/null";
    ShellOutput(cmd);
    return png;
  }
  // Waits until the window's pixel satisfies `pred`; takes a screenshot named `name` then.
  bool WaitForPixel(unsigned long win, int x, int y, bool (*pred)(Rgb), const std::string& name,
                    std::chrono::milliseconds limit) {
    fs::path last;
    bool ok = WaitUntil(
        [&] {
          last = Snap(name, win);
          Shot s(last);
          bool hit = s.ok() && pred(s.At(x, y));
          if (!hit) fs::remove(last), --shots_;
          return hit;
        },
        limit);
    if (!ok) Snap(name + "-not-reached", win);
    return ok;
  }

  int WaitExit(std::chrono::milliseconds limit = 20s) {
    int code = updater_.Wait(limit);
    return code == -1 ? -1000 : static_cast<int8_t>(code);
  }

  // A vendor key pair at `key` (scripts/sign-package); with `configure`, its line goes into
  // the product's ProductConfig.xml.
  void MakeKey(const std::string& key, bool configure) {
    std::string line = ShellOutput(kSignTool + " --new-key " + key + " 2>/dev/null");
    ASSERT_EQ(line.rfind("<UpdatePublicKey>", 0), 0u) << line;
    if (!configure) return;
    std::string config = ReadFile(app_ / "ProductConfig.xml");
    config.insert(config.find("</Product>"), "  " + line + "\n");
    std::ofstream(app_ / "ProductConfig.xml") << config;
  }
  // Writes FILE.sig beside `file`, signed with `key`.
  void Sign(const std::string& key, const fs::path& file) {
    ASSERT_EQ(ShellOutput(kSignTool + " " + key + " " + file.string()), file.string() + ".sig");
  }

  std::string Log() {
    std::string all;
    fs::path dir = top_ / "data/qoruUpdater";
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) all += ReadFile(e.path());
    return all;
  }

  static testsupport::PrivateDisplay x_;
  testsupport::TempTree tmp_;
  fs::path top_, app_, rec_, art_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> unset_;  // variables the programs do not get
  std::unique_ptr<testsupport::Nginx> nginx_;
  std::vector<testsupport::Child> clients_;
  testsupport::Child updater_;
  int shots_ = 0;
  int peer_ = 0;
};

testsupport::PrivateDisplay UpdaterWindowE2E::x_("1024x768x24");

TEST_F(UpdaterWindowE2E, ForcedUpdateDownloadsInstallsAndRestartsTheClient) {
  std::string md5 = Package("/update.zip", 3 << 20);
  StartClient();
  unsigned long client = FindWindow("lumasta");
  ASSERT_NE(client, 0u) << "the stand-in shows no window";
  StartUpdater(OfferArgs(nginx_->url("/update.zip"), md5, 1));
  unsigned long win = FindWindow(kUpdaterClass);
  ASSERT_NE(win, 0u) << "no updater window";
  // Owned by the client's window, titled, on the offer page without a close button.
  std::string transient = ShellOutput("xprop -id " + std::to_string(win) + " WM_TRANSIENT_FOR");
  char hex[32];
  snprintf(hex, sizeof hex, "0x%lx", client);
  EXPECT_NE(transient.find(hex), std::string::npos) << transient;
  EXPECT_EQ(ShellOutput("xdotool getwindowname " + std::to_string(win)), "升级程序");
  ASSERT_TRUE(WaitForPixel(win, kProbeX, kProbeY, Blue, "offer", 5s));
  EXPECT_TRUE(White(Shot(Snap("offer-close-hidden", win)).At(kCloseX, kCloseY)));

  Click(win, kActionX, kActionY);
  ASSERT_TRUE(WaitForPixel(win, kPictureX, kPictureY, Green, "finish", 40s));
  EXPECT_TRUE(fs::exists(app_ / "temp/update.zip"));
  const uint64_t old_folder = FolderId(app_);
  Click(win, kActionX, kActionY + 3);  // restart
  EXPECT_EQ(WaitExit(40s), 0);

  EXPECT_EQ(ReadFile(app_ / "version.txt"), "2.1.0\n") << "package unpacked";
  // Through the one installer: built beside the folder and switched in as one step; the old tree
  // is kept as the previous version, the package is gone.
  EXPECT_NE(FolderId(app_), old_folder);
  EXPECT_EQ(FolderId(top_ / ".app.update-previous"), old_folder);
  EXPECT_EQ(ReadFile(top_ / ".app.update-previous/version.txt"), "2.0.3\n");
  EXPECT_FALSE(fs::exists(top_ / ".app.update-stage"));
  EXPECT_FALSE(fs::exists(app_ / "temp/update.zip"));
  std::vector<std::string> status = EventTexts(rec_, "status");
  EXPECT_NE(std::find(status.begin(), status.end(), "msg1:1"), status.end());
  ASSERT_TRUE(WaitUntil([&] { return Starts(rec_).size() >= 3; }));  // peer, client, client again
  std::vector<std::string> args = EventTexts(rec_, "arg");
  EXPECT_EQ(args, (std::vector<std::string>{"page=class", "42"})) << "started again";
  std::string log = Log();
  EXPECT_NE(log.find("begin to install"), std::string::npos);
  EXPECT_NE(log.find("install success"), std::string::npos);
  EXPECT_NE(log.find("update installed: switched in as one step"), std::string::npos);
}

TEST_F(UpdaterWindowE2E, FailedDownloadShowsTheRetryAndLogsTheCode) {
  StartClient();
  StartUpdater(OfferArgs(nginx_->url("/missing.zip"), "00", 0));
  unsigned long win = FindWindow(kUpdaterClass);
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(WaitForPixel(win, kProbeX, kProbeY, Blue, "offer", 5s));
  Click(win, kActionX, kActionY);
  ASSERT_TRUE(WaitForPixel(win, kProbeX, kProbeY, Red, "failed", 20s));
  EXPECT_TRUE(Gray(Shot(Snap("failed-close", win)).At(kCloseX, kCloseY)));
  EXPECT_NE(Log().find("download err, code: -1 strerr: get update file length is zero"),
            std::string::npos);
  std::vector<std::string> status = EventTexts(rec_, "status");
  EXPECT_EQ(status, (std::vector<std::string>{"msg1:0"}));  // from the driver
  // Retry: the bar comes back and fails again.
  Click(win, kActionX, kActionY);
  ASSERT_TRUE(WaitForPixel(win, kProbeX, kProbeY, Red, "failed-again", 20s));
  Click(win, kCloseX, kCloseY);
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_EQ(EventTexts(rec_, "status").size(), 2u) << "the window itself wrote nothing";
}

TEST_F(UpdaterWindowE2E, CloseDuringADownloadAsksAndStopsOnlyWhenTold) {
  std::string md5 = Package("/slow/update.zip", 4 << 20);  // about 16 s at 4 x 64 KiB/s
  StartClient();
  unsigned long win = StartDownload(nginx_->url("/slow/update.zip"), md5);
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(WaitForPixel(win, kProbeX, 250, Blue, "downloading", 10s));

  Click(win, kCloseX, kCloseY);
  unsigned long prompt = FindWindow(kPromptClass);
  ASSERT_NE(prompt, 0u) << "no prompt";
  ASSERT_TRUE(WaitForPixel(prompt, kProbeX, kProbeY, Blue, "prompt", 5s));
  EXPECT_TRUE(White(Shot(Snap("prompt-stop", prompt)).At(kProbeX, kStopY)));
  Click(prompt, kActionX, kActionY);  // 继续下载
  ASSERT_TRUE(WaitUntil([&] { return WindowGone(kPromptClass); }, 5s));
  Snap("continued", win);
  EXPECT_TRUE(updater_.Running());

  Click(win, kCloseX, kCloseY);
  prompt = FindWindow(kPromptClass);
  ASSERT_NE(prompt, 0u);
  // As the first time: a click before the prompt is drawn would be lost.
  ASSERT_TRUE(WaitForPixel(prompt, kProbeX, kProbeY, Blue, "prompt-again-drawn", 5s));
  Snap("prompt-again", prompt);
  Click(prompt, kStopX, kStopY);  // 停止下载
  EXPECT_EQ(WaitExit(15s), 0);
  EXPECT_FALSE(fs::exists(app_ / "temp/update.zip"));
}

// Bytes nginx's access log (its default format) counts for the lines from `from` on.
uint64_t SentFrom(const std::string& log, size_t from, size_t* lines) {
  std::istringstream in(log);
  uint64_t sent = 0;
  size_t n = 0;
  for (std::string l; std::getline(in, l); ++n) {
    if (n < from) continue;
    std::istringstream f(l.substr(l.find("\" ", l.find("\"")) + 2));
    int status = 0;
    uint64_t bytes = 0;
    f >> status >> bytes;
    sent += bytes;
  }
  *lines = n;
  return sent;
}

size_t LogLines(const std::string& log) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
}

uint64_t SectionBytes(const fs::path& temp) {
  uint64_t n = 0;
  std::error_code ec;
  for (int i = 0; i < 4; ++i) {
    uintmax_t s = fs::file_size(temp / ("update.td" + std::to_string(i)), ec);
    if (!ec) n += s;
  }
  return n;
}

// The user stops half way through the window; the next updater run for the same package asks
// nginx only for the rest.
TEST_F(UpdaterWindowE2E, StoppedDownloadContinuesInTheNextRun) {
  std::string md5 = Package("/slow/update.zip", 3 << 20);  // about 12 s at 4 x 64 KiB/s
  StartClient();
  unsigned long win = StartDownload(nginx_->url("/slow/update.zip"), md5);
  ASSERT_NE(win, 0u);
  const fs::path temp = app_ / "temp";
  ASSERT_TRUE(WaitUntil([&] { return SectionBytes(temp) >= (1u << 20); }, 30s));
  Click(win, kCloseX, kCloseY);
  unsigned long prompt = FindWindow(kPromptClass);
  ASSERT_NE(prompt, 0u);
  Click(prompt, kStopX, kStopY);  // 停止下载
  EXPECT_EQ(WaitExit(15s), 0);
  const uint64_t have = SectionBytes(temp);
  EXPECT_TRUE(fs::exists(temp / "update.resume"));
  // nginx logs a request when it notices the closed connection, which for a throttled one can
  // be a moment later: the first run's five lines (probe, four ranges) are all there first.
  size_t firstRun = 0;
  ASSERT_TRUE(WaitUntil([&] {
    SentFrom(nginx_->accessLog(), 0, &firstRun);
    return firstRun >= 5;
  }));

  win = StartDownload(nginx_->url("/slow/update.zip"), md5);
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(WaitForPixel(win, kPictureX, kPictureY, Green, "finish-after-resume", 40s));
  EXPECT_EQ(ShellOutput("md5sum " + (temp / "update.zip").string() + " | cut -d' ' -f1"), md5);
  size_t lines = 0;
  const uint64_t sent = SentFrom(nginx_->accessLog(), firstRun, &lines);
  const uint64_t size = fs::file_size(temp / "update.zip");
  // The rest of each section, and what the probe had in flight when it closed (nginx sends a
  // second's worth at once: 64 KiB here).
  EXPECT_LE(sent, size - have + 64 * 1024 + 4096) << "have " << have << " of " << size;
  EXPECT_NE(Log().find("resuming"), std::string::npos);
  Click(win, kCloseX, kCloseY);
  WaitExit(15s);
}

// A first update installs the whole package and keeps it as temp/update.base; the second, whose
// release publishes its block map, fetches only what changed (nginx's count), checks the whole
// and installs.
TEST_F(UpdaterWindowE2E, SecondUpdateFetchesOnlyTheChangedBytesAndInstalls) {
  const std::string first = Package("/2.0.9.zip", 3 << 20, "2.0.9");
  StartClient();
  unsigned long win = StartDownload(nginx_->url("/2.0.9.zip"), first, 1);
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(WaitForPixel(win, kPictureX, kPictureY, Green, "first-finish", 40s));
  Click(win, kActionX, kActionY + 3);  // restart
  EXPECT_EQ(WaitExit(40s), 0);
  ASSERT_EQ(ReadFile(app_ / "version.txt"), "2.0.9\n");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(app_ / "temp/update.base"); }, 30s));
  EXPECT_EQ(ShellOutput("md5sum " + (app_ / "temp/update.base").string() + " | cut -d' ' -f1"),
            first);
  const size_t firstRun = LogLines(nginx_->accessLog());

  const std::string md5 = Package("/update.zip", 3 << 20, "2.1.0", 1 << 20);
  const fs::path zip = nginx_->root() / "update.zip";
  ShellOutput(std::string(UPDATE_BLOCKMAP) + " " + zip.string());
  ASSERT_TRUE(fs::exists(zip.string() + ".blockmap"));
  ASSERT_TRUE(WaitUntil([&] { return Starts(rec_).size() >= 3; }));  // the client runs again
  win = StartDownload(nginx_->url("/update.zip"), md5, 1);
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(WaitForPixel(win, kPictureX, kPictureY, Green, "finish", 40s));
  Click(win, kActionX, kActionY + 3);  // restart
  EXPECT_EQ(WaitExit(40s), 0);
  EXPECT_EQ(ReadFile(app_ / "version.txt"), "2.1.0\n") << "package unpacked";

  // Besides the map: the one-byte probe and the ranges around the changed 64 KiB and the
  // version file, a few chunks of at most 64 KiB, never the 3 MiB package.
  uint64_t package = 0;
  std::istringstream in(nginx_->accessLog());
  size_t n = 0;
  for (std::string l; std::getline(in, l);) {
    if (n++ < firstRun || l.find("GET /update.zip ") == std::string::npos) continue;
    size_t lines = 0;
    package += SentFrom(l + "\n", 0, &lines);
  }
  EXPECT_GE(package, 65536u);
  EXPECT_LE(package, 65536u + 4 * 65536u) << nginx_->accessLog();
  const std::string log = Log();
  EXPECT_NE(log.find("delta: copying"), std::string::npos) << log;
  EXPECT_EQ(log.find("downloading the whole package"), std::string::npos) << log;
  EXPECT_NE(log.find("install success"), std::string::npos);
  // Now the second release is the base.
  EXPECT_EQ(ShellOutput("md5sum " + (app_ / "temp/update.base").string() + " | cut -d' ' -f1"),
            md5);
}

// An https package whose server shows a certificate nobody vouches for: the failure page, and
// OpenSSL's reason in the updater's log.
TEST_F(UpdaterWindowE2E, RefusedCertificateShowsTheFailurePage) {
  const fs::path cert = top_ / "self.pem", key = top_ / "self.key";
  ASSERT_EQ(0, system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                       "-days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                       key.string() + " -out " + cert.string() + " 2>/dev/null")
                          .c_str()));
  testsupport::NginxOptions tls;
  tls.tls_cert = cert.string();
  tls.tls_key = key.string();
  testsupport::Nginx server(top_ / "nginx-tls", tls);
  ASSERT_TRUE(server.running());
  std::ofstream(server.root() / "update.zip") << "package";
  StartClient();
  unsigned long win =
      StartDownload("https://localhost:" + std::to_string(server.port()) + "/update.zip", "00");
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(WaitForPixel(win, kProbeX, kProbeY, Red, "tls-refused", 20s));
  std::string log = Log();
  EXPECT_NE(log.find("TLS handshake with localhost failed: certificate verify failed"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("self-signed certificate"), std::string::npos);
  EXPECT_NE(log.find("download err, code: -1"), std::string::npos);
  EXPECT_EQ(server.accessLog(), "");
  EXPECT_FALSE(fs::exists(app_ / "temp/update.zip"));
  Click(win, kCloseX, kCloseY);
  EXPECT_EQ(WaitExit(), 0);
}

// A product with an update key: a forced update installs a package signed with that key; one
// signed with another key, or whose signature lost a bit, is refused with the failure page and
// leaves nothing to install.
TEST_F(UpdaterWindowE2E, UpdateKeyDemandsAGoodSignature) {
  const std::string key = (top_ / "vendor.pem").string(), other = (top_ / "other.pem").string();
  MakeKey(key, true);
  MakeKey(other, false);
  std::string md5 = Package("/update.zip", 1 << 20);
  const fs::path zip = nginx_->root() / "update.zip";
  StartClient();

  struct Case {
    const char* what;
    std::string signer;
    bool flipBit;
  } refused[] = {{"signed with another key", other, false}, {"a bit flipped", key, true}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    Sign(c.signer, zip);
    if (c.flipBit) {
      std::string sig = ReadFile(zip.string() + ".sig");
      sig[0] = static_cast<char>(sig[0] ^ 1);
      std::ofstream(zip.string() + ".sig", std::ios::binary) << sig;
    }
    unsigned long win = StartDownload(nginx_->url("/update.zip"), md5, 1);
    ASSERT_NE(win, 0u);
    ASSERT_TRUE(WaitForPixel(win, kProbeX, kProbeY, Red, "bad-signature", 40s));
    EXPECT_FALSE(fs::exists(app_ / "temp/update.zip"));
    EXPECT_NE(
        Log().find("download err, code: -8 strerr: update package signature missing or wrong"),
        std::string::npos);
    Click(win, kCloseX, kCloseY);
    EXPECT_EQ(WaitExit(), 0);
    EXPECT_EQ(ReadFile(app_ / "version.txt"), "2.0.3\n");
  }

  Sign(key, zip);
  unsigned long win = StartDownload(nginx_->url("/update.zip"), md5, 1);
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(WaitForPixel(win, kPictureX, kPictureY, Green, "signed-finish", 40s));
  EXPECT_NE(Log().find("package signature verified"), std::string::npos);
  Click(win, kActionX, kActionY + 3);  // restart
  EXPECT_EQ(WaitExit(40s), 0);
  EXPECT_EQ(ReadFile(app_ / "version.txt"), "2.1.0\n") << "package installed";
}

// The package is named update.zip only once its signature verified: an updater killed while the
// signature is still on its way (nginx sends it at 1 byte a second) leaves no update.zip, and a
// launcher run meanwhile, or after, installs nothing.
TEST_F(UpdaterWindowE2E, KilledWhileTheSignatureComesLeavesNothingToInstall) {
  nginx_.reset();
  testsupport::NginxOptions options;
  options.server_extra = "location ~ \\.sig$ { limit_rate 1; }";
  nginx_ = std::make_unique<testsupport::Nginx>(top_ / "nginx", options);
  ASSERT_TRUE(nginx_->running());
  const std::string key = (top_ / "vendor.pem").string();
  MakeKey(key, true);
  std::string md5 = Package("/update.zip", 1 << 20);
  Sign(key, nginx_->root() / "update.zip");
  fs::copy_file(NELOLAUNCH, app_ / "nelolaunch");
  auto launch = [&] {
    testsupport::Child launcher;
    testsupport::ChildOptions o;
    o.env = env_;
    ASSERT_TRUE(launcher.Start({(app_ / "nelolaunch").string()}, o));
    EXPECT_NE(launcher.Wait(30s), -1);
  };

  unsigned long win = StartDownload(nginx_->url("/update.zip"), md5);
  ASSERT_NE(win, 0u);
  // The package is complete and checked; its signature trickles in.
  ASSERT_TRUE(WaitUntil(
      [&] { return Log().find("fetching the package signature") != std::string::npos; }, 30s));
  std::this_thread::sleep_for(1s);
  Snap("signature-on-its-way", win);
  EXPECT_TRUE(updater_.Running());
  EXPECT_FALSE(fs::exists(app_ / "temp/update.zip"));
  launch();
  EXPECT_FALSE(fs::exists(app_ / "temp/update.zip"));
  EXPECT_EQ(ReadFile(app_ / "version.txt"), "2.0.3\n") << "the launcher installed something";

  updater_.Signal(SIGKILL);
  EXPECT_EQ(updater_.Wait(), 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(app_ / "temp/update.zip"));
  launch();
  EXPECT_EQ(ReadFile(app_ / "version.txt"), "2.0.3\n") << "the launcher installed something";
}

TEST_F(UpdaterWindowE2E, EnglishPromptContinuesOnEnterAndStopsOnEscape) {
  // ProgName "Pexa" names the client "" (the name without a four-character extension).
  std::ofstream(top_ / "config/Language") << "en-US\n";
  std::string md5 = Package("/slow/update.zip", 4 << 20);
  StartClient();
  StartUpdater(OfferArgs(nginx_->url("/slow/update.zip"), md5, 0));
  unsigned long win = FindWindow(kUpdaterClass);
  ASSERT_NE(win, 0u);
  EXPECT_EQ(ShellOutput("xdotool getwindowname " + std::to_string(win)), "Update Program");
  ASSERT_TRUE(WaitForPixel(win, kProbeX, kProbeY, Blue, "offer-en", 5s));
  Click(win, kActionX, kActionY);
  ASSERT_TRUE(WaitForPixel(win, kProbeX, 250, Blue, "downloading-en", 10s));
  Click(win, kCloseX, kCloseY);
  unsigned long prompt = FindWindow(kPromptClass);
  ASSERT_NE(prompt, 0u);
  EXPECT_EQ(ShellOutput("xdotool getwindowname " + std::to_string(prompt)), "lumasta提示");
  ASSERT_TRUE(WaitForPixel(prompt, kProbeX, kProbeY, Blue, "prompt-en", 5s));
  Key(prompt, "Return");
  ASSERT_TRUE(WaitUntil([&] { return WindowGone(kPromptClass); }, 5s));
  EXPECT_TRUE(updater_.Running());
  Click(win, kCloseX, kCloseY);
  prompt = FindWindow(kPromptClass);
  ASSERT_NE(prompt, 0u);
  Key(prompt, "Escape");
  EXPECT_EQ(WaitExit(15s), 0);
  EXPECT_FALSE(fs::exists(app_ / "temp/update.zip"));
}

TEST_F(UpdaterWindowE2E, EscapeOnTheOfferWritesMsg10AndEnds) {
  StartClient();
  StartUpdater(OfferArgs(nginx_->url("/update.zip"), "00", 0));
  unsigned long win = FindWindow(kUpdaterClass);
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(WaitForPixel(win, kProbeX, kProbeY, Blue, "offer", 5s));
  // The window took the focus when it was shown: the key goes to whatever has the focus.
  EXPECT_EQ(ShellOutput("xdotool getwindowfocus"), std::to_string(win));
  ShellOutput("xdotool key Escape");
  EXPECT_EQ(WaitExit(), 0);
  ASSERT_TRUE(WaitUntil([&] { return !EventTexts(rec_, "status").empty(); }, 3s));
  EXPECT_EQ(EventTexts(rec_, "status"), (std::vector<std::string>{"msg1:0"}));
}

TEST_F(UpdaterWindowE2E, WithoutADisplayTheUpdaterEndsWithMinusOne) {
  env_.erase("DISPLAY");
  unset_.push_back("DISPLAY");
  StartUpdater(OfferArgs(nginx_->url("/update.zip"), "00", 0));
  EXPECT_EQ(WaitExit(), -1);
  EXPECT_NE(Log().find("no display can be reached"), std::string::npos);
}

}  // namespace
