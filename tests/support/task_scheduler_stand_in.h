#pragma once

#include <windows.h>
#include <taskschd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/startup/startup_task_kind.h"

namespace varnodel::testing {

// The Task Scheduler 2.0 of a made-up computer, in memory, behind the system's own interfaces:
// ITaskService and the folders, tasks, definitions, actions, triggers and settings it hands out,
// each behaving as its documentation on learn.microsoft.com says where the start-up readers call
// it, and giving E_NOTIMPL everywhere else. Paths are compared without regard to case, as the
// scheduler compares them. Created with std::make_shared: the objects it hands out keep it alive.
class TaskSchedulerStandIn final : public std::enable_shared_from_this<TaskSchedulerStandIn> {
  public:
    struct Action {
        std::wstring path{};  // an exec action's program; empty for a COM handler action
        std::wstring arguments{};
    };
    struct Task {
        bool enabled = true;
        bool hidden = false;
        int running = 0;  // instances running now
        std::vector<Action> actions{};
        std::vector<TASK_TRIGGER_TYPE2> triggers{};
        int restartCount = 0;
    };
    // The stand-in's own tree of folders.
    struct Folder;

    TaskSchedulerStandIn();
    ~TaskSchedulerStandIn();
    TaskSchedulerStandIn(const TaskSchedulerStandIn&) = delete;
    TaskSchedulerStandIn& operator=(const TaskSchedulerStandIn&) = delete;

    // Registers `task` at `path` ("\Vendor\Update"), creating the folders on the way; a task
    // there before is replaced, as RegisterTaskDefinition with TASK_CREATE_OR_UPDATE does.
    Task& AddTask(const std::wstring& path, Task task);
    void AddFolder(const std::wstring& path);
    // The task at `path` as the scheduler holds it now; none when there is none.
    Task* Find(const std::wstring& path);
    // As ITaskFolder::DeleteTask: objects handed out for it find it gone.
    bool Delete(const std::wstring& path);
    // Listing the folder's tasks or subfolders is refused with E_ACCESSDENIED, as for a folder
    // whose security descriptor doesn't let this user read it.
    void DenyListing(const std::wstring& folderPath);

    // What ITaskService::Connect gives when not S_OK.
    HRESULT connectError = S_OK;
    // What IRegisteredTask::put_Enabled gives when not S_OK: nothing changes then.
    HRESULT enableError = S_OK;
    // The stand-in's COM objects not released yet: none once every caller is done.
    std::atomic<long> liveObjects{0};
    size_t connects = 0;

    // Hands out a new service of this stand-in, connected as ConnectSystemTaskService connects.
    TaskServiceSource Source();

    Folder* FolderAt(const std::wstring& path);
    const std::shared_ptr<Folder>& Root() const { return root_; }

  private:
    std::shared_ptr<Folder> root_;
};

// Fills `scheduler` with `chains` chains of folders `depth` deep ("\Chain0\Level1\...") and
// `perFolder` tasks in each, every task running a program of its own; every seventh task is
// hidden and every fifth has a COM handler action before its exec action. The programs, in
// the order their tasks were added.
std::vector<std::wstring> AddTaskTree(TaskSchedulerStandIn& scheduler, int chains, int depth,
                                      int perFolder);

}  // namespace varnodel::testing
