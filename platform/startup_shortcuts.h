#pragma once

#include <memory>

#include "platform/startup_services.h"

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
std::unique_ptr<StartupKindAccess> CreateStartupShortcutKind(const StartupPlaces& places);

}  // namespace varnodel
