#pragma once

#include <optional>
#include <string>

namespace varnodel {

// The text with its %NAME% environment strings expanded; none when the system can't expand it.
std::optional<std::wstring> ExpandEnvironment(const std::wstring& text);

// The Windows folder ("C:\Windows"), under which the system's own programs live; empty when
// unknown.
std::wstring SystemWindowsFolder();

}  // namespace varnodel
