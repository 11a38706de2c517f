#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace varnodel {

// The rights of this process's access token.
class ProcessToken {
  public:
    virtual ~ProcessToken() = default;
    // True when the token holds the privilege, enabled or not.
    virtual bool HoldsPrivilege(const wchar_t* name) = 0;
    // Enables a privilege the token holds; true on success.
    virtual bool EnablePrivilege(const wchar_t* name) = 0;
    // Whether the process runs elevated; none when the system can't say.
    virtual std::optional<bool> IsElevated() = 0;
};

// The token of the running process.
class SystemProcessToken final : public ProcessToken {
  public:
    bool HoldsPrivilege(const wchar_t* name) override;
    bool EnablePrivilege(const wchar_t* name) override;
    std::optional<bool> IsElevated() override;
};

// An elevated administrator's token holds the debug privilege, which lets the program open the
// processes of other users and of services; enabling it is all it takes. A token without it is
// left as it is. True when the privilege is enabled afterwards.
bool EnableDebugPrivilegeIfHeld(ProcessToken& token);

// Enables a privilege that the process's token holds for as long as it lives, then leaves the
// privilege as it found it: for the one call that needs it.
class ScopedPrivilege {
  public:
    explicit ScopedPrivilege(const wchar_t* name);
    ScopedPrivilege(const ScopedPrivilege&) = delete;
    ScopedPrivilege& operator=(const ScopedPrivilege&) = delete;
    ~ScopedPrivilege();

  private:
    bool enabled_ = false;
    bool wasEnabled_ = false;
    LUID luid_{};
};

// The full path of the running program.
std::wstring OwnProgramPath();

}  // namespace varnodel
