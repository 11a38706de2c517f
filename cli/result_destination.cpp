/*
 * Picks where a windowless run's result goes and reports each failure of that choice, or of the
 * write, as one line on the standard error. The constructor settles the destination before any
 * work is done. With no --output the result goes to the standard output, and for a refused line it
 * goes to the standard error. Otherwise a ResultFile is created and checked at once. Deliver then
 * writes the text, keeping the caller's exit code unless the result could not be written whole.
 */
#include "cli/result_destination.h"

namespace varnodel {

namespace {

std::wstring ErrorText(DWORD error) {
    // Appended to messages so the system's error number is shown; for example, 5 gives "（错误 5）".
    return L"（错误 " + std::to_wstring(error) + L"）";
}

// Why the named file was refused, in the user's words.
std::wstring RefusalOfFile(const std::wstring& path, ResultFile::Fault fault, DWORD error) {
    switch (fault) {
        case ResultFile::Fault::NotAFile:
            return L"结果文件“" + path + L"”不是文件夹中的文件，未做任何事。";
        case ResultFile::Fault::FolderUnopened:
            return L"无法打开结果文件“" + path + L"”所在的文件夹" + ErrorText(error) +
                   L"，未做任何事。";
        case ResultFile::Fault::FolderElsewhere:
            return L"结果文件“" + path + L"”的路径上有链接或联接点，未做任何事。";
        case ResultFile::Fault::TargetIsFolder:
            return L"结果文件“" + path + L"”是文件夹或设备，未做任何事。";
        case ResultFile::Fault::NotCreated:
            return L"无法在结果文件“" + path + L"”所在的文件夹中创建文件" + ErrorText(error) +
                   L"，未做任何事。";
        case ResultFile::Fault::None:
            break;
    }
    // Fault::None carries no refusal, so the text is empty.
    return {};
}

}  // namespace

ResultDestination::ResultDestination(const CommandLine& line) : path_(line.output) {
    if (path_.empty()) return;
    // A refused line never creates the file it names; Deliver then sends the refusal to the
    // standard error instead.
    if (line.mode == CommandLine::Mode::Refused) {
        refusal_ = true;
        return;
    }
    file_.emplace(path_);
    if (file_->fault() != ResultFile::Fault::None) {
        Say(RefusalOfFile(path_, file_->fault(), file_->error()));
        // Dropping the file means nothing is ever written to it, and ready_ false makes Deliver
        // return kExitRefusedLine without writing.
        file_.reset();
        ready_ = false;
    }
}

void ResultDestination::Say(const std::wstring& line) {
    ResultOutput(StandardStream::Error).Write(Utf8(line + L"\r\n"));
}

int ResultDestination::Deliver(const std::string& utf8, int exitCode, bool elevated) {
    if (!ready_) return kExitRefusedLine;
    // With no file, refusal_ alone chooses between the standard error and the standard output.
    if (!file_) {
        const DWORD error =
            ResultOutput(refusal_ ? StandardStream::Error : StandardStream::Output).Write(utf8);
        if (error != ERROR_SUCCESS) {
            Say(L"无法写出结果" + ErrorText(error) + L"。");
            return kExitRefusedLine;
        }
        return exitCode;
    }
    if (elevated && file_->OthersCanWrite()) {
        Say(L"警告：结果文件“" + path_ +
            L"”所在的文件夹可由普通用户写入，留在那里的结果可能被他们更改。");
    }
    if (const DWORD error = file_->Write(utf8); error != ERROR_SUCCESS) {
        Say(L"无法写入结果文件“" + path_ + L"”" + ErrorText(error) + L"。");
        return kExitRefusedLine;
    }
    const ResultFile::Placement placement = file_->Place();
    if (!placement.keptAs.empty()) {
        // The run's work is done and its result is whole; only its name differs.
        Say(L"无法替换结果文件“" + path_ + L"”" + ErrorText(placement.error) + L"，结果已写到“" +
            placement.keptAs + L"”。");
        return exitCode;
    }
    if (placement.error != ERROR_SUCCESS) {
        Say(L"无法写入结果文件“" + path_ + L"”" + ErrorText(placement.error) + L"。");
        return kExitRefusedLine;
    }
    return exitCode;
}

}  // namespace varnodel
