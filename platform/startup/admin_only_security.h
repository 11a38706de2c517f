#pragma once

#include <windows.h>

#include "platform/unique_handle.h"

namespace varnodel {

// Where the records of machine-wide changes and what they took away are kept: owned by
// Administrators, a protected DACL (nothing inherited) that gives SYSTEM and Administrators full
// control and Users read. Null, with GetLastError, when it can't be built. Without the owner for
// a token that may not name Administrators the owner.
UniqueLocalMemory AdminOnlyKeySecurity(bool withOwner = true);
UniqueLocalMemory AdminOnlyFolderSecurity();

// Rights that change a key's values or subkeys, or its security, or delete it.
constexpr ACCESS_MASK kKeyWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                        DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL | MAXIMUM_ALLOWED;
// Rights that add, remove or rename what a folder holds, or change the folder itself.
constexpr ACCESS_MASK kFolderWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                           FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                                           GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// True when the owner is SYSTEM, Administrators or TrustedInstaller, and no ACE of the DACL that
// applies to the object itself allows any of `writeRights` to another SID (inherit-only ACEs
// apply to what is created below it). A missing DACL allows everything to everyone; an ACE of a
// kind this doesn't know counts as allowing.
bool OnlyAdministratorsCanWrite(PSID owner, const ACL* dacl, ACCESS_MASK writeRights);

}  // namespace varnodel
