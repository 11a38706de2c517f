#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/startup/startup_services.h"

// What the places that start programs are called, wherever they are listed, recorded or named.
namespace varnodel {

// The kind as the lists name it ("服务", "计划任务", ...).
std::wstring StartupKindText(StartupKind kind);
// The kind's name in records and on the command line ("service", "run", ...), and back.
std::wstring StartupKindName(StartupKind kind);
std::optional<StartupKind> StartupKindOfName(std::wstring_view name);

// What a source, a change or a restore that wants an administrator's rights says.
inline constexpr const wchar_t* kNeedsAdministratorText = L"需要管理员权限";

// The system's error as the lists show it: "0x80004001" for an HRESULT, the number otherwise.
std::wstring SystemErrorText(uint32_t error);

}  // namespace varnodel
