/* The background effect of the effects library: the person stays as the camera sees them, what
 * is behind them is blurred or replaced by a picture. Same conventions as st_mobile.h (result
 * codes, handles, textures, the I420 output buffer).
 *
 * Per frame: st_mobile_background_segment on the I420 input (CPU: finds the person), then
 * st_mobile_background_process_texture_and_output_buffer on the frame's texture (GL: draws the
 * result with the last mask). Until a frame was segmented the whole frame counts as background.
 * set_mode, set_blur_strength and set_image may come from another thread while frames are
 * processed. */
#ifndef QORU_EFFECTS_ST_MOBILE_BACKGROUND_H_
#define QORU_EFFECTS_ST_MOBILE_BACKGROUND_H_

#include "effects/st_mobile.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ST_BACKGROUND_MODE_BLUR 0  /* the background blurred (the default, strength 0.7) */
#define ST_BACKGROUND_MODE_IMAGE 1 /* a picture behind the person, scaled to cover the frame */

/* Background pictures: PNG or JPEG, at most ST_BACKGROUND_MAX_SIDE pixels a side. */
#define ST_BACKGROUND_MAX_SIDE 4096

/* `model_path`: the segmentation model file (docs/effects.md). */
st_result_t st_mobile_background_create(const char* model_path, st_handle_t* handle);
st_result_t st_mobile_background_set_mode(st_handle_t handle, int mode);
/* 0.0 (no blur) to 1.0 (strongest). */
st_result_t st_mobile_background_set_blur_strength(st_handle_t handle, float strength);
/* A PNG or JPEG picture for ST_BACKGROUND_MODE_IMAGE; a null or empty path removes it (the
 * image mode then blurs). */
st_result_t st_mobile_background_set_image(st_handle_t handle, const char* path);
/* `image` as for st_mobile_human_action_detect: I420 with one stride. */
st_result_t st_mobile_background_segment(st_handle_t handle, const unsigned char* image,
                                         int pixel_format, int width, int height, int stride);
st_result_t st_mobile_background_process_texture_and_output_buffer(
    st_handle_t handle, unsigned int src_texture, int width, int height, unsigned int dst_texture,
    unsigned char* output, int output_format);
st_result_t st_mobile_background_destroy(st_handle_t handle);

#ifdef __cplusplus
}
#endif

#endif /* QORU_EFFECTS_ST_MOBILE_BACKGROUND_H_ */
