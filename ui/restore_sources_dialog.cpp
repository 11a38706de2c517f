/*
 * A modal dialog that lists the records of start-up sources that were turned off, each row with a
 * check box. Reading, and restoring followed by a re-read, run as StartupWork items that post
 * kRecordsReadMessage when done; reading_ holds the pending item. While reading_ is set the
 * restore button stays disabled, and ShowRecords fills the rows and states from the result. Rows
 * with a refusal can't be checked, and filling_ tells that check which state changes come from
 * filling the list.
 */
#include "ui/restore_sources_dialog.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/system_time.h"
#include "resources/resource_ids.h"
#include "ui/list_rows.h"
#include "ui/startup_source_list.h"

namespace varnodel {

RestoreSourceRow RestoreSourceRowOf(const StartupRecordRow& row, bool elevated) {
    // A refusal text wins; otherwise the record's own state is shown, with a note appended for
    // machine-wide records when the program is not elevated.
    std::wstring state = row.refusal;
    if (state.empty()) {
        state = StartupRecordStateText(row.record);
        if (row.record.machineWide && !elevated) state += L"；需要管理员权限";
    }
    return RestoreSourceRow{StartupKindText(row.record.kind), row.record.name, row.record.location,
                            LocalDateAndTimeText(row.record.recordedAt), std::move(state)};
}

void RestoreSourcesDialog::Run(HWND owner) {
    RunModal(owner, IDD_RESTORE_SOURCES);
}

void RestoreSourcesDialog::OnInitDialog() {
    HWND list = ::GetDlgItem(Window(), IDC_RESTORE_LIST);
    ListView_SetExtendedListViewStyle(
        list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_LABELTIP);
    AddListColumns(list,
                   {{L"类型", 80}, {L"名称", 140}, {L"位置", 250}, {L"时间", 120}, {L"状态", 200}});
    // No keys means read only, with nothing restored.
    ReadRecords({});
    ::SetFocus(list);
}

void RestoreSourcesDialog::ReadRecords(std::vector<StartupRecordKey> keys) {
    const bool elevated = startup_.Elevated();
    // Restoring and re-reading are one work item, so the rows shown afterwards reflect the state
    // after the restore.
    const bool restoring = !keys.empty();
    StartupWork::Work<Records> work = [keys = std::move(keys),
                                       elevated](StartupServices& services) {
        Records records;
        if (!keys.empty()) records.outcomes = RestoreStartupRecords(keys, services, elevated);
        records.rows = ReadStartupRecords(services, elevated);
        return records;
    };
    // Putting back is done even when the dialog is closed meanwhile, as the user asked for it.
    reading_ = restoring ? startup_.Change(std::move(work), Window(), kRecordsReadMessage)
                         : startup_.Read(std::move(work), Window(), kRecordsReadMessage);
    ::SetDlgItemTextW(Window(), IDC_RESTORE_SUMMARY, restoring ? L"正在恢复…" : L"正在读取记录…");
    // reading_ is set by now, so this disables the restore button until the answer comes.
    UpdateRestoreButton();
}

void RestoreSourcesDialog::OnRecordsRead() {
    // A message arriving with no work pending, e.g. after WM_DESTROY dropped it, is ignored.
    if (!reading_) return;
    std::optional<Records> records = reading_->Take();
    // When there is nothing to take yet, reading_ stays set and the dialog keeps waiting.
    if (!records) return;
    reading_.reset();
    ShowRecords(std::move(*records));
}

void RestoreSourcesDialog::ShowRecords(Records records) {
    HWND list = ::GetDlgItem(Window(), IDC_RESTORE_LIST);
    // filling_ is held true while the rows and their check states are put in.
    filling_ = true;
    const bool elevated = startup_.Elevated();
    rows_ = std::move(records.rows);
    const std::vector<StartupRestoreOutcome>& outcomes = records.outcomes;
    // The count covers every outcome, including records that are no longer listed.
    const auto restored = std::count_if(outcomes.begin(), outcomes.end(),
                                        [](const auto& outcome) { return Restored(outcome); });
    std::vector<std::vector<std::wstring>> cells;
    std::vector<bool> checked;
    for (const StartupRecordRow& row : rows_) {
        RestoreSourceRow shown = RestoreSourceRowOf(row, elevated);
        // What the last "恢复" made of a record that is still there.
        const auto tried = std::find_if(outcomes.begin(), outcomes.end(), [&](const auto& o) {
            // An ID alone is not enough: the record must also be in the same store, machine or
            // per-user.
            return o.row.record.id == row.record.id &&
                   o.row.record.machineStore == row.record.machineStore;
        });
        if (tried != outcomes.end()) shown.state = StartupRestoreText(*tried);
        cells.push_back({shown.kind, shown.name, shown.location, shown.when, shown.state});
        // A row starts checked only when it can be restored and was not just tried, so a record
        // whose restore failed comes back unchecked.
        checked.push_back(row.refusal.empty() && tried == outcomes.end());
    }
    FillListRows(list, cells);
    for (size_t i = 0; i < checked.size(); ++i) {
        ListView_SetCheckState(list, static_cast<int>(i), checked[i]);
    }
    filling_ = false;

    // For example, with 2 restored and 3 rows left, the summary shows the restored count followed
    // by the row count; when no rows are left, only the restored count is shown.
    std::wstring summary = rows_.empty() ? std::wstring(L"没有已禁用的启动来源。")
                                         : std::to_wstring(rows_.size()) + L" 条记录。";
    if (!outcomes.empty()) {
        summary = std::to_wstring(restored) + L" 个启动来源已恢复。" +
                  (rows_.empty() ? std::wstring() : summary);
    }
    ::SetDlgItemTextW(Window(), IDC_RESTORE_SUMMARY, summary.c_str());
    UpdateRestoreButton();
}

void RestoreSourcesDialog::UpdateRestoreButton() {
    HWND list = ::GetDlgItem(Window(), IDC_RESTORE_LIST);
    bool anyChecked = false;
    // Only the indices backed by rows_ are looked at.
    for (size_t i = 0; i < rows_.size(); ++i) {
        anyChecked = anyChecked || ListView_GetCheckState(list, static_cast<int>(i));
    }
    // The button is enabled only while at least one row is checked and no work is pending.
    EnableDialogControl(Window(), ::GetDlgItem(Window(), IDC_RESTORE), anyChecked && !reading_,
                        list);
}

void RestoreSourcesDialog::RestoreChecked() {
    HWND list = ::GetDlgItem(Window(), IDC_RESTORE_LIST);
    std::vector<StartupRecordKey> keys;
    for (size_t i = 0; i < rows_.size(); ++i) {
        // A refused row yields no key even if it somehow shows as checked.
        if (rows_[i].refusal.empty() && ListView_GetCheckState(list, static_cast<int>(i))) {
            keys.push_back({rows_[i].record.machineStore, rows_[i].record.id});
        }
    }
    // Nothing is started when no key was found or work is already pending.
    if (keys.empty() || reading_) return;
    ReadRecords(std::move(keys));
}

void RestoreSourcesDialog::OnCommand(int command) {
    switch (command) {
        case IDOK:
        case IDCANCEL:
            ::EndDialog(Window(), IDCANCEL);
            break;
        case IDC_RESTORE:
            // The command is acted on only while the button is enabled, so it obeys the same
            // conditions as UpdateRestoreButton.
            if (::IsWindowEnabled(::GetDlgItem(Window(), IDC_RESTORE))) RestoreChecked();
            break;
        default:
            break;
    }
}

bool RestoreSourcesDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            // Returning false keeps the focus that OnInitDialog gave the list.
            return false;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam));
            return true;
        case kRecordsReadMessage:
            OnRecordsRead();
            return true;
        case WM_DESTROY:
            // What is under way goes on; only its answer is no longer wanted.
            reading_.reset();
            return false;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            // Only notifications from the record list are handled here.
            if (header->idFrom != IDC_RESTORE_LIST) return false;
            // A check-box toggle arrives as an item change, so the button follows the checks.
            if (header->code == LVN_ITEMCHANGED) UpdateRestoreButton();
            return ForwardListNotify(Window(), *header, [this](const NMHDR& h, LRESULT& result) {
                if (h.code != LVN_ITEMCHANGING) return false;
                // A record that can't be put back can't be checked.
                result = ChecksRefusedRow(
                    reinterpret_cast<const NMLISTVIEW&>(h), filling_, [this](size_t row) {
                        // Indices past rows_ count as refused.
                        return row >= rows_.size() || !rows_[row].refusal.empty();
                    });
                return true;
            });
        }
        default:
            return false;
    }
}

}  // namespace varnodel
