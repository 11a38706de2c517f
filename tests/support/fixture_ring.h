#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_handle.h"
#include "tests/fixture/ring_table.h"

namespace varnodel::testing {

// The ring member program built beside the tests.
std::wstring RingMemberProgramPath();
// The ring's guardian built beside the tests (varnodel_windowed_guardian.exe beside it is the same
// program without a console).
std::wstring GuardianProgramPath();

// A ring of varnodel_ring_member.exe processes (or of another build of that program, given as
// `memberProgram`) that restart whichever of them ends, and, when asked for, a guardian outside
// the ring that brings back members that end, as their parent process. Going out of scope stops
// the ring and ends whatever of it is still there, the guardian too.
class FixtureRing {
  public:
    explicit FixtureRing(uint32_t size, DWORD lifetimeMs = 120000,
                         const std::wstring& memberProgram = RingMemberProgramPath());
    FixtureRing(const FixtureRing&) = delete;
    FixtureRing& operator=(const FixtureRing&) = delete;
    ~FixtureRing();

    // Starts the guardian from `program` (this build of it, or a copy elsewhere). It leaves a
    // member ended alone to the ring and starts a replacement for every member of a set that
    // was ended together; to be sure the whole set comes back from the guardian, freeze the set
    // before ending it. False when it didn't start, or one runs already.
    bool StartGuardian(const std::wstring& program = GuardianProgramPath());
    // 0 when there is no guardian.
    uint32_t GuardianId() const { return guardianId_; }
    bool GuardianRunning() const;
    // Replacements that the guardian started.
    uint32_t GuardianRestarts() const;

    // True once every slot's member runs and watches all the others, and the guardian, if there
    // is one, watches every member.
    bool WaitUntilArmed(DWORD timeoutMs);
    // The member of each slot now.
    std::vector<uint32_t> Members() const;
    uint32_t Restarts() const;
    // Every member started so far, in order: the originals, then the replacements that the ring
    // and the guardian started (the first RingTable::kMaxLog of them).
    std::vector<uint32_t> StartedMembers() const;
    // Members of this ring, originals and replacements, that are alive now: processes of the
    // member program that the ring started or that were created since it was.
    std::vector<uint32_t> RunningMembers() const;
    // Asks the members and the guardian to exit, waits for them, and ends any that didn't.
    void Stop();

  private:
    struct TableView {
        RingTable* table = nullptr;
        ~TableView() {
            if (table) ::UnmapViewOfFile(table);
        }
    };

    std::wstring name_;
    std::wstring memberProgram_;
    std::wstring memberFileName_;
    uint64_t startTime_ = 0;
    UniqueKernelHandle mapping_;
    UniqueKernelHandle lock_;
    UniqueKernelHandle stop_;
    TableView view_;
    UniqueKernelHandle guardian_;
    uint32_t guardianId_ = 0;
};

}  // namespace varnodel::testing
