#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/startup/admin_only_security.h"
#include "platform/startup/startup_services.h"

namespace varnodel {

// The shortcuts (.lnk) in the user's Startup folder and in the common one. A shortcut's commands
// are its target as stored (environment strings kept: the shell's raw path, or where the shell
// gives none, the file's own environment-string target), then, when it has arguments, the quoted
// target followed by them.
//
// Turning one off moves it into a folder of its own under the hold folder of `places` (the
// common folder's is made readable by Users and writable by administrators only). It is put back
// as a copy of the held file's bytes, checked against the size and SHA-256 recorded, into a new
// file that inherits the Startup folder's security; the held file is then deleted. A file found
// at the shortcut's place with the recorded bytes counts as put back, and its held copy goes.
//
// Files are opened without following a junction or a symbolic link, and used only where their
// handle's final path shows them directly inside the folder they must be in. An elevated copy
// (`isElevated`) never moves, writes or deletes a user's shortcut (ERROR_ACCESS_DENIED), acts in
// the common Startup folder only while administrators alone can change it, and keeps a common
// shortcut only in a hold folder that, with the folder above it, is the administrators' alone
// as `securityOf` reads it off the folder's handle (kStartupHoldUnsafe otherwise).
using FolderSecurityReader = std::function<DWORD(HANDLE folder, UniqueLocalMemory& security)>;
std::unique_ptr<StartupKindAccess> CreateStartupShortcutKind(const StartupPlaces& places,
                                                             std::function<bool()> isElevated,
                                                             FolderSecurityReader securityOf = {});

}  // namespace varnodel
