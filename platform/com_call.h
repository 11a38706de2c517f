#pragma once

#include <objbase.h>
#include <oleauto.h>

#include <cstdint>
#include <string>

#include "platform/unique_handle.h"

namespace varnodel {

// COM on the calling thread for the duration of one call, in the apartment `model` asks for.
// Any thread may make the call: one that has joined an apartment already keeps it.
class ComForTheCall {
  public:
    explicit ComForTheCall(DWORD model = COINIT_MULTITHREADED) {
        const HRESULT result = ::CoInitializeEx(nullptr, model);
        joined_ = SUCCEEDED(result);  // S_FALSE too: it counts as a join to undo
        usable_ = joined_ || result == RPC_E_CHANGED_MODE;
        error_ = usable_ ? S_OK : result;
    }
    ComForTheCall(const ComForTheCall&) = delete;
    ComForTheCall& operator=(const ComForTheCall&) = delete;
    ~ComForTheCall() {
        if (joined_) ::CoUninitialize();
    }

    bool Usable() const { return usable_; }
    HRESULT Error() const { return error_; }

  private:
    bool joined_ = false;
    bool usable_ = false;
    HRESULT error_ = S_OK;
};

// An HRESULT as the start-up sources pass the system's errors on.
inline uint32_t ErrorCode(HRESULT result) {
    return static_cast<uint32_t>(result);
}

// A COM text holding `text`, embedded nulls and all; empty when out of memory.
inline UniqueBstr MakeBstr(const std::wstring& text) {
    return UniqueBstr(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// The text a getter hands out (a get_X(BSTR*) call, say); empty when it fails or gives none.
template <typename Getter>
std::wstring ReadBstr(Getter&& getter) {
    BSTR raw = nullptr;
    const HRESULT result = getter(&raw);
    const UniqueBstr owned(raw);
    if (FAILED(result) || !raw) return {};
    return std::wstring(raw, ::SysStringLen(raw));
}

}  // namespace varnodel
