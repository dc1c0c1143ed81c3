/*
 * Checks ZipDownloader in two ways. It keeps the page-call parameter from its configuration until
 * SetPageCallParam replaces it, and it refuses a second StartThread while a download runs.
 * Destroying it while the download waits on a server that never answers must return within three
 * seconds and call neither errorNotify nor checkingNotify.
 */
#include "updater/zip_downloader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// A server that takes connections and never answers: the probe waits for its header.
class SilentServer {
 public:
  // Binding to port 0 on loopback lets the system pick a free port, which getsockname then reads
  // back. The results of the socket calls are not checked. Connections wait in the backlog of 8
  // and are never accepted, so a request sent here gets no reply.
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd_, 8);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ZipDownloaderTest, DestroyingTheDriverEndsARunningDownloadQuietly) {
  testsupport::TempTree tree("driver_test");
  ASSERT_FALSE(tree.path().empty());
  std::string dir = tree.str();
  SilentServer server;
  ZipDwCfg cfg;
  cfg.host = server.host();
  cfg.urlPath = "/update.zip";
  cfg.zipMd5 = "00";
  cfg.zipPath = dir + "/update.zip";
  cfg.pageCallParam = "from the command line";
  // The md5 "00" and the path in a fresh temporary tree only give the download something to ask
  // for; the server never answers, so neither is checked.
  auto driver = std::make_unique<ZipDownloader>(cfg);
  EXPECT_EQ("from the command line", driver->GetPageCallParam());
  driver->SetPageCallParam("page=2");
  EXPECT_EQ("page=2", driver->GetPageCallParam());

  std::atomic<int> callbacks{0};
  driver->errorNotify = [&](int32_t) { ++callbacks; };
  driver->checkingNotify = [&] { ++callbacks; };
  ASSERT_TRUE(driver->StartThread());
  EXPECT_FALSE(driver->StartThread());  // one download thread at a time
  // The pause gives the thread time to connect and start waiting for the header, so the
  // destruction below is timed while IsRunning is still true.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(driver->IsRunning());
  auto start = Clock::now();
  // reset runs ~ZipDownloader, which calls EndDownload; the next two checks require that this ends
  // the waiting download quickly and without reporting an error or a check.
  driver.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(0, callbacks);
}

}  // namespace
