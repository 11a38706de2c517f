#pragma once

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/process_path_cache.h"
#include "catalogue/program_guard.h"
#include "platform/process_services.h"
#include "ui/guard_runner.h"
#include "ui/startup_work.h"

namespace varnodel {

// What keeping programs ended asks of the window it works for.
class KeepEndedHost {
  public:
    virtual ~KeepEndedHost() = default;
    // Owns the dialog and the messages; receives the guard's message.
    virtual HWND KeepEndedOwner() = 0;
    // Shows the label that tells of the guard with `text`, or hides it when there is none.
    virtual void ShowKeepEndedLabel(const std::optional<std::wstring>& text) = 0;
};

// "保持结束": the programs kept ended, the thread that looks for them, what the window's label
// says of them, the message about the processes whose program can't be kept ended, and the
// dialog that lists them. The commands and the ending road hand it the processes to keep ended.
class KeepEnded {
  public:
    // The guard's thread posts `changedMessage` to the host's window after a look that changed
    // what the label shows; one look every `interval`, none at all when it is zero.
    KeepEnded(ProcessServices& services, ProcessPathCache& paths, KeepEndedHost& host,
              UINT changedMessage, std::chrono::milliseconds interval, StartupWork* startup);
    KeepEnded(const KeepEnded&) = delete;
    KeepEnded& operator=(const KeepEnded&) = delete;
    ~KeepEnded() { Shutdown(); }

    // Keeps the programs of the processes ended from now on, and says which can't be.
    void Keep(const std::vector<ProcessIdentity>& processes);
    void StopAll();
    // The dialog "保持结束".
    void ShowDialog();
    // The guard's message.
    void OnGuardChanged();
    // Whether the program at `path` is kept ended.
    bool Keeps(const std::wstring& path) const;
    const ProgramGuard& Guard() const { return guard_; }
    // Stops the guard's thread, joined; nothing is looked at from then on.
    void Shutdown();

  private:
    // Shows the guard on the label, and lets its thread go once nothing is guarded.
    void ShowGuard();

    ProcessServices& services_;
    ProcessPathCache& paths_;
    KeepEndedHost& host_;
    const UINT changedMessage_;
    const std::chrono::milliseconds interval_;
    StartupWork* const startup_;
    ProgramGuard guard_;
    std::unique_ptr<GuardRunner> runner_;
    bool shutDown_ = false;
    // What the label shows now; none while it is hidden.
    std::optional<std::wstring> shown_;
};

}  // namespace varnodel
