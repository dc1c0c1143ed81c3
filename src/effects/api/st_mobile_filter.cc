// st_mobile_gl_filter_*: a 3-D colour lookup applied in one pass (lut_pass.h).
#include <memory>

#include "effects/api/effect_chain.h"
#include "effects/api/effect_steps.h"
#include "effects/st_mobile.h"

namespace effects {
namespace {

// Grade is not defined here; Draw puts kLutFunctions in front of this text. Alpha passes through
// untouched.
const char kLutMain[] = R"(
uniform sampler2D u_source;
varying vec2 v_uv;
void main() {
  vec4 c = texture2D(u_source, v_uv);
  gl_FragColor = vec4(Grade(c.rgb), c.a);
}
)";

}  // namespace

// The loader reads the model and expands it into a dense table of kDenseLutSize per side. pending_
// holds the result until the next Prepare takes it.
st_result_t FilterStep::SetStyle(const char* path) {
  // The dense table takes about a tenth of a second: made here, on the caller's thread, not on
  // the first frame drawn with the style.
  return pending_.Load(path, "st_mobile_gl_filter_set_style",
                       [](const std::string& file, ColorLut* lut, std::string* err) {
                         st_result_t rc = ReadFilterModel(file, lut, err);
                         if (rc != ST_OK) return rc;
                         lut->dense = DenseLutTable(*lut, kDenseLutSize);
                         // An empty dense table means DenseLutTable could not expand this table,
                         // and the error message names the table's size.
                         if (lut->dense.empty()) {
                           *err = "filter table of size " + std::to_string(lut->size);
                           return ST_E_INVALID_FILE;
                         }
                         return ST_OK;
                       });
}

// Runs before drawing. If SetStyle has left a style waiting, it becomes active_ and its table is
// uploaded to lut_texture_. A failed upload drops the style and fails the frame, and when the
// taken style is empty nothing is uploaded.
bool FilterStep::Prepare(std::string* err) {
  if (pending_.Take(&active_)) {
    if (active_ && !UploadLut(*active_, &lut_texture_, err)) {
      active_.reset();
      return false;
    }
  }
  return true;
}

// The program is built once under key 0 and cached in programs_, and the quad is set up on first
// use. u_rect covers the whole unit square. The source is bound with nearest sampling only for the
// draw, and any GL error turns into false with err set.
bool FilterStep::Draw(GLuint src, std::string* err) {
  const Program* program = programs_.Get(
      0,
      [](int, gl::ProgramRecipe* recipe, Program* p) {
        recipe->fragment = std::string("#version 120\n") + kLutFunctions + kLutMain;
        recipe->Uniform("u_rect", &p->rect).Sampler("u_source", 0);
        p->lut.Declare(recipe);
      },
      err);
  if (!program || !quad_.Init(err)) return false;
  glUseProgram(program->id);
  glUniform4f(program->rect, 0, 0, 1, 1);
  program->lut.Set(Stage());
  {
    gl::NearestSampling exact(0, src);
    quad_.Draw();
  }
  return gl::CheckErrors("filter pass", err);
}

// Frees the table texture, the programs and the quad, then drains pending GL errors so that none
// of them reaches the next error check.
void FilterStep::ReleaseGl() {
  gl::DeleteTexture(&lut_texture_);
  programs_.Release();
  quad_.Release();
  gl::DrainErrors();
}

}  // namespace effects

using effects::FilterStep;

extern "C" st_result_t st_mobile_gl_filter_create(st_handle_t* handle) {
  return effects::CreateHandle<FilterStep>(handle);
}

// A bad handle returns Lookup's code before any file is read.
extern "C" st_result_t st_mobile_gl_filter_set_style(st_handle_t handle, const char* model_path) {
  std::shared_ptr<FilterStep> filter;
  st_result_t rc = effects::Lookup(handle, &filter);
  return rc != ST_OK ? rc : filter->SetStyle(model_path);
}

extern "C" st_result_t st_mobile_gl_filter_process_texture_and_output_buffer(
    st_handle_t handle, unsigned int src_texture, int width, int height, unsigned int dst_texture,
    unsigned char* output, int output_format) {
  return effects::RunOneStep(ST_MOBILE_STEP_FILTER, handle, src_texture, width, height, nullptr,
                             dst_texture, output, output_format);
}

extern "C" st_result_t st_mobile_gl_filter_destroy(st_handle_t handle) {
  return effects::DestroyHandle<FilterStep>(handle);
}
