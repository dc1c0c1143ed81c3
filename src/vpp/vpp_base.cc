#include "vpp/vpp_base.h"

#include <easylogging++.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "effects/st_mobile_background.h"
#include "platform/exe_path.h"
#include "platform/file_info.h"
#include "vpp/frame_dump.h"
#include "vpp/gl_context.h"
#include "vpp/host_text.h"
#include "vpp/vpp_config.h"

namespace qoru {

namespace {

const char kFaceModel[] = "M_SenseME_Face_Video_5.3.3.model";
const char kSegmentationModel[] = "selfie_segmentation.model";
const char* const kStickerSubModels[] = {"M_Segment_4.9.12.model",
                                         "M_SenseME_Avatar_Help_2.2.0.model"};
// Folders nested deeper than this are not searched: a link that points back up would otherwise
// make the search endless.
constexpr int kMaxSearchDepth = 16;

// Appends the names under `folder` (recursively, at the point where each subfolder is met) that
// contain `wanted`; names starting with a dot are passed over. Only bare names are kept.
void SearchFolder(const std::string& folder, const std::string& wanted, int depth,
                  std::vector<std::string>* found) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(folder, &entries, nullptr)) return;
  for (const platform::DirEntry& e : entries) {
    if (e.name.empty() || e.name[0] == '.') continue;
    if (e.is_directory) {
      if (depth < kMaxSearchDepth) SearchFolder(folder + "/" + e.name, wanted, depth + 1, found);
    } else if (e.name.find(wanted) != std::string::npos) {
      found->push_back(e.name);
    }
  }
}

// The file of the first selected record; when none is selected, the first file found on disk.
template <typename Record>
std::string ChosenFile(const std::vector<Record>& records, const std::vector<std::string>& found) {
  for (const Record& r : records) {
    if (r.selected) return r.file;
  }
  return found.front();
}

// The effects library's failure reasons (a shader that does not compile, a refused model or
// package) go to our log beside the codes the engine logs. They name files, and names come from
// the settings file: a line break in one must not start a line of its own.
void LogEffectsFailure(const char* message) { LOG(ERROR) << LogSafe(message); }

class Stopwatch {
 public:
  long long Ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// What tells one version of a file from another: its size and modification time ("" when it
// is missing or not a regular file).
std::string FileStamp(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return "";
  uintmax_t size = fs::file_size(path, ec);
  if (ec) return "";
  auto time = fs::last_write_time(path, ec);
  if (ec) return "";
  return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
}

// Logs a loader's failure when it starts a run of failures (the loaders are retried on every
// frame that needs them) and answers false.
bool LoaderFailed(FailureRun* run, const std::string& what) {
  if (run->Starts(what)) LOG(ERROR) << what;
  return false;
}

}  // namespace

VppBase::VppBase() : VppBase(platform::ExecutableDir()) {}

VppBase::VppBase(const std::string& app_dir)
    : app_dir_(app_dir), dump_writer_(std::make_unique<FrameDumpWriter>()) {
  LOG(INFO) << "VppBase Ctor";
}

// The command thread may be inside a command that uses the handles and the members below; one
// that waits for the background's load is woken first.
VppBase::~VppBase() {
  background_loader_->Abandon();
  commands_.Close();
}

VppConfig* VppBase::Config() {
  if (!config_) config_ = std::make_unique<VppConfig>(app_dir_);
  return config_.get();
}

bool VppBase::Initialize(const LaunchArguments& args) {
  args_ = args;
  commands_.Open();
  st_mobile_set_log_sink(&LogEffectsFailure);
  LoadParams();
  if (!InitInternal()) return false;
  RunProcessorCheck(app_dir_);

  Stopwatch gl_time;
  if (!InitGL(app_dir_)) {
    LOG(ERROR) << "init opengl failed";
    return false;
  }
  LOG(INFO) << "time for init opengl: " << gl_time.Ms() << " ms";
  const char* version = st_mobile_get_version();
  LOG(INFO) << "SDK version: " << (version ? version : "");

  Stopwatch beautify_time;
  if (!CheckBeautify()) LOG(ERROR) << "Failed to initialize beautify";
  LOG(INFO) << "time for load beautify resources: " << beautify_time.Ms() << " ms";
  Stopwatch filter_time;
  if (!CheckFilter()) LOG(ERROR) << "Failed to initialize filter";
  LOG(INFO) << "time for load filter resources: " << filter_time.Ms() << " ms";
  Stopwatch sticker_time;
  if (!CheckSticker()) LOG(ERROR) << "Failed to initialize sticker";
  LOG(INFO) << "time for load sticker resources: " << sticker_time.Ms() << " ms";

  LOG(INFO) << "Qoru video pre-processor initialize done";
  return true;
}

VppBase::Status VppBase::GetStatus() {
  Status s;
  s.beautify_enabled = beautify_enabled_;
  s.filter_enabled = filter_enabled_;
  s.sticker_enabled = sticker_enabled_;
  s.stop = stop_;
  s.textures[0] = source_texture_;
  s.textures[1] = beautify_texture_;
  s.textures[2] = filter_texture_;
  s.textures[3] = sticker_texture_;
  s.detect_flags = detect_flags_;
  s.detect_runs = detect_runs_;
  s.detect_buffer_used = !detect_buffer_.empty();
  CritScope lock(&lock_);
  s.filter_loaded = filter_handle_ != nullptr;
  s.filter_style = current_filter_style_;
  s.beautify_params = beautify_params_;
  s.sticker_count = stickers_.size();
  s.background_enabled = background_enabled_;
  s.background_loaded = background_handle_ != nullptr;
  s.background_texture = background_texture_;
  s.background_image = background_image_;
  s.segment_runs = segment_runs_;
  return s;
}

bool VppBase::LoadParams() {
  std::lock_guard<std::mutex> config_lock(config_lock_);
  VppConfig* config = Config();
  std::vector<BeautifyParamRecord> beautify;
  std::vector<FilterRecord> filters;
  std::vector<StickerRecord> stickers;
  config->ReadBeautifyParams(&beautify);
  config->ReadFilters(&filters);
  config->ReadStickers(&stickers);
  std::vector<FilterRecord> backgrounds;
  config->ReadBackgrounds(&backgrounds);
  std::string background_mode;
  int background_strength = 0;
  config->ReadBackgroundMode(&background_mode, &background_strength);
  bool save_frame = false;
  int save_count = 0;
  config->ReadSaveFrame(&save_frame, &save_count);
  {
    CritScope lock(&lock_);
    beautify_params_ = std::move(beautify);
    filters_ = std::move(filters);
    stickers_ = std::move(stickers);
    backgrounds_ = std::move(backgrounds);
    background_mode_ = background_mode;
    background_strength_ = background_strength;
    background_image_.clear();
    // The first selected picture, as filters and stickers take theirs.
    for (const FilterRecord& b : backgrounds_) {
      if (b.selected) {
        background_image_ = app_dir_ + "vppres/backgrounds/" + b.file;
        break;
      }
    }
  }
  save_frame_ = save_frame;
  save_count_ = save_count;
  LOG(INFO) << "beautify parameters: " << beautify_params_.size();
  LOG(INFO) << "filter parameters: " << filters_.size();
  LOG(INFO) << "sticker parameters: " << stickers_.size();
  LOG(INFO) << "save frame: " << (save_frame_ ? 1 : 0) << ", count: " << save_count_;
  return !beautify_params_.empty() && !filters_.empty() && !stickers_.empty();
}

bool VppBase::CheckBeautify() {
  CritScope lock(&lock_);
  if (beautify_handle_ != nullptr) return true;
  models_folder_ = app_dir_ + "vppres/models/";
  if (!platform::IsDirectory(models_folder_)) {
    return LoaderFailed(&beautify_load_, "Not found models folder: " + models_folder_);
  }
  // A human-action handle left from an earlier attempt whose beautify handle failed is reused.
  if (human_action_handle_ == nullptr) {
    std::string model = models_folder_ + kFaceModel;
    // A model that did not load is read again only once it changed: the loader is retried on
    // every frame, and reading a damaged model costs time (and the library's report) each time.
    std::string stamp = FileStamp(model);
    if (face_model_failed_ && stamp == failed_face_model_stamp_) return false;
    int rc = st_mobile_human_action_create(model.c_str(), 0x000201E0, &human_action_handle_);
    face_model_failed_ = rc != ST_OK || human_action_handle_ == nullptr;
    failed_face_model_stamp_ = stamp;
    if (face_model_failed_) {
      human_action_handle_ = nullptr;
      return LoaderFailed(&beautify_load_,
                          "st_mobile_human_action_create return fail code:" + std::to_string(rc) +
                              " (" + st_mobile_result_text(rc) + ") for " + LogSafe(model));
    }
    LOG(INFO) << "st_mobile_human_action handle = " << human_action_handle_;
  }
  st_handle_t handle = nullptr;
  if (st_mobile_beautify_create(&handle) != ST_OK || handle == nullptr) {
    return LoaderFailed(&beautify_load_, "st_mobile_beautify_create return fail");
  }
  beautify_load_.End();
  beautify_handle_ = handle;
  LOG(INFO) << "st_mobile_beautify handle = " << beautify_handle_;
  for (const BeautifyParamRecord& p : beautify_params_) SetBeautifyParam(p.name, p.value);
  return true;
}

bool VppBase::CheckFilter() {
  CritScope lock(&lock_);
  if (filter_handle_ != nullptr) return true;
  filters_folder_ = app_dir_ + "vppres/filters";
  if (!platform::IsDirectory(filters_folder_)) {
    return LoaderFailed(&filter_load_, "Not found filter folder: " + filters_folder_);
  }
  found_filter_models_.clear();  // a retry searches afresh
  SearchFolder(filters_folder_, ".model", 0, &found_filter_models_);
  if (found_filter_models_.empty()) {
    return LoaderFailed(&filter_load_, "Not found any filter model files in" + filters_folder_);
  }
  LOG(INFO) << "Filter model count: " << found_filter_models_.size();
  st_handle_t handle = nullptr;
  if (st_mobile_gl_filter_create(&handle) != ST_OK || handle == nullptr) {
    return LoaderFailed(&filter_load_, "st_mobile_gl_filter_create return fail");
  }
  filter_load_.End();
  filter_handle_ = handle;
  LOG(INFO) << "st_mobile_gl_filter handle=" << filter_handle_;

  std::string chosen = ChosenFile(filters_, found_filter_models_);
  std::string path = filters_folder_ + "/" + chosen;
  if (!platform::Exists(path)) {
    LOG(ERROR) << "Not found selected filter model: " << LogSafe(path);
    return true;
  }
  LOG(INFO) << "Want to set filter style: " << LogSafe(chosen);
  int rc = st_mobile_gl_filter_set_style(filter_handle_, path.c_str());
  if (rc != ST_OK) {
    LOG(ERROR) << "st_mobile_gl_filter_set_style return fail code:" << rc << " ("
               << st_mobile_result_text(rc) << ") for " << LogSafe(path);
    return false;
  }
  current_filter_style_ = path;
  LOG(INFO) << "Success set filter: " << LogSafe(path);
  return true;
}

bool VppBase::CheckSticker() {
  CritScope lock(&lock_);
  if (sticker_handle_ != nullptr) return true;
  stickers_folder_ = app_dir_ + "vppres/stickers";
  if (!platform::IsDirectory(stickers_folder_)) {
    return LoaderFailed(&sticker_load_, "Not found stickers folder: " + stickers_folder_);
  }
  if (human_action_handle_ == nullptr) {
    return LoaderFailed(&sticker_load_,
                        "Initialize sticker should initialize human action handle first");
  }
  found_sticker_packages_.clear();  // a retry searches afresh
  SearchFolder(stickers_folder_, ".zip", 0, &found_sticker_packages_);
  if (found_sticker_packages_.empty()) {
    return LoaderFailed(&sticker_load_, "Not found any model files in " + stickers_folder_);
  }
  for (const char* name : kStickerSubModels) {
    std::string path = models_folder_ + name;
    if (!platform::Exists(path)) continue;
    int rc = st_mobile_human_action_add_sub_model(human_action_handle_, path.c_str());
    if (rc != ST_OK) LOG(ERROR) << "Failed to load sub model " << LogSafe(path) << ", error=" << rc;
  }
  st_handle_t handle = nullptr;
  if (st_mobile_sticker_create(&handle) != ST_OK || handle == nullptr) {
    return LoaderFailed(&sticker_load_, "st_mobile_sticker_create return fail");
  }
  sticker_load_.End();
  sticker_handle_ = handle;
  LOG(INFO) << "st_mobile_sticker handle = " << sticker_handle_;

  std::string path = stickers_folder_ + "/" + ChosenFile(stickers_, found_sticker_packages_);
  if (!platform::Exists(path)) {
    LOG(ERROR) << "Not found selected model: " << LogSafe(path);
    return true;
  }
  int rc = st_mobile_sticker_change_package(sticker_handle_, path.c_str(), nullptr);
  if (rc != ST_OK) {
    LOG(ERROR) << "st_mobile_sticker_change_package return fail code:" << rc << " ("
               << st_mobile_result_text(rc) << ") for " << LogSafe(path);
    return false;
  }
  LOG(INFO) << "select sticker: " << LogSafe(path);
  uint64_t flags = 0;
  if (st_mobile_sticker_get_trigger_action(sticker_handle_, &flags) != ST_OK) {
    LOG(ERROR) << "st_mobile_sticker_get_trigger_action return fail";
    return false;
  }
  detect_flags_ = flags;
  return true;
}

bool VppBase::CheckBackground() {
  CritScope lock(&lock_);
  if (background_handle_ != nullptr) return true;
  BackgroundLoader::Result result;
  if (background_loader_->Take(&result)) return AdoptBackground(result);
  if (background_loader_->busy()) return false;
  std::string model = app_dir_ + "vppres/models/" + kSegmentationModel;
  // As the face model: a model that failed is read again only once it changed.
  std::string stamp = FileStamp(model);
  if (background_model_failed_ && stamp == failed_background_model_stamp_) return false;
  loading_background_model_stamp_ = stamp;
  background_loader_->Start(
      model, {background_mode_ == "image", background_strength_ / 100.0f, background_image_});
  return false;
}

bool VppBase::AdoptBackground(const BackgroundLoader::Result& result) {
  const std::string model = app_dir_ + "vppres/models/" + kSegmentationModel;
  background_model_failed_ = result.rc != ST_OK;
  failed_background_model_stamp_ = loading_background_model_stamp_;
  if (background_model_failed_) {
    return LoaderFailed(
        &background_load_,
        "st_mobile_background_create return fail code:" + std::to_string(result.rc) + " (" +
            st_mobile_result_text(result.rc) + ") for " + LogSafe(model));
  }
  background_load_.End();
  background_handle_ = result.handle;
  LOG(INFO) << "st_mobile_background handle = " << background_handle_;
  if (result.image_rc != ST_OK) {
    LOG(ERROR) << "st_mobile_background_set_image return fail code:" << result.image_rc << " ("
               << st_mobile_result_text(result.image_rc) << ") for " << LogSafe(background_image_);
    background_image_.clear();
  }
  return true;
}

bool VppBase::WaitForBackground() {
  for (;;) {
    if (CheckBackground()) return true;
    if (!background_loader_->busy()) return false;  // it failed (logged by CheckBackground)
    if (!background_loader_->Wait()) return false;  // the engine ends
  }
}

void VppBase::Release() {
  // A load of the background's model that runs is left to finish (and destroy its handle) on
  // its own; a command waiting for it ends now. Commands still waiting are dropped; one that
  // runs ends before its handles go.
  background_loader_->Abandon();
  size_t dropped = commands_.Close();
  if (dropped > 0) LOG(INFO) << "Effect commands dropped at the end: " << dropped;
  CritScope lock(&lock_);
  LOG(INFO) << "release handle and resources";
  if (human_action_handle_ != nullptr) {
    LOG(INFO) << "st_mobile_human_action_destroy";
    st_mobile_human_action_destroy(human_action_handle_);
    human_action_handle_ = nullptr;
  }
  if (beautify_handle_ != nullptr) {
    LOG(INFO) << "st_mobile_beautify_destroy";
    st_mobile_beautify_destroy(beautify_handle_);
    beautify_handle_ = nullptr;
  }
  if (filter_handle_ != nullptr) {
    LOG(INFO) << "st_mobile_gl_filter_destroy";
    st_mobile_gl_filter_destroy(filter_handle_);
    filter_handle_ = nullptr;
  }
  if (sticker_handle_ != nullptr) {
    LOG(INFO) << "st_mobile_sticker_destroy";
    st_mobile_sticker_destroy(sticker_handle_);
    sticker_handle_ = nullptr;
  }
  segment_worker_->Stop();
  if (background_handle_ != nullptr) {
    LOG(INFO) << "st_mobile_background_destroy";
    st_mobile_background_destroy(background_handle_);
    background_handle_ = nullptr;
  }
  detect_flags_ = kDetectFlagsNotSet;
  LOG(INFO) << "UnInitGL";
  UnInitGL();
  // The registry is gone with the context: a later frame makes fresh textures.
  source_texture_ = beautify_texture_ = filter_texture_ = sticker_texture_ = kNoTexture;
  background_texture_ = kNoTexture;
  LOG(INFO) << "release done";
}

}  // namespace qoru
