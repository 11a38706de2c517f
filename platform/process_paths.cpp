#include "platform/process_paths.h"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/file_names.h"
#include "platform/opened_process.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

constexpr uint32_t kSystemProcessIdInformation = 88;

// SYSTEM_PROCESS_ID_INFORMATION: the caller names the process and lends the name's buffer.
struct ProcessIdInformation {
    void* processId;
    uint16_t imageNameLength;
    uint16_t imageNameMaximumLength;
    wchar_t* imageNameBuffer;
};

std::vector<DosDevice> ReadDosDevices() {
    std::vector<DosDevice> devices;
    const DWORD drives = ::GetLogicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        if (!(drives & (1u << letter))) continue;
        const wchar_t drive[] = {static_cast<wchar_t>(L'A' + letter), L':', L'\0'};
        // Several names: the first is where the drive leads now.
        wchar_t target[MAX_PATH] = {};
        if (::QueryDosDeviceW(drive, target, MAX_PATH)) devices.push_back(DosDevice{drive, target});
    }
    return devices;
}

}  // namespace

std::wstring DosPathFromNtPath(std::wstring_view ntPath, const std::vector<DosDevice>& devices) {
    const auto startsWith = [&](std::wstring_view prefix) {
        return SameFileName(ntPath.substr(0, prefix.size()), prefix);
    };
    // Network paths: "\??\UNC\server\share\..." and "\Device\Mup\server\share\...";
    // a Mup path through a redirector's own name (";Lanman...") is left to the other ways.
    for (std::wstring_view unc :
         {std::wstring_view(L"\\??\\UNC\\"), std::wstring_view(L"\\Device\\Mup\\")}) {
        if (startsWith(unc) && ntPath.size() > unc.size() && ntPath[unc.size()] != L';') {
            return L"\\\\" + std::wstring(ntPath.substr(unc.size()));
        }
    }
    // Already a drive path behind the prefix of the DOS device names: "\??\C:\...".
    constexpr std::wstring_view kDosDevices = L"\\??\\";
    if (startsWith(kDosDevices) && ntPath.size() > kDosDevices.size() + 2 &&
        ntPath[kDosDevices.size() + 1] == L':' && ntPath[kDosDevices.size() + 2] == L'\\') {
        return std::wstring(ntPath.substr(kDosDevices.size()));
    }
    for (const DosDevice& device : devices) {
        // The device's whole name, then a backslash: HarddiskVolume1 doesn't lead into
        // HarddiskVolume10.
        if (!device.target.empty() && ntPath.size() > device.target.size() &&
            ntPath[device.target.size()] == L'\\' && startsWith(device.target)) {
            return device.drive + std::wstring(ntPath.substr(device.target.size()));
        }
    }
    return {};
}

std::wstring DosDeviceCache::DosPathFromNtPath(std::wstring_view ntPath) {
    std::lock_guard lock(lock_);
    const uint64_t now = ::GetTickCount64();
    if (!read_) {
        devices_ = ReadDosDevices();
        readAt_ = now;
        read_ = true;
    }
    std::wstring path = varnodel::DosPathFromNtPath(ntPath, devices_);
    // A drive may have come since: read them again, at most once a second.
    if (path.empty() && now - readAt_ >= 1000) {
        devices_ = ReadDosDevices();
        readAt_ = now;
        path = varnodel::DosPathFromNtPath(ntPath, devices_);
    }
    return path;
}

std::wstring GetPathFromModuleSnapshot(uint32_t processId) {
    UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
    if (!snapshot) return {};
    MODULEENTRY32W module{};
    module.dwSize = sizeof(module);
    // A failed read leaves the entry zero-filled, which is the empty path.
    ::Module32FirstW(snapshot.get(), &module);
    module.szExePath[MAX_PATH - 1] = L'\0';
    return module.szExePath;
}

std::wstring GetPathFromImageName(uint32_t processId) {
    // The limited query right is granted for far more processes than a module snapshot needs,
    // and it also answers for 64-bit processes.
    UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return {};
    return ReadImagePath(process.get());
}

std::wstring ReadImagePath(HANDLE process) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(path.size());
        if (::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
            path.resize(size);
            return path;
        }
        // Long paths can reach 32767 characters; past that the answer is no path at all.
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return {};
        path.resize(path.size() * 4);
    }
}

std::wstring ProcessPathReader::PathOf(uint32_t processId) {
    // This asks nothing of the process itself, so it answers even where opening it is denied.
    if (std::wstring path = PathFromProcessIdInformation(processId); !path.empty()) return path;
    if (std::wstring path = GetPathFromImageName(processId); !path.empty()) return path;
    return GetPathFromModuleSnapshot(processId);
}

std::wstring ProcessPathReader::PathFromProcessIdInformation(uint32_t processId) {
    if (!query_ || !processIdInformationAnswers_.load(std::memory_order_relaxed)) return {};
    std::wstring name(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        ProcessIdInformation information{reinterpret_cast<void*>(static_cast<uintptr_t>(processId)),
                                         0, static_cast<uint16_t>(name.size() * sizeof(wchar_t)),
                                         name.data()};
        uint32_t returned = 0;
        const int32_t status =
            query_(kSystemProcessIdInformation, &information, sizeof(information), &returned);
        if (status >= 0) {
            if (information.imageNameLength > name.size() * sizeof(wchar_t)) return {};
            name.resize(information.imageNameLength / sizeof(wchar_t));
            return name.empty() ? name : devices_.DosPathFromNtPath(name);
        }
        if (status == kStatusInvalidInfoClass || status == kStatusNotImplemented) {
            processIdInformationAnswers_.store(false, std::memory_order_relaxed);
            return {};
        }
        // Too short: the answer names the length it needs, up to the 32767 characters a
        // counted name can hold.
        const size_t needed = information.imageNameMaximumLength / sizeof(wchar_t);
        if (status != kStatusInfoLengthMismatch || needed <= name.size()) return {};
        name.assign(needed, L'\0');
    }
    return {};
}

}  // namespace varnodel
