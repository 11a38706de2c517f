/*
 * Builds the fixed security descriptors for admin-only keys and folders from SDDL text, and checks
 * whether an object's owner and DACL leave writing to SYSTEM, Administrators and TrustedInstaller
 * alone. Built descriptors come back in memory owned by UniqueLocalMemory.
 */
#include "platform/startup/admin_only_security.h"

#include <sddl.h>

namespace varnodel {

namespace {

UniqueLocalMemory SecurityFromText(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR security = nullptr;
    // On failure an empty holder is returned and the conversion's error stays for GetLastError.
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &security,
                                                                nullptr)) {
        return UniqueLocalMemory();
    }
    return UniqueLocalMemory(security);
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return ::IsWellKnownSid(sid, type) != FALSE;
}

// NT SERVICE\TrustedInstaller, which owns much of the system's own registry.
bool IsTrustedInstaller(PSID sid) {
    PSID trustedInstaller = nullptr;
    // Converted on each call; `owned` frees the converted SID when the function returns.
    if (!::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                                  &trustedInstaller)) {
        return false;
    }
    const UniqueLocalMemory owned(trustedInstaller);
    return ::EqualSid(sid, trustedInstaller) != FALSE;
}

bool IsAdministrative(PSID sid) {
    return sid && ::IsValidSid(sid) &&
           (IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
            IsTrustedInstaller(sid));
}

}  // namespace

UniqueLocalMemory AdminOnlyKeySecurity(bool withOwner) {
    return SecurityFromText(withOwner ? L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)"
                                      : L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)");
}

UniqueLocalMemory AdminOnlyFolderSecurity() {
    return SecurityFromText(L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)");
}

bool OnlyAdministratorsCanWrite(PSID owner, const ACL* dacl, ACCESS_MASK writeRights) {
    // A null DACL grants everything to everyone, so it fails here, as does any owner outside the
    // three.
    if (!IsAdministrative(owner) || !dacl) return false;
    ACL_SIZE_INFORMATION size{};
    if (!::GetAclInformation(const_cast<ACL*>(dacl), &size, sizeof(size), AclSizeInformation)) {
        return false;
    }
    // Deny ACEs are passed over rather than weighed against allows, so a deny never makes an allow
    // to another SID acceptable; the check can only err toward false.
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(const_cast<ACL*>(dacl), i, &ace)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Only for what is created below it, as CREATOR OWNER's.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        switch (header->AceType) {
            case ACCESS_DENIED_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_ACE_TYPE:
            case ACCESS_DENIED_OBJECT_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
                continue;  // takes rights away
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
                // Both start with the header, the mask and the SID.
                auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
                // An allow that grants none of the write rights, such as read for Users, doesn't
                // matter.
                if ((allowed->Mask & writeRights) == 0) continue;
                if (!IsAdministrative(&allowed->SidStart)) return false;
                continue;
            }
            default:
                // Object allow ACEs and any kind not listed are taken as allowing writes to
                // others.
                return false;
        }
    }
    return true;
}

}  // namespace varnodel
