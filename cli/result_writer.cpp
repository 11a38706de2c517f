/*
 * Turns a WindowlessOutcome into either a JSON document or a text report, and writes the two forms
 * a refused command line takes. Both forms draw each result from a Shown pair, so a script's key
 * and the user's words come from one place. ShownComeback decides what became of each comeback the
 * same way for the JSON, the text and the summary counts. The text form passes every field through
 * TextField, so that no field can end a line or mimic the two-blank separator.
 */
#include "cli/result_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "catalogue/end_words.h"
#include "catalogue/process_catalogue.h"
#include "catalogue/program_match.h"
#include "platform/file_names.h"
#include "platform/result_output.h"

namespace varnodel {

namespace {

using nlohmann::json;

// A result as a script reads it and as the report says it.
struct Shown {
    // key is the identifier written as "result" for scripts; text is the user's words written as
    // "result_text".
    std::string key;
    std::wstring text;
};

Shown ShownEnd(EndResult result) {
    return Shown{EndResultKey(result), EndResultText(result)};
}

Shown ShownComeback(ComebackResult result) {
    return Shown{ComebackResultKey(result), ComebackResultText(result)};
}

// An empty path, one that couldn't be read, never matches; paths are compared with SameFileName
// rather than as plain strings.
bool KeptEnded(const WindowlessOutcome& outcome, const std::wstring& path) {
    return !path.empty() && std::any_of(outcome.keptEnded.begin(), outcome.keptEnded.end(),
                                        [&](const GuardedProgram& program) {
                                            return SameFileName(program.path, path);
                                        });
}

// What became of a process that came back: what --end-comebacks did; else whether it still ran
// at the end, was ended by the guard, or went by itself.
Shown ShownComeback(const WindowlessOutcome& outcome,
                    const WindowlessOutcome::ComebackOutcome& comeback) {
    // The order matters: an --end-comebacks result wins over the running check, and the guard is
    // only consulted for a process no longer running.
    if (comeback.result) return ShownEnd(*comeback.result);
    if (comeback.running) return ShownComeback(ComebackResult::CameBack);
    if (KeptEnded(outcome, comeback.comeback.process.identity.path)) {
        return ShownComeback(ComebackResult::KeptEnded);
    }
    return ShownEnd(EndResult::Gone);
}

Shown ShownChange(const StartupChange& change) {
    return Shown{StartupChangeKey(change.result), StartupChangeText(change)};
}

Shown ShownRestore(const StartupRestoreOutcome& restore) {
    return Shown{StartupRestoreKey(restore), StartupRestoreText(restore)};
}

std::string Text(const std::wstring& text) {
    return Utf8(text);
}

json Process(const ProcessIdentity& process) {
    json object = {{"id", process.processId}, {"path", Text(process.path)}};
    // An unknown creation time is written as null, so every process object carries the same keys.
    object["creation_time"] = process.creationTime ? json(*process.creationTime) : json(nullptr);
    return object;
}

json WithResult(json object, const Shown& shown) {
    object["result"] = shown.key;
    object["result_text"] = Text(shown.text);
    return object;
}

std::wstring Summary(const WindowlessOutcome& outcome) {
    // The counts come from the same ShownComeback the report uses; for example, five processes
    // with three Ended give ended 3 and leave 2 counted as not ended.
    const size_t ended = static_cast<size_t>(std::count_if(
        outcome.processes.begin(), outcome.processes.end(),
        [](const ProcessEnding& ending) { return ending.result == EndResult::Ended; }));
    size_t cameBack = 0;
    size_t keptEnded = 0;
    for (const auto& comeback : outcome.comebacks) {
        const std::string key = ShownComeback(outcome, comeback).key;
        if (key == ComebackResultKey(ComebackResult::CameBack)) ++cameBack;
        if (key == ComebackResultKey(ComebackResult::KeptEnded)) ++keptEnded;
    }
    return EndSummaryText(ended, cameBack, keptEnded, outcome.processes.size() - ended) +
           StartupChangesText(outcome.changes);
}

std::wstring IdText(uint32_t processId) {
    return ProcessIdText(processId);
}

std::wstring PathText(const std::wstring& path) {
    // An empty path means it couldn't be read, and is shown in words rather than as an empty
    // field.
    return path.empty() ? L"（无法读取）" : path;
}

// Characters that could forge a line or a field, or turn what follows around when shown: the C0
// and C1 controls, DEL, the line and paragraph separators and the bidirectional controls.
bool ForgesText(wchar_t c) {
    // Each test is against a single UTF-16 code unit, so surrogate halves fall outside every range
    // and pass through unchanged.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x2066 && c <= 0x2069);
}

std::wstring CodePointText(wchar_t c) {
    wchar_t code[16];
    // The four-digit form fits the buffer for any 16-bit unit; "<U+001B>" is eight characters plus
    // the terminator.
    swprintf(code, 16, L"<U+%04X>", static_cast<unsigned>(c));
    return code;
}

}  // namespace

std::wstring TextField(const std::wstring& field) {
    // Fields are joined by two blanks: a blank next to another, or at either end, is written as
    // its code, and so is '<', so that a code in the output is always one of these.
    std::wstring shown;
    // For example, "a  b" becomes "a<U+0020><U+0020>b", because each blank has another beside it,
    // while "a b" stays as it is. " x" gets a leading code, and "x<y" becomes "x<U+003C>y".
    for (size_t i = 0; i < field.size(); ++i) {
        const wchar_t c = field[i];
        // Short-circuiting keeps the reads in range: field[i - 1] is reached only when i > 0, and
        // field[i + 1] only when i + 1 is below the size.
        const bool blankThatJoins = c == L' ' && (i == 0 || i + 1 == field.size() ||
                                                  field[i - 1] == L' ' || field[i + 1] == L' ');
        shown +=
            ForgesText(c) || c == L'<' || blankThatJoins ? CodePointText(c) : std::wstring(1, c);
    }
    return shown;
}

namespace {}  // namespace

std::string ResultJson(const WindowlessOutcome& outcome) {
    json result = json::object();
    // Computed by the same ExitCode as the text form's last line, so both forms report one code.
    result["exit_code"] = outcome.ExitCode();
    result["elevated"] = outcome.elevated;
    result["summary"] = Text(Summary(outcome));

    json processes = json::array();
    for (const ProcessEnding& ending : outcome.processes) {
        processes.push_back(WithResult(Process(ending.process), ShownEnd(ending.result)));
    }
    result["processes"] = std::move(processes);

    json comebacks = json::array();
    for (const auto& comeback : outcome.comebacks) {
        // Each comeback carries its launcher as a nested process object, or null when none is
        // known. The launcher has a result only when --end-comebacks tried to end it.
        json object = WithResult(Process(comeback.comeback.process.identity),
                                 ShownComeback(outcome, comeback));
        if (const auto& launcher = comeback.comeback.launcher) {
            json described = Process(launcher->identity);
            if (comeback.launcherResult) {
                described = WithResult(std::move(described), ShownEnd(*comeback.launcherResult));
            }
            object["launcher"] = std::move(described);
        } else {
            object["launcher"] = nullptr;
        }
        comebacks.push_back(std::move(object));
    }
    result["comebacks"] = std::move(comebacks);

    json sources = json::array();
    for (const StartupSourceRow& row : outcome.sources) {
        // state_key and read_error exclude each other: a nonzero read error nulls the state key,
        // and a zero one nulls the error, so a script can tell an unread kind from a read state.
        sources.push_back(
            {{"kind", Text(StartupKindName(row.entry.kind))},
             {"kind_text", Text(StartupKindText(row.entry.kind))},
             {"name", Text(StartupNameText(row.entry))},
             {"place", Text(StartupLocationText(row.entry))},
             {"state", Text(StartupRowStateText(row, outcome.elevated))},
             {"state_key",
              row.readError != 0 ? json(nullptr) : json(StartupStateKeyName(row.entry.state.key))},
             {"program", Text(row.program)},
             {"can_turn_off", row.CanTurnOff()},
             // The system's error when the kind couldn't be read at all.
             {"read_error", row.readError == 0 ? json(nullptr) : json(row.readError)}});
    }
    result["sources"] = std::move(sources);

    json changes = json::array();
    // Disables and restores share one "changes" array, told apart by "action". A disable made
    // without a record has a null record_id, while a restore always names its record.
    for (const StartupChange& change : outcome.changes) {
        json object = {
            {"action", "disable"},
            {"kind", Text(StartupKindName(change.row.entry.kind))},
            {"name", Text(StartupNameText(change.row.entry))},
            {"place", Text(StartupLocationText(change.row.entry))},
            {"record_id", change.recordId.empty() ? json(nullptr) : json(Text(change.recordId))}};
        changes.push_back(WithResult(std::move(object), ShownChange(change)));
    }
    for (const StartupRestoreOutcome& restore : outcome.restores) {
        const StartupRecord& record = restore.row.record;
        json object = {{"action", "restore"},
                       {"kind", Text(StartupKindName(record.kind))},
                       {"name", Text(record.name)},
                       {"place", Text(record.location)},
                       {"record_id", Text(record.id)}};
        changes.push_back(WithResult(std::move(object), ShownRestore(restore)));
    }
    result["changes"] = std::move(changes);

    json kept = json::array();
    for (const GuardedProgram& program : outcome.keptEnded) {
        json object = {{"path", Text(program.path)}, {"ended_again", program.endedAgain}};
        if (program.lastRefused) {
            object["refused"] = WithResult(Process(program.lastRefused->process),
                                           ShownEnd(program.lastRefused->result));
        }
        kept.push_back(std::move(object));
    }
    // Programs the guard left alone follow the guarded ones, with ended_again 0 and the reason
    // from LeftAloneAs as their result.
    for (const ProgramGuard::LeftOut& left : outcome.notKeptEnded) {
        kept.push_back(WithResult({{"path", Text(left.process.path)}, {"ended_again", 0}},
                                  ShownEnd(LeftAloneAs(left.why))));
    }
    result["kept_ended"] = std::move(kept);

    json running = json::array();
    for (const ProcessIdentity& process : outcome.stillRunning) running.push_back(Process(process));
    result["still_running"] = std::move(running);
    // Lets a script tell an empty still_running apart from a process list that couldn't be read at
    // all.
    result["process_list_read"] = outcome.processListRead;

    json unknown = json::array();
    for (const std::wstring& id : outcome.unknownRecords) unknown.push_back(Text(id));
    result["unknown_records"] = std::move(unknown);

    // Indents by two blanks and keeps non-ASCII as UTF-8 rather than escaping it. Bytes that
    // aren't valid UTF-8 are replaced by U+FFFD instead of raising an exception.
    return result.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::wstring ResultText(const WindowlessOutcome& outcome) {
    std::wstring text = L"结束结果：" + Summary(outcome) + L"\r\n";
    // An empty field after the first still adds its separator, so later fields keep their
    // positions; an empty last field leaves two blanks at the end of the line.
    const auto line = [&text](std::initializer_list<std::wstring> fields) {
        std::wstring joined;
        for (const std::wstring& field : fields) {
            if (!joined.empty()) joined += L"  ";
            joined += TextField(field);
        }
        text += joined + L"\r\n";
    };
    for (const ProcessEnding& ending : outcome.processes) {
        line({L"进程", IdText(ending.process.processId), PathText(ending.process.path),
              EndResultText(ending.result)});
    }
    for (const auto& comeback : outcome.comebacks) {
        const ProcessIdentity& process = comeback.comeback.process.identity;
        std::wstring launcher = L"启动者：" + LauncherText(comeback.comeback.launcher);
        if (comeback.comeback.launcher) {
            launcher += L" " + PathText(comeback.comeback.launcher->identity.path);
            if (comeback.launcherResult) launcher += L" " + EndResultText(*comeback.launcherResult);
        }
        line({L"重新启动", IdText(process.processId), PathText(process.path),
              ShownComeback(outcome, comeback).text, launcher});
    }
    // Written directly rather than through line, because its fixed words need no coding.
    if (outcome.sourcesListed && outcome.sources.empty()) text += L"启动来源：未找到\r\n";
    for (const StartupSourceRow& row : outcome.sources) {
        line({L"启动来源", StartupKindText(row.entry.kind), StartupNameText(row.entry),
              StartupLocationText(row.entry), StartupRowStateText(row, outcome.elevated)});
    }
    for (const StartupChange& change : outcome.changes) {
        line({L"禁用", StartupKindText(change.row.entry.kind), StartupNameText(change.row.entry),
              StartupLocationText(change.row.entry), StartupChangeText(change),
              change.recordId.empty() ? L"" : L"记录 " + change.recordId});
    }
    for (const StartupRestoreOutcome& restore : outcome.restores) {
        const StartupRecord& record = restore.row.record;
        line({L"恢复", StartupKindText(record.kind), record.name, record.location,
              StartupRestoreText(restore), L"记录 " + record.id});
    }
    // These are the IDs --restore asked for that match no record.
    for (const std::wstring& id : outcome.unknownRecords) line({L"恢复", L"没有这条记录", id});
    for (const GuardedProgram& program : outcome.keptEnded) {
        line({L"保持结束", program.path,
              L"已再次结束 " + std::to_wstring(program.endedAgain) + L" 次",
              program.lastRefused ? EndResultText(program.lastRefused->result) : L""});
    }
    for (const ProgramGuard::LeftOut& left : outcome.notKeptEnded) {
        line({L"保持结束", PathText(left.process.path), EndResultText(LeftAloneAs(left.why))});
    }
    // Said once, so that an empty "仍在运行" section is not read as nothing left running.
    if (!outcome.processListRead) {
        line({L"进程列表", L"无法读取，不知道哪些进程仍在运行"});
    }
    for (const ProcessIdentity& process : outcome.stillRunning) {
        line({L"仍在运行", IdText(process.processId), PathText(process.path)});
    }
    // The code is the same one the process returns, so the last line and the run's exit status
    // always agree.
    text += L"退出代码：" + std::to_wstring(outcome.ExitCode()) + L"\r\n";
    return text;
}

std::string RefusalJson(const std::wstring& fault) {
    // Uses the same kExitRefusedLine that ResultDestination returns when the result can't be
    // written.
    const json result = {{"exit_code", kExitRefusedLine}, {"refused", Text(fault)}};
    return result.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::wstring RefusalText(const std::wstring& fault) {
    return fault + L"\r\n\r\n" + kCommandLineUsage + L"\r\n";
}

}  // namespace varnodel
