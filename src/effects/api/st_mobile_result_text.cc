// st_mobile_result_text: what the result codes mean, in a few words for logs and messages.
#include "effects/st_mobile.h"

extern "C" const char* st_mobile_result_text(st_result_t code) {
  switch (code) {
    case ST_OK:
      return "ok";
    case ST_E_INVALIDARG:
      return "invalid argument";
    case ST_E_HANDLE:
      return "bad handle";
    case ST_E_OUTOFMEMORY:
      return "out of memory";
    case ST_E_FAIL:
      return "internal failure";
    case ST_E_FILE_NOT_FOUND:
      return "file not found";
    case ST_E_INVALID_FILE:
      return "damaged or wrong kind of file";
    case ST_E_GL:
      return "GL failure";
    case ST_E_UNSUPPORTED:
      return "frame too large";
    default:
      return "unknown error";
  }
}
