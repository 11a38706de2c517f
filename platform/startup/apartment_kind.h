#pragma once

#include <windows.h>

#include <memory>

#include "platform/startup/startup_services.h"

namespace varnodel {

// The kind with each of its calls made in the COM apartment `model` asks for, joined on the
// calling thread for that call alone; a thread that has joined an apartment already keeps it.
// When COM can't be had on the thread, the call isn't made: it fails with COM's error (IsOff
// answers false).
std::unique_ptr<StartupKindAccess> InComApartment(std::unique_ptr<StartupKindAccess> kind,
                                                  DWORD model);

}  // namespace varnodel
