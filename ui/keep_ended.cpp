/*
 * Ties a ProgramGuard to the window that shows it. Keep adds programs to the guard and creates the
 * GuardRunner thread once something is guarded and the interval is nonzero. ShowGuard turns the
 * guard's state into the host's label text and drops the runner once the guard is empty. The
 * runner's changed message arrives through OnGuardChanged, and the dialog's stops arrive through
 * the callback passed to it, so each change ends in ShowGuard. Shutdown sets a flag that makes
 * later Keep calls do nothing.
 */
#include "ui/keep_ended.h"

#include <algorithm>

#include "platform/file_names.h"
#include "catalogue/program_protection.h"
#include "platform/window_toolkit.h"
#include "ui/keep_ended_dialog.h"

namespace varnodel {

KeepEnded::KeepEnded(ProcessServices& services, ProcessPathCache& paths, KeepEndedHost& host,
                     UINT changedMessage, std::chrono::milliseconds interval, StartupWork* startup)
    : services_(services),
      paths_(paths),
      host_(host),
      changedMessage_(changedMessage),
      interval_(interval),
      startup_(startup) {}

void KeepEnded::Keep(const std::vector<ProcessIdentity>& processes) {
    if (shutDown_) return;
    const std::vector<ProgramGuard::LeftOut> leftOut =
        guard_.Guard(processes, ProtectionUnder(services_));
    // A zero interval leaves the guard without a thread; a runner made here lives until ShowGuard
    // finds the guard empty or Shutdown resets it.
    if (!guard_.Empty() && !runner_ && interval_.count() > 0) {
        runner_ = std::make_unique<GuardRunner>(guard_, services_, paths_, host_.KeepEndedOwner(),
                                                changedMessage_, interval_);
    }
    ShowGuard();
    if (leftOut.empty()) return;
    ShowMessageBox(host_.KeepEndedOwner(), LeftOutText(leftOut), kKeepEndedTitle,
                   MB_ICONINFORMATION);
}

void KeepEnded::StopAll() {
    guard_.StopAll();
    ShowGuard();
}

void KeepEnded::ShowDialog() {
    KeepEndedDialog(
        guard_, [this] { ShowGuard(); }, startup_)
        .Run(host_.KeepEndedOwner());
    ShowGuard();
}

void KeepEnded::OnGuardChanged() {
    ShowGuard();
}

bool KeepEnded::Keeps(const std::wstring& path) const {
    if (path.empty()) return false;
    const std::vector<GuardedProgram> programs = guard_.Programs();
    return std::any_of(programs.begin(), programs.end(), [&](const GuardedProgram& program) {
        return SameFileName(program.path, path);
    });
}

void KeepEnded::Shutdown() {
    shutDown_ = true;
    runner_.reset();
}

void KeepEnded::ShowGuard() {
    std::optional<std::wstring> text;
    if (guard_.Empty()) {
        runner_.reset();
    } else {
        text = KeepEndedLabelText(guard_.Programs().size(), guard_.EndedAgainTotal());
    }
    // The host is told only on a real change: same counts, or nullopt against nullopt while
    // hidden, make no call.
    if (text == shown_) return;
    shown_ = text;
    host_.ShowKeepEndedLabel(text);
}

}  // namespace varnodel
