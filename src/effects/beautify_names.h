// The beautify parameters by the names that the configuration file (VppConfig.xml) and the
// host's setparams commands use.
#ifndef QORU_EFFECTS_BEAUTIFY_NAMES_H_
#define QORU_EFFECTS_BEAUTIFY_NAMES_H_

#include <string_view>

namespace effects {

// The ST_BEAUTIFY_* id of `name` (matched exactly, letter case included), or 0 when no parameter
// has that name.
int BeautifyParamId(std::string_view name);

}  // namespace effects

#endif  // QORU_EFFECTS_BEAUTIFY_NAMES_H_
