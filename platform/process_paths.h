#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system_information.h"

namespace varnodel {

// Where a drive letter leads in the system's own namespace: "C:" to "\Device\HarddiskVolume3".
struct DosDevice {
    std::wstring drive;
    std::wstring target;
};

// The path with a drive letter (or a UNC path) for a path in the system's own namespace, as
// "\Device\HarddiskVolume3\Windows\notepad.exe"; empty when no device leads there.
std::wstring DosPathFromNtPath(std::wstring_view ntPath, const std::vector<DosDevice>& devices);

// The drive letters' devices, read when a path first needs them and again when a path leads to
// none of them; the watch's thread asks for paths too.
class DosDeviceCache {
  public:
    // As the free DosPathFromNtPath, with the drives as they now are.
    std::wstring DosPathFromNtPath(std::wstring_view ntPath);

  private:
    std::mutex lock_;
    std::vector<DosDevice> devices_;
    uint64_t readAt_ = 0;
    bool read_ = false;
};

// Path of the first module of a module snapshot, which is the process's own executable.
// Empty text on any failure.
std::wstring GetPathFromModuleSnapshot(uint32_t processId);

// The executable's path as QueryFullProcessImageName gives it; empty text on any failure.
std::wstring GetPathFromImageName(uint32_t processId);

// Full paths of processes' executables, by the first way that answers.
class ProcessPathReader {
  public:
    explicit ProcessPathReader(SystemInformationQuery query) : query_(std::move(query)) {}

    // Empty text on any failure.
    std::wstring PathOf(uint32_t processId);

  private:
    // The path as SystemProcessIdInformation gives it, which needs no access to the process;
    // empty where the system can't tell it.
    std::wstring PathFromProcessIdInformation(uint32_t processId);

    const SystemInformationQuery query_;
    // Cleared once the system says it has no SystemProcessIdInformation (Wine has none).
    std::atomic<bool> processIdInformationAnswers_{true};
    DosDeviceCache devices_;
};

}  // namespace varnodel
