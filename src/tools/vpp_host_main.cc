// vpp-host: plays the client of qoru_vpp. Makes the semaphores and the frame area, starts
// qoru_vpp, sends commands over its pipe, feeds frames from a Y4M stream or a PNG still (panned
// and zoomed into a clip), writes the processed frames as Y4M or PNGs, and prints frames per
// second and latency. For example:
//   ffmpeg -i clip.mp4 -f yuv4mpegpipe - | vpp-host --cmd 'setenabled##1##1' | ffplay -
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/usage.h"
#include "platform/process_list.h"
#include "tools/vpp_host/host_session.h"
#include "tools/vpp_host/video_io.h"
#include "vpp/frame_area.h"

namespace {

using vpphost::I420Image;

// Printed by --help through usage::Help and after every option error; QORU_VPP_DEFAULT is joined
// into the literal at compile time, so the built-in default path shows in the text.
constexpr char kUsage[] =
    "usage: vpp-host [options]\n"
    "  --vpp PATH          qoru_vpp to start (default: " QORU_VPP_DEFAULT
    ")\n"
    "  --cmd TEXT          command sent once the pipe is connected (repeatable, in order),\n"
    "                      e.g. 'setenabled##0##1' or 'setparams##1##{\"filter\":\"Warm\"}'\n"
    "  --cmd-at N:TEXT     command sent before frame N (0-based)\n"
    "  --settle-ms MS      pause after the first commands, so they apply before frame 0 (300)\n"
    "  --in FILE           Y4M input ('-' = standard input; the default without --png)\n"
    "  --png FILE          a still picture as input, made into a clip:\n"
    "  --frames N          clip length (60)          --size WxH   clip size (1280x720)\n"
    "  --fps N             clip frame rate (30)      --still      no pan and zoom\n"
    "  --focus X,Y         where the camera aims, fractions of the picture (0.5,0.3)\n"
    "  --headroom F        room added above the picture, a fraction of its height (0), for\n"
    "                      portraits whose head touches the top (a sticker above it shows)\n"
    "  --out FILE          processed frames as Y4M ('-' = standard output)\n"
    "  --png-out DIR       processed frames as PNGs DIR/after_NNNN.png\n"
    "  --before-out DIR    input frames as PNGs DIR/before_NNNN.png\n"
    "  --png-every K       only every K-th frame as PNG (1)\n"
    "  --no-copy           leave the output planes as they are instead of pre-filling them\n"
    "                      with the input (frames the effects leave alone then show stale data)\n"
    "  --timeout-ms MS     per frame and for start-up (30000)\n"
    "  --quiet             no per-run summary\n"
    "Statistics go to standard error; the exit code is 0 when qoru_vpp ended with 0 and every\n"
    "frame was answered.\n";

// Every setting of one run, filled by ParseOptions and read by Source and Run; the initialisers
// are the defaults the usage text names.
struct Options {
  std::string vpp = QORU_VPP_DEFAULT;
  std::vector<std::string> cmds;
  // Keyed by frame index, so several commands for one frame are all kept and sent in the order
  // given; an index past the last frame is never reached.
  std::multimap<int, std::string> cmds_at;
  int settle_ms = 300;
  std::string in, png, out, png_out, before_out;
  int frames = 60, width = 1280, height = 720, fps = 30, png_every = 1, timeout_ms = 30000;
  double focus_x = 0.5, focus_y = 0.3, headroom = 0.0;
  bool still = false, copy = true, quiet = false;
};

// Accepts "WxH" with both sides from 1 to qoru::kMaxFrameSide, e.g. "1280x720"; "0x720" or a side
// above the limit fails.
bool ParseSize(const std::string& s, int* w, int* h) {
  return sscanf(s.c_str(), "%dx%d", w, h) == 2 && *w > 0 && *h > 0 && *w <= qoru::kMaxFrameSide &&
         *h <= qoru::kMaxFrameSide;
}

// Walks argv once, left to right, so a repeated option's last value wins, except --cmd and
// --cmd-at, which accumulate; stops at the first unknown option or bad value, with the message in
// err.
bool ParseOptions(int argc, char** argv, Options* o, std::string* err) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it; false when the option is
    // the last argument.
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    // Whole decimal numbers from 0 to 1000000000; "12ms" leaves end on 'm' and "-1" is below 0, so
    // both are refused.
    auto number = [&](int* n) {
      std::string v;
      if (!value(&v)) return false;
      char* end = nullptr;
      long x = strtol(v.c_str(), &end, 10);
      if (*end != '\0' || x < 0 || x > 1000000000) return false;
      *n = static_cast<int>(x);
      return true;
    };
    std::string v;
    bool ok = true;
    if (a == "--vpp")
      ok = value(&o->vpp);
    else if (a == "--cmd")
      ok = value(&v), o->cmds.push_back(v);
    else if (a == "--cmd-at") {
      ok = value(&v);
      // Only the first colon splits, so the command may contain colons: "5:a:b" is command "a:b"
      // before frame 5; colon > 0 refuses an empty frame number.
      size_t colon = v.find(':');
      ok = ok && colon != std::string::npos && colon > 0;
      if (ok) o->cmds_at.emplace(atoi(v.substr(0, colon).c_str()), v.substr(colon + 1));
    } else if (a == "--settle-ms")
      ok = number(&o->settle_ms);
    else if (a == "--in")
      ok = value(&o->in);
    else if (a == "--png")
      ok = value(&o->png);
    else if (a == "--frames")
      ok = number(&o->frames);
    else if (a == "--size")
      ok = value(&v) && ParseSize(v, &o->width, &o->height);
    else if (a == "--fps")
      ok = number(&o->fps) && o->fps > 0;
    else if (a == "--focus") {
      char tail = 0;
      // The %c catches anything after the second number, so "0.5,0.3x" makes sscanf return 3 and
      // is refused; both fractions must lie in 0..1.
      ok = value(&v) && sscanf(v.c_str(), "%lf,%lf%c", &o->focus_x, &o->focus_y, &tail) == 2 &&
           o->focus_x >= 0.0 && o->focus_x <= 1.0 && o->focus_y >= 0.0 && o->focus_y <= 1.0;
    } else if (a == "--headroom") {
      char tail = 0;
      // The same trailing-text check for one number; headroom ranges from 0 to twice the picture
      // height.
      ok = value(&v) && sscanf(v.c_str(), "%lf%c", &o->headroom, &tail) == 1 &&
           o->headroom >= 0.0 && o->headroom <= 2.0;
    } else if (a == "--still")
      o->still = true;
    else if (a == "--out")
      ok = value(&o->out);
    else if (a == "--png-out")
      ok = value(&o->png_out);
    else if (a == "--before-out")
      ok = value(&o->before_out);
    else if (a == "--png-every")
      ok = number(&o->png_every) && o->png_every > 0;
    else if (a == "--no-copy")
      o->copy = false;
    else if (a == "--timeout-ms")
      ok = number(&o->timeout_ms);
    else if (a == "--quiet")
      o->quiet = true;
    else {
      *err = "unknown option " + a;
      return false;
    }
    if (!ok) {
      *err = "bad or missing value for " + a;
      return false;
    }
  }
  // One source only: a PNG still or a Y4M stream; with neither, standard input is read as Y4M.
  if (!o->png.empty() && !o->in.empty()) {
    *err = "--in and --png exclude each other";
    return false;
  }
  if (o->png.empty() && o->in.empty()) o->in = "-";
  return true;
}

// Frames from a Y4M stream or from a still.
class Source {
 public:
  // For a still, decodes the PNG once into still_ and takes the frame rate from --fps; for a
  // stream, opens it and reads the Y4M header through reader_, whose sides must not exceed
  // qoru::kMaxFrameSide. Keeps a pointer to o, which must outlive the Source.
  bool Open(const Options& o, std::string* err) {
    o_ = &o;
    if (!o.png.empty()) {
      vpphost::RgbaImage rgba;
      if (!vpphost::ReadPng(o.png, &rgba, err)) return false;
      vpphost::RgbaToI420(rgba, &still_);
      // The focus stays a place in the picture; headroom moves it down within the taller still.
      int added = static_cast<int>(o.headroom * still_.height);
      vpphost::AddHeadroom(still_, added, &still_);
      // The formula places the added rows above the picture: a 1000-row picture with headroom 0.2
      // gets 200 rows, and if the still then has 1200 rows, focus 0.3 becomes (200 + 300) / 1200 ≈
      // 0.417.
      focus_y_ = (still_.height - rgba.height + o.focus_y * rgba.height) / still_.height;
      fps_num_ = o.fps;
      return true;
    }
    file_ = o.in == "-" ? stdin : fopen(o.in.c_str(), "rb");
    if (file_ == nullptr) {
      *err = "cannot open " + o.in + ": " + strerror(errno);
      return false;
    }
    if (!reader_.Open(file_, err)) return false;
    if (reader_.width() > qoru::kMaxFrameSide || reader_.height() > qoru::kMaxFrameSide) {
      *err =
          "frames of " + std::to_string(reader_.width()) + "x" + std::to_string(reader_.height()) +
          " are larger than qoru_vpp processes (sides up to " +
          std::to_string(qoru::kMaxFrameSide) + "); scale them down, e.g. ffmpeg -vf scale=-2:1080";
      return false;
    }
    fps_num_ = reader_.fps_num();
    fps_den_ = reader_.fps_den();
    return true;
  }
  // Clears err first so Run can tell the end of input (false, err empty) from a failure (false,
  // err set). A still yields exactly o.frames frames, each a view that ClipFrame moves with index
  // over the clip; --still passes frame 0 of 1, so every view is the same.
  bool Next(int index, I420Image* frame, std::string* err) {
    err->clear();
    if (file_ != nullptr) return reader_.Next(frame, err);
    if (index >= o_->frames) return false;
    vpphost::ClipFrame(still_, o_->width, o_->height, o_->still ? 0 : index,
                       o_->still ? 1 : o_->frames, frame, o_->focus_x, focus_y_);
    return true;
  }
  // The chroma siting of the frames (a Y4M C tag): the stream's, or centred for a still.
  std::string colour() const { return file_ != nullptr ? reader_.colour() : "420jpeg"; }
  // Frame rate as a fraction for the Y4M header; a still keeps the denominator 1, so --fps 30 is
  // written as 30/1.
  int fps_num_ = 30, fps_den_ = 1;

 private:
  const Options* o_ = nullptr;
  FILE* file_ = nullptr;
  vpphost::Y4mReader reader_;
  I420Image still_;
  double focus_y_ = 0.3;
};

// E.g. ("shots", "after", 7) gives "shots/after_0007.png"; indexes above 9999 just get wider.
std::string PngPath(const std::string& dir, const char* kind, int index) {
  char name[64];
  snprintf(name, sizeof(name), "/%s_%04d.png", kind, index);
  return dir + name;
}

// Takes v by value so sorting leaves the caller's list alone, then picks the element at the
// rounded rank p·(n−1): with 5 values, p 0.5 gives index 2 and p 0.9 gives 3.6 + 0.5, index 4.
// Empty gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Returns 2 for set-up errors before qoru_vpp starts, 1 when the session cannot start, a frame or
// output fails, or qoru_vpp exits non-zero, else 0. Start-up commands are sent and settled before
// frame 0; each frame then gets its due commands, is put, exchanged, fetched and written; quit
// comes last.
int Run(const Options& o) {
  std::string err;
  Source source;
  if (!source.Open(o, &err)) {
    fprintf(stderr, "vpp-host: %s\n", err.c_str());
    return 2;
  }
  FILE* out = nullptr;
  if (!o.out.empty()) {
    // Y4M is binary; refusing a terminal on descriptor 1 keeps it off the screen.
    if (o.out == "-" && isatty(1)) {
      fprintf(stderr, "vpp-host: not writing Y4M to a terminal; pipe it or use --out FILE\n");
      return 2;
    }
    out = o.out == "-" ? stdout : fopen(o.out.c_str(), "wb");
    if (out == nullptr) {
      fprintf(stderr, "vpp-host: cannot write %s: %s\n", o.out.c_str(), strerror(errno));
      return 2;
    }
  }

  // The picture folders are made as needed, before anything is started.
  for (const std::string& dir : {o.png_out, o.before_out}) {
    std::error_code ec;
    // create_directories also returns false when the folder already exists, with ec clear, so only
    // a set ec is an error.
    if (!dir.empty() && !std::filesystem::create_directories(dir, ec) && ec) {
      fprintf(stderr, "vpp-host: cannot make folder %s: %s\n", dir.c_str(), ec.message().c_str());
      return 2;
    }
  }

  vpphost::HostSession session;
  vpphost::HostNames names = vpphost::MakeHostNames();
  // Each step runs only if the one before succeeded. Sending the child's standard output to
  // standard error keeps anything it prints out of Y4M written to standard output.
  if (!session.Create(names, qoru::kFrameAreaSize, &err) ||
      !session.Launch(o.vpp, vpphost::VppArguments(names, platform::CurrentProcessId()),
                      /*child_stdout_to_stderr=*/true, &err) ||
      !session.WaitStartRelease(o.timeout_ms, &err) || !session.ConnectPipe(o.timeout_ms, &err)) {
    fprintf(stderr, "vpp-host: %s\n", err.c_str());
    int code = 0;
    // If qoru_vpp already ended, waits up to 5 s to report its exit code.
    if (session.WaitExit(5000, &code)) fprintf(stderr, "vpp-host: qoru_vpp exit code %d\n", code);
    return 1;
  }
  // A command that cannot be sent is reported but does not end the run.
  for (const auto& c : o.cmds) {
    if (!session.Send(c, &err)) fprintf(stderr, "vpp-host: command not sent: %s\n", err.c_str());
  }
  if (!o.cmds.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(o.settle_ms));

  vpphost::Y4mWriter writer;
  std::vector<double> latency;
  bool failed = false;
  I420Image frame, processed;
  // Timing starts after start-up and settling, so frames per second cover the frame loop,
  // including the settle pauses of --cmd-at.
  auto t0 = std::chrono::steady_clock::now();
  int index = 0;
  for (;; ++index) {
    if (!source.Next(index, &frame, &err)) {
      if (!err.empty()) {
        fprintf(stderr, "vpp-host: %s\n", err.c_str());
        failed = true;
      }
      break;
    }
    auto range = o.cmds_at.equal_range(index);
    for (auto it = range.first; it != range.second; ++it) {
      if (!session.Send(it->second, &err)) fprintf(stderr, "vpp-host: %s\n", err.c_str());
    }
    // The settle pause follows only frames that had commands.
    if (range.first != range.second) {
      std::this_thread::sleep_for(std::chrono::milliseconds(o.settle_ms));
    }
    // Puts the input into the frame area; with o.copy the output planes are pre-filled with it
    // too.
    session.PutFrame(frame, o.copy);
    double ms = 0;
    // Hands the frame over and waits up to timeout_ms, reporting the round-trip in ms; a failure
    // ends the loop.
    if (!session.Exchange(o.timeout_ms, &ms, &err)) {
      fprintf(stderr, "vpp-host: frame %d: %s\n", index, err.c_str());
      failed = true;
      break;
    }
    latency.push_back(ms);
    session.GetOutput(&processed);
    if (out != nullptr) {
      // The header carries the frame size, known only once a frame was read, so the writer is
      // opened at index 0.
      if (index == 0 && !writer.Open(out, frame.width, frame.height, source.fps_num_,
                                     source.fps_den_, &err, source.colour())) {
        fprintf(stderr, "vpp-host: %s\n", err.c_str());
        failed = true;
        break;
      }
      if (!writer.Write(processed, &err)) {
        fprintf(stderr, "vpp-host: %s\n", err.c_str());
        failed = true;
        break;
      }
    }
    // Index 0 always qualifies: with --png-every 10, frames 0, 10, 20 … are written.
    if (index % o.png_every == 0) {
      // A picture that cannot be written ends the run like a Y4M write error: it was asked for.
      if ((!o.png_out.empty() &&
           !vpphost::WritePng(PngPath(o.png_out, "after", index), processed, &err)) ||
          (!o.before_out.empty() &&
           !vpphost::WritePng(PngPath(o.before_out, "before", index), frame, &err))) {
        fprintf(stderr, "vpp-host: %s\n", err.c_str());
        failed = true;
        break;
      }
    }
  }
  // Taken before the output is flushed and qoru_vpp is ended, so neither counts.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (out != nullptr) fflush(out);
  if (out != nullptr && out != stdout) fclose(out);

  long peak_kb = 0;
  // Queried before quit is sent, while the session's process id still names qoru_vpp.
  bool have_peak = platform::ProcessPeakMemoryKb(session.pid(), &peak_kb);
  if (!session.Send("quit", &err)) fprintf(stderr, "vpp-host: quit not sent: %s\n", err.c_str());
  int code = 0;
  // qoru_vpp is told to quit and awaited even after a failed frame; a wait that fails marks the
  // run failed.
  if (!session.WaitExit(o.timeout_ms, &code)) {
    fprintf(stderr, "vpp-host: qoru_vpp did not end after quit; ending it\n");
    failed = true;
  } else {
    fprintf(stderr, "vpp-host: qoru_vpp exit code %d\n", code);
  }
  if (!o.quiet && !latency.empty()) {
    // The size printed is that of the last frame read.
    fprintf(stderr,
            "vpp-host: %zu frames %dx%d, %.1f frames/s, latency median %.2f ms, p90 %.2f ms\n",
            latency.size(), frame.width, frame.height, latency.size() / seconds,
            Percentile(latency, 0.5), Percentile(latency, 0.9));
  }
  if (!o.quiet && have_peak) {
    fprintf(stderr, "vpp-host: qoru_vpp peak memory %.1f MiB\n", peak_kb / 1024.0);
  }
  return failed || code != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string err;
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  if (!ParseOptions(argc, argv, &o, &err)) {
    fprintf(stderr, "vpp-host: %s\n%s", err.c_str(), kUsage);
    return 2;
  }
  return Run(o);
}
