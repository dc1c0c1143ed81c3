// Resume planning: whether the section files an earlier run left continue the package a probe
// just described, and how much of each section is already on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "updater/download/resume_record.h"
#include "updater/download/section_runner.h"

namespace tamu {

constexpr int kSections = 4;

// The sections of a file of `total` bytes in the combined file `filePath`: S = total / 4, section
// i is [i * S, (i + 1) * S), the remainder going to the last; section files filePath + i.
std::vector<CHttpSect> LayOutSections(uint32_t total, const std::string& filePath,
                                      DownloadInfo* info);

struct ResumePlan {
  bool resume = false;
  std::vector<uint64_t> onDisk;  // per section, the bytes to continue (all 0 without resume)
};

// Continues when resuming is `allowed`, the server gave a validator, the record at `recordPath`
// names the same package as `now` (SamePackage), and every section file present is a regular
// file no longer than its range. Logs why it starts over, or what it continues.
ResumePlan PlanResume(const std::vector<CHttpSect>& sections, const std::string& recordPath,
                      const ResumeRecord& now, bool allowed);

}  // namespace tamu
