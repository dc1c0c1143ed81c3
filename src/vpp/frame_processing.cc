// One frame through the enabled effects: I420 -> RGBA texture -> background -> beautify -> filter
// -> sticker -> I420 into the host's output planes.
#include <easylogging++.h>
#include <libyuv/convert_argb.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "effects/st_mobile_background.h"
#include "gl3w/gl3w.h"
#include "vpp/frame_area.h"
#include "vpp/frame_dump.h"
#include "vpp/gl_context.h"
#include "vpp/vpp_base.h"

namespace qoru {

// One size limit: what the host link accepts is what the library processes.
static_assert(kMaxFrameSide == ST_MOBILE_MAX_WIDTH && kMaxFrameSide == ST_MOBILE_MAX_HEIGHT);

namespace {

// Copies `rows` rows of `width` bytes between buffers of different strides.
void CopyRows(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width,
              int rows) {
  for (int r = 0; r < rows; ++r) {
    memcpy(dst + static_cast<size_t>(r) * dst_stride, src + static_cast<size_t>(r) * src_stride,
           width);
  }
}

// True when a step of the chain succeeded. A failure is logged when it starts a run of failures
// of that step (it would otherwise repeat on every frame); the first success after it says so.
bool StepResult(FailureRun* run, const char* call, int rc) {
  if (rc == ST_OK) {
    if (run->End()) LOG(INFO) << call << " works again";
    return true;
  }
  if (run->Starts(std::to_string(rc))) {
    LOG(ERROR) << call << " return " << rc << " (" << st_mobile_result_text(rc)
               << "); logged once until it works again";
  }
  return false;
}

}  // namespace

bool VppBase::PrepareTexture(unsigned int* texture, int width, int height, const uint8_t* pixels) {
  auto& registry = TextureRegistry();
  auto it = registry.find(*texture);
  if (it == registry.end()) {
    GLuint name = 0;
    glGenTextures(1, &name);
    *texture = name;
    it = registry.emplace(name, TextureSize{width, height}).first;
  }
  GLuint name = *texture;
  if (!glIsTexture(name) || it->second.width != width || it->second.height != height) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    it->second = TextureSize{width, height};
  } else if (pixels != nullptr) {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
  GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    printf("error : %d\n", static_cast<int>(error));
    fflush(stdout);
    return false;
  }
  return true;
}

bool VppBase::ProcessI420Frame(const uint8_t* src_y, int stride_y, const uint8_t* src_u,
                               int stride_u, const uint8_t* src_v, int stride_v, int width,
                               int height, uint8_t* dst_y, uint8_t* dst_u, uint8_t* dst_v) {
  const bool beautify = beautify_enabled_;
  const bool filter = filter_enabled_;
  const bool sticker = sticker_enabled_;
  const bool background = background_enabled_;
  if (!beautify && !filter && !sticker && !background) return true;

  // Frames the library cannot take, or whose rows would run past the planes' strides, are not
  // processed: reading them would leave the planes. The host link refuses such headers before
  // they get here (with the same size limit); direct callers see it logged once per run.
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  if (width <= 0 || height <= 0 || width > ST_MOBILE_MAX_WIDTH || height > ST_MOBILE_MAX_HEIGHT ||
      stride_y < width || stride_u < cw || stride_v < cw || !src_y || !src_u || !src_v || !dst_y ||
      !dst_u || !dst_v) {
    if (bad_frame_.Starts("bad frame")) {
      LOG(ERROR) << "Frame not processed: width=" << width << " height=" << height
                 << " stride_y=" << stride_y << " stride_u=" << stride_u << " stride_v=" << stride_v
                 << " (sides 1.." << ST_MOBILE_MAX_WIDTH
                 << ", strides at least the row); frames are skipped without further message "
                    "until a valid one";
    }
    return false;
  }
  bad_frame_.End();
  const size_t y_size = static_cast<size_t>(stride_y) * height;
  const size_t u_size = static_cast<size_t>(stride_u) * ch;
  const size_t v_size = static_cast<size_t>(stride_v) * ch;
  const size_t tight_y = static_cast<size_t>(width) * height;
  const size_t tight_c = static_cast<size_t>(cw) * ch;

  // Kept across frames: reallocated only when the frame size changes.
  rgba_buffer_.resize(tight_y * 4);
  output_buffer_.resize(tight_y + 2 * tight_c);

  uint64_t flags = 1;
  if (sticker) {
    flags = detect_flags_;
    if ((flags & 0xFFFFFFFFull) == kDetectFlagsNotSet && (flags >> 32) == 0) {
      flags = 1;
    } else if (beautify) {
      flags |= 1;
    }
  }

  // The detector and the segmenter read one I420 block with one stride (chroma planes right
  // after the Y plane, stride (stride_y + 1) / 2). Planes laid out otherwise are gathered into
  // that form first, once per frame.
  const uint8_t* image = nullptr;
  const auto one_block = [&]() {
    if (image != nullptr) return image;
    image = src_y;
    const int cs = (stride_y + 1) / 2;
    const size_t cblock = static_cast<size_t>(cs) * ch;
    const auto at = [](const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); };
    if (at(src_u) != at(src_y) + y_size || at(src_v) != at(src_u) + cblock || stride_u != cs ||
        stride_v != cs) {
      detect_buffer_.resize(y_size + 2 * cblock);
      CopyRows(src_y, stride_y, detect_buffer_.data(), stride_y, width, height);
      CopyRows(src_u, stride_u, detect_buffer_.data() + y_size, cs, cw, ch);
      CopyRows(src_v, stride_v, detect_buffer_.data() + y_size + cblock, cs, cw, ch);
      image = detect_buffer_.data();
    }
    return image;
  };

  // The background is segmented from the I420 input by the segment worker while this thread
  // converts, detects and uploads; the effects wait for it before they draw.
  const bool background_runs = background && CheckBackground();
  if (background_runs) {
    ++segment_runs_;
    segment_worker_->Begin(background_handle_, one_block(), width, height, stride_y);
  }

  libyuv::I420ToABGR(src_y, stride_y, src_u, stride_u, src_v, stride_v, rgba_buffer_.data(),
                     width * 4, width, height);

  st_mobile_human_action_t human;
  memset(&human, 0, sizeof human);
  if ((beautify && CheckBeautify()) || (sticker && CheckSticker())) {
    one_block();
    ++detect_runs_;
    int rc = st_mobile_human_action_detect(human_action_handle_, image, ST_PIX_FMT_YUV420P, width,
                                           height, stride_y, 0, flags, &human);
    if (!StepResult(&detect_step_, "st_mobile_human_action_detect", rc)) return false;
  }

  PrepareTexture(&source_texture_, width, height, rgba_buffer_.data());
  int result = ST_E_FAIL;  // no step ran
  uint8_t* out = output_buffer_.data();

  if (background_runs) {
    StepResult(&segment_step_, "st_mobile_background_segment", segment_worker_->Finish());
  }

  // The steps that run on this frame, in the chain's order (background, beautify, filter,
  // sticker). Each keeps its texture of the frame's size.
  st_mobile_chain_step_t steps[4];
  unsigned int textures[4];
  int count = 0;
  if (background_runs) {
    PrepareTexture(&background_texture_, width, height, nullptr);
    steps[count] = {ST_MOBILE_STEP_BACKGROUND, background_handle_, ST_E_FAIL};
    textures[count++] = background_texture_;
  }
  if (beautify && CheckBeautify()) {
    PrepareTexture(&beautify_texture_, width, height, nullptr);
    steps[count] = {ST_MOBILE_STEP_BEAUTIFY, beautify_handle_, ST_E_FAIL};
    textures[count++] = beautify_texture_;
  }
  if (filter && CheckFilter()) {
    PrepareTexture(&filter_texture_, width, height, nullptr);
    steps[count] = {ST_MOBILE_STEP_FILTER, filter_handle_, ST_E_FAIL};
    textures[count++] = filter_texture_;
  }
  if (sticker && CheckSticker()) {
    PrepareTexture(&sticker_texture_, width, height, nullptr);
    steps[count] = {ST_MOBILE_STEP_STICKER, sticker_handle_, ST_E_FAIL};
    textures[count++] = sticker_texture_;
  }
  if (count == 1) {
    // One effect: its own process call.
    st_mobile_chain_step_t& step = steps[0];
    if (step.type == ST_MOBILE_STEP_BACKGROUND) {
      step.result = st_mobile_background_process_texture_and_output_buffer(
          background_handle_, source_texture_, width, height, textures[0], out, ST_PIX_FMT_YUV420P);
    } else if (step.type == ST_MOBILE_STEP_BEAUTIFY) {
      step.result = st_mobile_beautify_process_and_output_texture(
          beautify_handle_, source_texture_, width, height, 0, &human, textures[0], out,
          ST_PIX_FMT_YUV420P, nullptr);
    } else if (step.type == ST_MOBILE_STEP_FILTER) {
      step.result = st_mobile_gl_filter_process_texture_and_output_buffer(
          filter_handle_, source_texture_, width, height, textures[0], out, ST_PIX_FMT_YUV420P);
    } else {
      step.result = st_mobile_sticker_process_and_output_texture(
          sticker_handle_, source_texture_, width, height, 0, 0, 0, &human, nullptr, textures[0],
          out, ST_PIX_FMT_YUV420P);
    }
  } else if (count > 1) {
    // Several effects: one call, so that they share the full-frame pass and the read-back (the
    // library runs each step as its own call would, on the previous step's picture, into the
    // last step's texture; a step that fails is left out of the picture).
    st_mobile_chain_process(steps, count, source_texture_, width, height, &human,
                            textures[count - 1], out, ST_PIX_FMT_YUV420P);
  }
  // A step that fails is logged when a run of its failures starts; the frame is written when the
  // last step that ran succeeded (a failed middle step is left out of the picture).
  for (int i = 0; i < count; ++i) {
    result = steps[i].result;
    switch (steps[i].type) {
      case ST_MOBILE_STEP_BEAUTIFY:
        StepResult(&beautify_step_, "st_mobile_beautify_process_and_output_texture", result);
        break;
      case ST_MOBILE_STEP_FILTER:
        StepResult(&filter_step_, "st_mobile_gl_filter_process_texture_and_output_buffer", result);
        break;
      case ST_MOBILE_STEP_BACKGROUND:
        StepResult(&background_step_, "st_mobile_background_process_texture_and_output_buffer",
                   result);
        break;
      default:
        StepResult(&sticker_step_, "st_mobile_sticker_process_and_output_texture", result);
        break;
    }
  }
  if (result != ST_OK) return false;

  // The library writes a tightly packed frame; the host's planes keep their strides.
  if (!stop_) {
    CopyRows(out, width, dst_y, stride_y, width, height);
    CopyRows(out + tight_y, cw, dst_u, stride_u, cw, ch);
    CopyRows(out + tight_y + tight_c, cw, dst_v, stride_v, cw, ch);
  }

  if (save_frame_ && saved_count_ < save_count_) {
    char name[64];
    snprintf(name, sizeof name, "[%dx%d]", width, height);
    std::string base = app_dir_ + name;
    dump_writer_->Append(base + "_source.yuv", {{src_y, y_size}, {src_u, u_size}, {src_v, v_size}});
    dump_writer_->Append(base + "_source.rgba", {{rgba_buffer_.data(), rgba_buffer_.size()}});
    dump_writer_->Append(base + "_processed.yuv",
                         {{dst_y, y_size}, {dst_u, u_size}, {dst_v, v_size}});
    ++saved_count_;
  }
  return true;
}

}  // namespace qoru
