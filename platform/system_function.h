#pragma once

#include <windows.h>

namespace varnodel {

// A function of a system DLL that is already loaded, looked up at run time because some
// Windows versions (or Wine) lack it; null when missing.
template <typename Function>
Function SystemFunction(const wchar_t* module, const char* name) {
    HMODULE handle = ::GetModuleHandleW(module);
    if (!handle) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(handle, name)));
}

}  // namespace varnodel
