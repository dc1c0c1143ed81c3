// What the library's result codes mean, in a few words for logs and messages.
#ifndef QORU_EFFECTS_API_RESULT_TEXT_H_
#define QORU_EFFECTS_API_RESULT_TEXT_H_

namespace effects {

// "ok", "file not found", "damaged or wrong kind of file"...; "unknown error" for other codes.
const char* ResultText(int code);

}  // namespace effects

#endif  // QORU_EFFECTS_API_RESULT_TEXT_H_
