// The updater's skin archive (layouts and pictures), embedded into the program at build time.
#ifndef QORU_UPDATER_SKIN_RESOURCE_H_
#define QORU_UPDATER_SKIN_RESOURCE_H_

#include <cstddef>

namespace tamu {

// The resource id the windows ask the skin engine for.
constexpr int kSkinResourceId = 102;

const void* SkinArchiveData();
size_t SkinArchiveSize();

}  // namespace tamu

#endif  // QORU_UPDATER_SKIN_RESOURCE_H_
