// stand_in_client: plays the client application for tests and the demo.
//
// It is copied under the executable name a test chooses (ProgName of the test's
// ProductConfig.xml). It reads ProductConfig.xml beside itself: it serves the status pipe
// "LU_" + LaunchName and the command pipe named by Pipe. Everything it sees goes, one line per
// event, to the file "events" in the record folder:
//   start PID ARGC          then one "arg PID TEXT" line per argument
//   ready PID               its pipes are served (and its window mapped, when asked for)
//   status PID TEXT         one read of the status pipe
//   command PID TEXT        one read of the command pipe
// TEXT is the bytes with "\\" for a backslash and "\xHH" for anything outside printable ASCII.
//
// Environment (the programs that start it pass theirs on):
//   STANDIN_RECORD        record folder (default: "standin-record" beside the executable)
//   STANDIN_WINDOW=1      map an X11 window of class "lumasta" titled with the executable name
//   STANDIN_STATUS_MODE   "message" serves the status pipe as a message-mode pipe
//   STANDIN_NO_STATUS=1   do not serve the status pipe
//   QORU_TEST_PID         the test that (through any number of programs) started it: once that
//                         process is gone the stand-in ends, so an aborted test leaves none behind
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml2.h>

#include "platform/named_pipe.h"

namespace {

std::string g_events;           // path of the events file
std::atomic<int> g_serving{0};  // pipes whose first instance exists

std::string Escape(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void Record(const std::string& line) {
  int fd = open(g_events.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string l = line + "\n";
  (void)!write(fd, l.data(), l.size());  // one write per line: lines of two instances never mix
  close(fd);
}

std::string ConfigValue(const std::string& file, const char* key) {
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(file.c_str()) != tinyxml2::XML_SUCCESS) return "";
  const tinyxml2::XMLElement* root = doc.RootElement();
  const tinyxml2::XMLElement* e = root ? root->FirstChildElement(key) : nullptr;
  const char* text = e ? e->GetText() : nullptr;
  return text ? text : "";
}

// Serves one pipe for the life of the process, one client and one read per instance.
void Serve(std::string name, platform::PipeMode mode, std::string tag) {
  std::string pid = std::to_string(getpid());
  for (bool first = true;; first = false) {
    platform::PipeServer server;
    std::string err, data;
    if (!server.Create(name, mode, &err)) {
      Record("error " + pid + " " + tag + " " + Escape(err));
      if (first) ++g_serving;
      return;
    }
    if (first) ++g_serving;
    if (server.Connect(&err) && server.Read(1 << 16, &data, &err)) {
      Record(tag + " " + pid + " " + Escape(data));
    }
  }
}

void RunWindow(const std::string& title) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    Record("error " + std::to_string(getpid()) + " window no-display");
    return;
  }
  int screen = DefaultScreen(dpy);
  Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 10, 10, 320, 200, 1,
                                 BlackPixel(dpy, screen), WhitePixel(dpy, screen));
  XClassHint hint;
  std::string cls = "lumasta";
  hint.res_name = cls.data();
  hint.res_class = cls.data();
  XSetClassHint(dpy, w, &hint);
  XStoreName(dpy, w, title.c_str());
  long pid = getpid();
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSelectInput(dpy, w, StructureNotifyMask);
  XMapWindow(dpy, w);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) break;
  }
  XSync(dpy, False);
  Record("ready " + std::to_string(getpid()));
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* test = getenv("QORU_TEST_PID"); test && atoi(test) > 0) {
    pid_t watched = atoi(test);
    std::thread([watched] {
      while (kill(watched, 0) == 0 || errno == EPERM)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      _exit(0);
    }).detach();
  }
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  std::string folder = exe.parent_path().string();
  const char* rec = getenv("STANDIN_RECORD");
  std::string record = rec && *rec ? rec : folder + "/standin-record";
  std::filesystem::create_directories(record);
  g_events = record + "/events";

  std::string pid = std::to_string(getpid());
  Record("start " + pid + " " + std::to_string(argc - 1));
  for (int i = 1; i < argc; ++i) Record("arg " + pid + " " + Escape(argv[i]));

  std::string config = folder + "/ProductConfig.xml";
  std::string launch_name = ConfigValue(config, "LaunchName");
  std::string command_pipe = ConfigValue(config, "Pipe");
  const char* mode = getenv("STANDIN_STATUS_MODE");
  platform::PipeMode status_mode = mode && std::string(mode) == "message"
                                       ? platform::PipeMode::kMessage
                                       : platform::PipeMode::kByte;
  const char* no_status = getenv("STANDIN_NO_STATUS");
  std::vector<std::thread> servers;
  if (!(no_status && std::string(no_status) == "1")) {
    servers.emplace_back(Serve, "LU_" + launch_name, status_mode, "status");
  }
  if (!command_pipe.empty()) {
    servers.emplace_back(Serve, command_pipe, platform::PipeMode::kByte, "command");
  }
  // Readiness is announced once every pipe has its first instance (or failed to get one).
  for (int i = 0; i < 500 && g_serving < static_cast<int>(servers.size()); ++i) usleep(10000);
  const char* window = getenv("STANDIN_WINDOW");
  if (window && std::string(window) == "1") {
    RunWindow(exe.filename().string());  // returns only when no display can be reached
    Record("ready " + pid);
  } else {
    Record("ready " + pid);
  }
  for (;;) pause();
}
