/*
 * Shows startup sources in a check-box list view and keeps rows that can't be turned off unchecked
 * and grey. Read clears the list to a note and queues FindStartupSources on StartupWork; the
 * dialog's message then calls OnRead, which hands the answer to Show. Row i of the list is
 * rows_[i], which OnNotify and Checked both rely on.
 */
#include "ui/startup_source_list.h"

#include <commctrl.h>

#include <utility>

namespace varnodel {

namespace {

// State image index of a ticked box in a check-box list view; 1 is the unticked box.
constexpr int kStateChecked = 2;

}  // namespace

bool ChecksRefusedRow(const NMLISTVIEW& change, bool filling,
                      const std::function<bool(size_t row)>& refused) {
    const int image = static_cast<int>((change.uNewState & LVIS_STATEIMAGEMASK) >> 12);
    // A negative iItem means the change is for every row, which is refused outright.
    return !filling && (change.uChanged & LVIF_STATE) && image == kStateChecked &&
           (change.iItem < 0 || refused(static_cast<size_t>(change.iItem)));
}

void StartupSourceList::Attach(HWND list) {
    list_ = list;
    ListView_SetExtendedListViewStyle(
        list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_LABELTIP);
    AddListColumns(list, {{L"类型", 90}, {L"名称", 150}, {L"位置", 260}, {L"状态", 230}});
}

void StartupSourceList::ShowNote(const wchar_t* text) {
    const int index = AppendListRow(list_, {L"", text});
    // A note is no source: it has no check box.
    if (index >= 0) ListView_SetItemState(list_, index, 0, LVIS_STATEIMAGEMASK);
}

void StartupSourceList::Read(StartupWork& work, StartupQuery query, HWND dialog, UINT message) {
    // Raised over the clearing and the note, so the program's own state changes are never refused.
    filling_ = true;
    rows_.clear();
    ListView_DeleteAllItems(list_);
    ShowNote(L"正在读取启动来源…");
    filling_ = false;
    // Assigning a new request destroys the old one, marking it dropped, so an earlier read still
    // queued is skipped and never posts.
    reading_ = work.Read<std::vector<StartupSourceRow>>(
        [query = std::move(query)](StartupServices& services) {
            return FindStartupSources(query, services);
        },
        dialog, message);
}

bool StartupSourceList::OnRead(bool elevated) {
    if (!reading_) return false;
    std::optional<std::vector<StartupSourceRow>> rows = reading_->Take();
    // A message posted by a request replaced afterwards finds the new one empty; reading_ stays,
    // so its own message still succeeds.
    if (!rows) return false;
    reading_.reset();
    Show(std::move(*rows), elevated);
    return true;
}

void StartupSourceList::Show(std::vector<StartupSourceRow> rows, bool elevated) {
    filling_ = true;
    rows_ = std::move(rows);
    std::vector<std::vector<std::wstring>> cells;
    for (const StartupSourceRow& row : rows_) {
        cells.push_back({StartupKindText(row.entry.kind), StartupNameText(row.entry),
                         StartupLocationText(row.entry), StartupRowStateText(row, elevated)});
    }
    FillListRows(list_, cells);
    for (size_t i = 0; i < rows_.size(); ++i) {
        // Only rows that may be turned off start checked.
        ListView_SetCheckState(list_, static_cast<int>(i), rows_[i].CanTurnOff());
    }
    // The note takes index 0 while rows_ stays empty, so OnNotify draws it grey.
    if (rows_.empty()) ShowNote(L"没有找到启动来源");
    filling_ = false;
}

std::vector<StartupSourceRow> StartupSourceList::Checked() const {
    std::vector<StartupSourceRow> checked;
    for (size_t i = 0; i < rows_.size(); ++i) {
        // CanTurnOff is asked again, so a refused row never counts even if its box shows ticked.
        if (rows_[i].CanTurnOff() && ListView_GetCheckState(list_, static_cast<int>(i))) {
            checked.push_back(rows_[i]);
        }
    }
    return checked;
}

bool StartupSourceList::OnNotify(const NMHDR& header, LRESULT& result) {
    if (header.hwndFrom != list_) return false;
    if (header.code == LVN_ITEMCHANGING) {
        // Answering TRUE to LVN_ITEMCHANGING cancels the change, so a refused row's box stays
        // unticked.
        result = ChecksRefusedRow(
            reinterpret_cast<const NMLISTVIEW&>(header), filling_,
            [this](size_t row) { return row >= rows_.size() || !rows_[row].CanTurnOff(); });
        return true;
    }
    if (header.code == NM_CUSTOMDRAW) {
        auto& draw = reinterpret_cast<NMLVCUSTOMDRAW&>(const_cast<NMHDR&>(header));
        if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) {
            // Asks for a notification per item, so the item stage below is reached.
            result = CDRF_NOTIFYITEMDRAW;
        } else if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            // dwItemSpec is the row's index; rows beyond rows_, such as a note, count as refused.
            const size_t row = draw.nmcd.dwItemSpec;
            if (row >= rows_.size() || !rows_[row].CanTurnOff()) {
                draw.clrText = ::GetSysColor(COLOR_GRAYTEXT);
            }
            result = CDRF_DODEFAULT;
        } else {
            result = CDRF_DODEFAULT;
        }
        return true;
    }
    return false;
}

}  // namespace varnodel
