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

// A ring of varnodel_ring_member.exe processes (or of another build of that program, given as
// `memberProgram`) that restart whichever of them ends. Going out of scope stops the ring and
// ends whatever of it is still there.
class FixtureRing {
  public:
    explicit FixtureRing(uint32_t size, DWORD lifetimeMs = 120000,
                         const std::wstring& memberProgram = RingMemberProgramPath());
    FixtureRing(const FixtureRing&) = delete;
    FixtureRing& operator=(const FixtureRing&) = delete;
    ~FixtureRing();

    // True once every slot's member runs and watches all the others.
    bool WaitUntilArmed(DWORD timeoutMs);
    // The member of each slot now.
    std::vector<uint32_t> Members() const;
    uint32_t Restarts() const;
    // Members of this ring, originals and replacements, that are alive now: processes of the
    // member program that the ring started or that were created since it was.
    std::vector<uint32_t> RunningMembers() const;
    // Asks the members to exit, waits for them, and ends any that didn't.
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
};

}  // namespace varnodel::testing
