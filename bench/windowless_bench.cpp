// Times ending every running copy of one program from a script: varnodel.exe --end-program ...
// --watch 0 --no-window, the same through the console form varnodel.com (as `varnodel` typed in
// a shell runs it), and taskkill /F /IM, for 50 copies among 400 processes, the three taking
// turns in one run. Each time runs from the command's own start to its exit. Prints the rounds,
// the medians and their ratios, and asserts nothing.
//
// Usage: windowless_bench.exe [--rounds N]
#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "platform/unique_handle.h"
#include "tests/support/fixture_process.h"

namespace varnodel::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCopies = 50;
constexpr int kProcesses = 400;

struct Timed {
    double ms = 0;
    DWORD exitCode = 0;
    bool ran = false;
};

// Starts the command line and waits for it to exit: the time from before its start to its exit.
Timed RunCommand(const std::wstring& commandLine) {
    const auto start = Clock::now();
    const UniqueKernelHandle process = testing::StartProcess(commandLine);
    Timed timed;
    if (!process) return timed;
    ::WaitForSingleObject(process.get(), INFINITE);
    timed.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::GetExitCodeProcess(process.get(), &timed.exitCode);
    timed.ran = true;
    return timed;
}

using Copies = std::vector<std::unique_ptr<testing::FixtureProcess>>;

Copies StartCopies(const std::wstring& program) {
    Copies copies;
    for (int i = 0; i < kCopies; ++i) {
        copies.push_back(std::make_unique<testing::FixtureProcess>(program));
    }
    return copies;
}

// How many copies still run a moment after the command exited.
int StillRunning(const Copies& copies) {
    int running = 0;
    for (const auto& copy : copies) running += copy->WaitForExit(2000) ? 0 : 1;
    return running;
}

int Run(int rounds) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"varnodel-bench-" + testing::RunTag();
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring fileName = L"varnodel_bench_pet.exe";
    const std::wstring pet = folder + L"\\" + fileName;
    const std::wstring result = folder + L"\\result.json";
    if (!::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE)) {
        std::printf("could not copy the fixture to %ls\n", pet.c_str());
        return 1;
    }
    const std::wstring varnodel = L"\"" + testing::TestBinaryFolder() + L"\\varnodel.exe\"";
    const std::wstring front = L"\"" + testing::TestBinaryFolder() + L"\\varnodel.com\"";

    // Other processes, so that the list holds about 400 with the copies.
    const int others = kProcesses - kCopies - static_cast<int>(testing::RunningProcesses().size());
    Copies bystanders;
    for (int i = 0; i < others; ++i) {
        bystanders.push_back(std::make_unique<testing::FixtureProcess>(
            testing::FixtureProgramPath(), L"--lifetime-ms 900000"));
    }
    std::printf("%d copies of %ls among %zu processes, %d rounds, alternating which goes first\n",
                kCopies, fileName.c_str(), testing::RunningProcesses().size() + kCopies, rounds);
    std::printf("%5s %14s %8s %8s %14s %8s %8s %14s %8s\n", "round", "varnodel ms", "ended", "left",
                "via .com ms", "ended", "left", "taskkill ms", "left");

    // What each command costs with nothing to end: its own start, and one look at the list.
    std::vector<double> startOnly, frontStartOnly, emptyLook, taskkillNone;
    for (int i = 0; i < 3; ++i) {
        startOnly.push_back(
            RunCommand(varnodel + L" --help --no-window --output \"" + result + L"\"").ms);
        frontStartOnly.push_back(
            RunCommand(front + L" --help --no-window --output \"" + result + L"\"").ms);
        emptyLook.push_back(RunCommand(varnodel + L" --end-program \"" + folder +
                                       L"\\none.exe\" --watch 0 --no-window --output \"" + result +
                                       L"\"")
                                .ms);
        taskkillNone.push_back(RunCommand(L"taskkill.exe /F /IM none.exe").ms);
    }
    std::printf(
        "nothing to end: varnodel --help %.1f ms, through varnodel.com %.1f ms, "
        "varnodel --end-program %.1f ms, taskkill %.1f ms (medians of 3)\n",
        Median(startOnly), Median(frontStartOnly), Median(emptyLook), Median(taskkillNone));

    // One ending by varnodel: its time, how many the result says it ended, how many still run.
    struct Ours {
        Timed timed;
        int ended = -1;
        int left = 0;
    };
    const auto runOurs = [&](const std::wstring& program) {
        Copies copies = StartCopies(pet);
        Ours ours;
        ours.timed =
            RunCommand(program + L" --end-program \"" + pet +
                       L"\" --watch 0 --no-window --format json --output \"" + result + L"\"");
        ours.left = StillRunning(copies);
        std::ifstream file(result.c_str(), std::ios::binary);
        const auto parsed = nlohmann::json::parse(std::istreambuf_iterator<char>(file),
                                                  std::istreambuf_iterator<char>(), nullptr, false);
        if (!parsed.is_discarded()) {
            ours.ended = 0;
            for (const auto& process : parsed["processes"]) {
                ours.ended += process["result"] == "ended" ? 1 : 0;
            }
        }
        return ours;
    };
    const auto done = [](const Ours& ours) {
        return ours.timed.ran && ours.ended == kCopies && ours.left == 0 &&
               ours.timed.exitCode == 0;
    };

    std::vector<double> varnodelMs, frontMs, taskkillMs;
    int status = 0;
    for (int round = 0; round < rounds; ++round) {
        Ours direct, throughFront;
        Timed theirs;
        int theirsLeft = 0;
        const auto runTheirs = [&] {
            Copies copies = StartCopies(pet);
            theirs = RunCommand(L"taskkill.exe /F /IM " + fileName);
            theirsLeft = StillRunning(copies);
        };
        // Each of the three goes first in turn.
        for (int turn = 0; turn < 3; ++turn) {
            switch ((round + turn) % 3) {
                case 0:
                    direct = runOurs(varnodel);
                    break;
                case 1:
                    throughFront = runOurs(front);
                    break;
                default:
                    runTheirs();
                    break;
            }
        }
        std::printf("%5d %14.1f %8d %8d %14.1f %8d %8d %14.1f %8d\n", round + 1, direct.timed.ms,
                    direct.ended, direct.left, throughFront.timed.ms, throughFront.ended,
                    throughFront.left, theirs.ms, theirsLeft);
        if (!done(direct) || !done(throughFront) || !theirs.ran) status = 1;
        varnodelMs.push_back(direct.timed.ms);
        frontMs.push_back(throughFront.timed.ms);
        taskkillMs.push_back(theirs.ms);
    }
    const double ours = Median(varnodelMs), viaFront = Median(frontMs), theirs = Median(taskkillMs);
    std::printf(
        "median: varnodel %.1f ms, through varnodel.com %.1f ms, taskkill %.1f ms, "
        "ratio varnodel/taskkill %.2f, varnodel.com/taskkill %.2f\n",
        ours, viaFront, theirs, theirs > 0 ? ours / theirs : 0.0,
        theirs > 0 ? viaFront / theirs : 0.0);

    bystanders.clear();
    ::DeleteFileW(result.c_str());
    ::DeleteFileW(pet.c_str());
    ::RemoveDirectoryW(folder.c_str());
    return status;
}

}  // namespace
}  // namespace varnodel::bench

int wmain(int argc, wchar_t** argv) {
    int rounds = 6;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wcscmp(argv[i], L"--rounds") == 0) rounds = std::max(1, _wtoi(argv[i + 1]));
    }
    return varnodel::bench::Run(rounds);
}
