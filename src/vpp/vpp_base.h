// The effects engine of the video pre-processor: effect settings, effect handles, GL textures and
// frame dumps; loads the effect resources from vppres/ in the application folder, processes one
// I420 frame at a time and applies the host's parameter commands. The host link (shared-memory
// frames, command pipe, watchdog) derives from it and provides InitInternal, Start and Stop.
#ifndef QORU_VPP_VPP_BASE_H_
#define QORU_VPP_VPP_BASE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effects/st_mobile.h"
#include "effects/st_mobile_background.h"
#include "vpp/background_loader.h"
#include "vpp/command_queue.h"
#include "vpp/effect_records.h"
#include "vpp/failure_run.h"
#include "vpp/launch_arguments.h"
#include "vpp/segment_worker.h"

namespace Json {
class Value;
}

namespace qoru {

class VppConfig;
class FrameDumpWriter;

// A texture field that holds no texture yet.
constexpr unsigned int kNoTexture = 0xFFFFFFFFu;
// Detection flags before an active sticker said what it needs.
constexpr uint64_t kDetectFlagsNotSet = 0x00FFFFFFull;

// Holds the engine's re-entrant lock for its lifetime. The entry count lets a holder that entered
// more than once leave as often when it ends.
class CritScope {
 public:
  explicit CritScope(std::recursive_mutex* lock) : lock_(lock) { lock_->lock(); }
  virtual ~CritScope() {
    for (int i = 0; i < count_; ++i) lock_->unlock();
  }
  CritScope(const CritScope&) = delete;
  CritScope& operator=(const CritScope&) = delete;

 private:
  std::recursive_mutex* lock_;
  int count_ = 1;
};

class VppBase {
 public:
  // Application folder: the running executable's folder, ending with '/'.
  VppBase();
  // Application folder given (it must end with '/'): tests and tools that run the engine over a
  // folder of their own.
  explicit VppBase(const std::string& app_dir);

  // Host link (provided by the derived class), in this order.
  virtual bool InitInternal() = 0;  // opens the shared objects, starts the watchdog
  virtual void Start() = 0;         // the work loop; returns after Release()
  virtual void Stop() = 0;          // asks the work loop to end

  virtual ~VppBase();
  VppBase(const VppBase&) = delete;
  VppBase& operator=(const VppBase&) = delete;

  // Set-up: copies the arguments, reads the configuration, InitInternal, processor check, GL
  // context, then each loader once. False only when InitInternal or the GL context fails.
  bool Initialize(const LaunchArguments& args);
  // Fills the three lists and the dump settings from vppres/VppConfig.xml; true when all three
  // lists are non-empty.
  bool LoadParams();

  // Lazy, idempotent loaders: true when the effect's handle exists after the call.
  bool CheckBeautify();
  bool CheckFilter();
  bool CheckSticker();
  // The background effect: its model is loaded by the first kind-3 command or frame, never
  // before, on a thread of its own (background_loader.h). True when the handle exists; false
  // while it loads or when it failed. Never waits for the load.
  bool CheckBackground();
  // Starts the background's load when needed and waits for it: true once the handle exists,
  // false when it failed or the engine ends meanwhile. For the command thread (a kind-3 setting
  // needs the handle) and tests; frames never wait.
  bool WaitForBackground();

  // Destroys the handles and takes down the GL context (end of the work loop).
  void Release();

  // One frame (main thread, GL context current). The output planes have the input's strides.
  // True with the output written when the effects ran (not written while stop_ is set); true
  // without touching the output when no effect is enabled; false (output untouched) when the
  // frame cannot be processed.
  bool ProcessI420Frame(const uint8_t* src_y, int stride_y, const uint8_t* src_u, int stride_u,
                        const uint8_t* src_v, int stride_v, int width, int height, uint8_t* dst_y,
                        uint8_t* dst_u, uint8_t* dst_v);

  // A command from the host's pipe (or the watchdog); may modify `text`. Implemented by the host
  // link (vpp_dispatch.cc). The ends ("quit", "force_quit", "broken") act at once; effect
  // commands are queued and applied in order on the command thread.
  void DispatchPipeMessage(char* text);
  // Returns once the effect commands dispatched so far have been applied.
  void WaitForEffectCommands() { commands_.Drain(); }

  // Parameter commands (pipe thread).
  void SetParams(int type, const std::string& json);
  void ApplyParams(int type, const Json::Value& params);
  void SetEnabled(int type, bool enabled);
  bool SetBeautifyParam(const std::string& name, int value);
  bool SetFilterStyle(const std::string& name);
  bool SetSticker(int id);
  // {"mode":"blur"|"image","strength":0..100,"name":"<st_background> Item"}; false (logged)
  // when refused.
  bool SetBackground(const Json::Value& members);

  const std::string& app_dir() const { return app_dir_; }

  // What the engine holds at this moment, for diagnosis; the tests observe the engine through it.
  struct Status {
    bool beautify_enabled = false, filter_enabled = false, sticker_enabled = false;
    bool filter_loaded = false;  // the filter's handle exists
    // source, beautify, filter, sticker (kNoTexture until first made)
    unsigned int textures[4] = {kNoTexture, kNoTexture, kNoTexture, kNoTexture};
    std::string filter_style;  // the style file in force (read when it was chosen)
    bool stop = false;         // "quit" or an end of the run was asked
    uint64_t detect_flags = 0;
    uint64_t detect_runs = 0;         // detections run so far
    bool detect_buffer_used = false;  // the input had to be gathered for the detector
    std::vector<BeautifyParamRecord> beautify_params;
    size_t sticker_count = 0;
    bool background_enabled = false;
    bool background_loaded = false;  // the background's handle exists (its model was read)
    unsigned int background_texture = kNoTexture;
    std::string background_image;  // the picture chosen (its path), or ""
    uint64_t segment_runs = 0;     // frames segmented so far
  };
  Status GetStatus();

 protected:
  // The configuration file object, made on first use.
  VppConfig* Config();
  // Allocates (or re-sizes) a texture of the registry and optionally fills it with RGBA pixels.
  static bool PrepareTexture(unsigned int* texture, int width, int height, const uint8_t* pixels);

  // ---- Fields. Those marked [host link] are what SenstimeWrapperWin reads or writes. ----
  std::atomic<bool> stop_{false};  // [host link] set by "quit"; output is not written while set
  std::string app_dir_;            // ends with '/'
  LaunchArguments args_;           // [host link] copy made by Initialize

  std::vector<BeautifyParamRecord> beautify_params_;
  std::vector<FilterRecord> filters_;
  std::vector<StickerRecord> stickers_;  // rebuilt by SetSticker under lock_

  uint8_t* frame_area_ = nullptr;  // [host link] mapped view of the host's frame area
  std::unique_ptr<FrameDumpWriter> dump_writer_;

  // Switched only by the host's commands (pipe thread), read by the frame loop.
  std::atomic<bool> beautify_enabled_{false};
  std::atomic<bool> filter_enabled_{false};
  std::atomic<bool> sticker_enabled_{false};
  std::atomic<bool> background_enabled_{false};

  // Written by the loaders (under lock_) and Release.
  st_handle_t human_action_handle_ = nullptr;
  st_handle_t beautify_handle_ = nullptr;
  st_handle_t filter_handle_ = nullptr;
  st_handle_t sticker_handle_ = nullptr;
  st_handle_t background_handle_ = nullptr;

  unsigned int source_texture_ = kNoTexture;
  unsigned int beautify_texture_ = kNoTexture;
  unsigned int filter_texture_ = kNoTexture;
  unsigned int sticker_texture_ = kNoTexture;
  unsigned int background_texture_ = kNoTexture;

  // The filter model in force (set by the loader and SetFilterStyle), under lock_.
  std::string current_filter_style_;

  std::atomic<uint64_t> detect_flags_{kDetectFlagsNotSet};

  std::string models_folder_;    // ends with '/'
  std::string filters_folder_;   // no trailing '/'
  std::string stickers_folder_;  // no trailing '/'
  std::vector<std::string> found_filter_models_;
  std::vector<std::string> found_sticker_packages_;
  // The background's settings as last chosen (under lock_), applied when its handle is made.
  std::string background_mode_ = "blur";
  int background_strength_ = 70;
  std::string background_image_;  // path of the picture in force, or ""
  std::vector<FilterRecord> backgrounds_;
  bool background_model_failed_ = false;
  std::string failed_background_model_stamp_;
  std::string loading_background_model_stamp_;  // of the model file the running load reads
  // Takes over a finished load of the background's model (under lock_).
  bool AdoptBackground(const BackgroundLoader::Result& result);
  // Makes the background's handle off the frame thread and outside lock_. Tests put a loader
  // with another Create in its place.
  std::unique_ptr<BackgroundLoader> background_loader_ =
      std::make_unique<BackgroundLoader>(st_mobile_background_create);
  uint64_t segment_runs_ = 0;
  // Segments each frame while the frame thread gets it ready for the GPU.
  std::unique_ptr<SegmentWorker> segment_worker_ = std::make_unique<SegmentWorker>();

  std::recursive_mutex lock_;  // the loaders, Release, the sticker list and the filter style

  bool save_frame_ = false;
  int32_t saved_count_ = 0;
  int32_t save_count_ = 0;

  // Not part of the original record: kept across frames of one size (the per-frame buffers).
  std::vector<uint8_t> rgba_buffer_;
  std::vector<uint8_t> output_buffer_;
  std::vector<uint8_t> detect_buffer_;  // the input gathered into one block for the detector
  std::unique_ptr<VppConfig> config_;
  std::mutex config_lock_;  // the configuration object: reloads and writes from the pipe thread
  // Detections run so far (diagnosis: shows whether a frame needed the detector).
  uint64_t detect_runs_ = 0;

  // Effect commands from the pipe (see DispatchPipeMessage); at most this many wait.
  static constexpr size_t kMaxWaitingCommands = 1024;
  void ApplyEffectCommand(std::string text);
  CommandQueue commands_{kMaxWaitingCommands};

  // The face model's stamp (size and time) when it last failed to load, under lock_.
  bool face_model_failed_ = false;
  std::string failed_face_model_stamp_;
  // Runs of repeated failures, each logged once (see failure_run.h).
  FailureRun beautify_load_, filter_load_, sticker_load_;
  FailureRun bad_frame_, detect_step_, beautify_step_, filter_step_, sticker_step_;
  FailureRun background_load_, segment_step_, background_step_;
};

}  // namespace qoru

#endif  // QORU_VPP_VPP_BASE_H_
