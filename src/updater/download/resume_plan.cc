#include "updater/download/resume_plan.h"

#include <easylogging++.h>

#include <filesystem>

namespace tamu {

namespace fs = std::filesystem;

std::vector<CHttpSect> LayOutSections(uint32_t total, const std::string& filePath,
                                      DownloadInfo* info) {
  const uint32_t s = total / kSections;
  std::vector<CHttpSect> sections(kSections);
  for (int i = 0; i < kSections; ++i) {
    CHttpSect& sect = sections[i];
    sect.index = i;
    sect.start = i * s;
    sect.end = i == kSections - 1 ? total : (i + 1) * s;
    sect.sectFile = filePath + std::to_string(i);
    sect.info = info;
  }
  return sections;
}

ResumePlan PlanResume(const std::vector<CHttpSect>& sections, const std::string& recordPath,
                      const ResumeRecord& now, bool allowed) {
  ResumePlan plan;
  plan.onDisk.assign(sections.size(), 0);
  ResumeRecord kept;
  if (!allowed || ResumeValidator(now).empty() || !ReadResumeRecord(recordPath, &kept) ||
      !SamePackage(kept, now))
    return plan;
  std::vector<uint64_t> onDisk(sections.size(), 0);
  for (size_t i = 0; i < sections.size(); ++i) {
    const CHttpSect& s = sections[i];
    std::error_code ec;
    fs::file_status status = fs::symlink_status(s.sectFile, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      // A link or a folder in a section's place is not continued (appending would write
      // wherever it points); starting over removes it.
      LOG(INFO) << "section file " << s.sectFile << " is not a regular file; starting over";
      return plan;
    }
    uintmax_t size = fs::is_regular_file(status) ? fs::file_size(s.sectFile, ec) : 0;
    if (ec) size = 0;
    if (size > s.end - s.start) {
      // Sections are written up to their end and no further: this file is not ours.
      LOG(INFO) << "section file " << s.sectFile << " is longer than its range; starting over";
      return plan;
    }
    onDisk[i] = size;
  }
  uint64_t have = 0;
  for (uint64_t n : onDisk) have += n;
  LOG(INFO) << "resuming " << now.url << ": " << have << " of " << now.total << " bytes on disk";
  plan.resume = true;
  plan.onDisk = std::move(onDisk);
  return plan;
}

}  // namespace tamu
