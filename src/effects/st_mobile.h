/* The effects library: face detection, beautify, colour filters and animated stickers on the
 * current OpenGL context.
 *
 * C interface. Every call returns 0 (ST_OK) on success and a negative ST_E_* code on failure.
 * Handles are opaque. Texture arguments are GL texture names of the caller's current context;
 * every GL call is made inside the calls that take textures (the process calls), on the thread
 * whose context is current. Parameter and package changes (st_mobile_beautify_setparam,
 * st_mobile_gl_filter_set_style, st_mobile_sticker_change_package) may come from another thread
 * while frames are processed: they are taken under the handle's own lock and reach the GL side
 * on the next process call.
 *
 * Image format code 1 (ST_PIX_FMT_YUV420P) is planar YUV 4:2:0: the Y plane, then U, then V.
 * An output buffer receives a tightly packed frame of width x height (Y: width x height bytes,
 * U and V: ((width + 1) / 2) x ((height + 1) / 2) bytes each). An input I420 frame given with one
 * stride (detection) has its chroma planes right after the Y plane with a stride of
 * (stride + 1) / 2 each.
 *
 * GL state: every call that takes textures leaves the caller's GL state as it found it: the
 * framebuffer binding, the viewport, the current program, the active texture unit, the 2-D and
 * 3-D textures bound on texture units 0 to 3, the array buffer binding, blending (on or off and
 * its functions), the scissor test (on or off and its box) and the pack and unpack alignments.
 * Inside the call the library draws with blending and scissor off, whatever the caller set.
 *
 * Failure reasons: every failing call whose code alone does not say why (a shader that does not
 * compile, a refused model, a bad package) reports its reason as one line of text to the log
 * sink (st_mobile_set_log_sink), or to standard error while no sink is set.
 */
#ifndef QORU_EFFECTS_ST_MOBILE_H_
#define QORU_EFFECTS_ST_MOBILE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* st_handle_t;
typedef int st_result_t;

/* Result codes. */
#define ST_OK 0
#define ST_E_INVALIDARG -1     /* null handle or pointer, bad size, unknown format or id */
#define ST_E_HANDLE -2         /* a handle of the wrong kind, or one that was destroyed */
#define ST_E_OUTOFMEMORY -3    /* an allocation failed */
#define ST_E_FAIL -4           /* an internal failure not covered below */
#define ST_E_FILE_NOT_FOUND -5 /* a model, filter or package file cannot be opened */
#define ST_E_INVALID_FILE -6   /* a file that is damaged, of the wrong kind, or over a limit */
#define ST_E_GL -7             /* a GL call failed, or no usable context is current */
#define ST_E_UNSUPPORTED -8    /* a frame larger than ST_MOBILE_MAX_WIDTH x ST_MOBILE_MAX_HEIGHT */

/* Largest frame the process and detect calls accept (each side, in pixels). */
#define ST_MOBILE_MAX_WIDTH 4096
#define ST_MOBILE_MAX_HEIGHT 4096

/* Pixel formats. */
#define ST_PIX_FMT_YUV420P 1

/* Detection flags (64-bit), passed to st_mobile_human_action_detect and returned by
 * st_mobile_sticker_get_trigger_action. Only what is asked for is computed; unknown bits are
 * ignored. */
#define ST_MOBILE_FACE_DETECT 0x1ULL /* faces: box, score, six key points, roll */

/* Beautify parameter ids (st_mobile_beautify_setparam); every value is 0.0 (none) to 1.0. */
#define ST_BEAUTIFY_REDDEN_STRENGTH 1
#define ST_BEAUTIFY_SMOOTH_MODE 2 /* 0.0: fast smoothing; any other value: the stronger mode */
#define ST_BEAUTIFY_SMOOTH_STRENGTH 3
#define ST_BEAUTIFY_WHITEN_STRENGTH 4
#define ST_BEAUTIFY_ENLARGE_EYE_RATIO 5
#define ST_BEAUTIFY_SHRINK_FACE_RATIO 6
#define ST_BEAUTIFY_SHRINK_JAW_RATIO 7
#define ST_BEAUTIFY_CONTRAST_STRENGTH 8
#define ST_BEAUTIFY_SATURATION_STRENGTH 9
#define ST_BEAUTIFY_NARROW_FACE_STRENGTH 11
#define ST_BEAUTIFY_ROUND_EYE_RATIO 12
#define ST_BEAUTIFY_SHARPEN_STRENGTH 14

/* The detection result. Coordinates are pixels of the frame, origin top left, x to the right,
 * y down. */
#define ST_MOBILE_MAX_FACES 4
#define ST_MOBILE_FACE_POINTS 6

/* Key point order. "Right" and "left" are the person's own sides: on an unmirrored camera picture
 * the right eye is the one further left in the image. */
enum {
  ST_FACE_POINT_RIGHT_EYE = 0,
  ST_FACE_POINT_LEFT_EYE = 1,
  ST_FACE_POINT_NOSE_TIP = 2,
  ST_FACE_POINT_MOUTH = 3,
  ST_FACE_POINT_RIGHT_EAR = 4,
  ST_FACE_POINT_LEFT_EAR = 5
};

typedef struct st_pointf_t {
  float x;
  float y;
} st_pointf_t;

typedef struct st_rectf_t {
  float left;
  float top;
  float right;
  float bottom;
} st_rectf_t;

typedef struct st_mobile_face_t {
  int32_t id;         /* track id: stays the same while the face stays in view */
  float score;        /* detector confidence, 0 to 1 */
  st_rectf_t rect;    /* face box */
  st_pointf_t points[ST_MOBILE_FACE_POINTS]; /* see the ST_FACE_POINT_* order */
  float roll;         /* radians; the angle of the line from the right to the left eye against
                         the x axis (positive: turned clockwise on screen) */
  int32_t points_estimated; /* 1 when the key points were guessed from the box (fallback detector) */
} st_mobile_face_t;

typedef struct st_mobile_human_action_t {
  int32_t face_count; /* 0 to ST_MOBILE_MAX_FACES */
  st_mobile_face_t faces[ST_MOBILE_MAX_FACES];
  uint64_t detected;  /* the detection flags that were computed for this frame */
} st_mobile_human_action_t;

/* Library-wide. */
st_result_t st_mobile_set_sse_only(int sse_only); /* 1: no FMA/AVX code paths from now on */
const char* st_mobile_get_version(void);

/* Receives the library's failure reasons, one line of text each (no newline), from whichever
 * thread failed; it must not call back into the library. */
typedef void (*st_mobile_log_sink_t)(const char* message);
/* Sets the sink once for the life of the process: ST_OK for the first non-null sink and for the
 * same sink again, ST_E_INVALIDARG for null, ST_E_FAIL for another sink once one is set. */
st_result_t st_mobile_set_log_sink(st_mobile_log_sink_t sink);
/* A result code in a few words, for logs: "ok", "file not found", "damaged or wrong kind of
 * file"...; "unknown error" for a code not listed above. Never null. (An extension.) */
const char* st_mobile_result_text(st_result_t code);

/* Face detection. `config` is accepted for compatibility (0x000201E0: video mode) and otherwise
 * ignored. The model file is our zip format (docs/effects.md). */
st_result_t st_mobile_human_action_create(const char* model_path, unsigned int config,
                                          st_handle_t* handle);
/* Extra models for stickers. The library needs none; an existing readable file is accepted. */
st_result_t st_mobile_human_action_add_sub_model(st_handle_t handle, const char* model_path);
/* `image` is an I420 frame (format ST_PIX_FMT_YUV420P) with one stride, see above. The result is
 * overwritten whole. */
st_result_t st_mobile_human_action_detect(st_handle_t handle, const unsigned char* image,
                                          int pixel_format, int width, int height, int stride,
                                          int orientation, uint64_t detect_config,
                                          st_mobile_human_action_t* result);
st_result_t st_mobile_human_action_destroy(st_handle_t handle);

/* Beautify. */
st_result_t st_mobile_beautify_create(st_handle_t* handle);
st_result_t st_mobile_beautify_setparam(st_handle_t handle, int param_id, float value);
/* The ST_BEAUTIFY_* id of the setting a host's configuration names ("st_smooth_strength", as in
 * VppConfig.xml; letter case counts), or 0 for a null or unknown name. (An extension.) */
int st_mobile_beautify_param_id(const char* name);
/* Draws the beautified `src_texture` into `dst_texture` (both RGBA, width x height) and, when
 * `output` is not null, writes the result as `output_format` into it. `human` may be null (no
 * faces). `human_out` is reserved and must be null. */
st_result_t st_mobile_beautify_process_and_output_texture(
    st_handle_t handle, unsigned int src_texture, int width, int height, int rotate,
    const st_mobile_human_action_t* human, unsigned int dst_texture, unsigned char* output,
    int output_format, st_mobile_human_action_t* human_out);
st_result_t st_mobile_beautify_destroy(st_handle_t handle);

/* Colour filter (3-D lookup). Without a style the filter copies. */
st_result_t st_mobile_gl_filter_create(st_handle_t* handle);
st_result_t st_mobile_gl_filter_set_style(st_handle_t handle, const char* model_path);
st_result_t st_mobile_gl_filter_process_texture_and_output_buffer(st_handle_t handle,
                                                                  unsigned int src_texture,
                                                                  int width, int height,
                                                                  unsigned int dst_texture,
                                                                  unsigned char* output,
                                                                  int output_format);
st_result_t st_mobile_gl_filter_destroy(st_handle_t handle);

/* Animated stickers. Without a package the sticker step copies. */
st_result_t st_mobile_sticker_create(st_handle_t* handle);
/* `package_id` is reserved and must be null. A null or empty path removes the package. */
st_result_t st_mobile_sticker_change_package(st_handle_t handle, const char* zip_path,
                                             int* package_id);
st_result_t st_mobile_sticker_get_trigger_action(st_handle_t handle, uint64_t* action);
/* `rotate`, `front_rotate` and `need_mirror` must be 0; `input_event` is reserved (null). */
st_result_t st_mobile_sticker_process_and_output_texture(
    st_handle_t handle, unsigned int src_texture, int width, int height, int rotate,
    int front_rotate, int need_mirror, const st_mobile_human_action_t* human, void* input_event,
    unsigned int dst_texture, unsigned char* output, int output_format);
st_result_t st_mobile_sticker_destroy(st_handle_t handle);

/* Several effects on one frame in one call. The steps run in the chain's order (the background
 * of st_mobile_background.h, then beautify, then filter, then sticker; each type at most once),
 * each as its own process call would on the previous step's picture; dst_texture and output
 * receive the last picture. Run together they
 * share one full-frame pass and one read-back, so the result may differ from separate calls by
 * rounding (a level here and there). steps[i].result receives the step's own result: a step
 * that fails (also one whose handle is null, destroyed or of another kind) is left out, and the
 * next step takes the picture from before it.
 * Returns ST_OK when dst_texture (and output, when not null) hold the picture of the steps that
 * succeeded; when every step failed, the last step's result (nothing drawn); otherwise the codes
 * of the process calls for the frame as a whole (bad sizes or textures, a failed read-back),
 * which every steps[i].result then holds too. `human` is used by beautify and the sticker. */
#define ST_MOBILE_STEP_BEAUTIFY 0
#define ST_MOBILE_STEP_FILTER 1
#define ST_MOBILE_STEP_STICKER 2
#define ST_MOBILE_STEP_BACKGROUND 3 /* an st_mobile_background_create handle; first in order */

typedef struct st_mobile_chain_step_t {
  int type;           /* ST_MOBILE_STEP_* */
  st_handle_t handle; /* a handle of that type */
  st_result_t result; /* out */
} st_mobile_chain_step_t;

st_result_t st_mobile_chain_process(st_mobile_chain_step_t* steps, int step_count,
                                    unsigned int src_texture, int width, int height,
                                    const st_mobile_human_action_t* human,
                                    unsigned int dst_texture, unsigned char* output,
                                    int output_format);

#ifdef __cplusplus
}
#endif

#endif /* QORU_EFFECTS_ST_MOBILE_H_ */
