// Internal: the lock that guards every DownloadInfo's progress and texts while a download runs.
#pragma once

#include <mutex>

namespace tamu {

// One process-wide lock: workers hold it only for a few additions per chunk.
std::mutex& ProgressLock();

}  // namespace tamu
