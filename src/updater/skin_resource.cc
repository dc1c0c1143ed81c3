#include "updater/skin_resource.h"

// Defined by the source that cmake/skin_archive.cmake generates from src/updater/skin/.
extern const unsigned char updater_skin_zip[];
extern const unsigned long updater_skin_zip_size;

namespace tamu {

const void* SkinArchiveData() { return updater_skin_zip; }
size_t SkinArchiveSize() { return updater_skin_zip_size; }

}  // namespace tamu
