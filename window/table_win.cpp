// The transmitter list window. The rows are built from the summary on a timer, four times
// a second at most, never per report: the cost stays the same at any report rate, and the
// list view asks only for the cells it shows (LVS_OWNERDATA), so 500 rows cost nothing.
// Painting is what costs (some 20 ms a time under Wine, while the panel's log waits for the
// UI thread): the list is repainted only when a cell in view changed, and never for more
// than a twentieth of the time.
#include "window/table_win.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_summary.h"
#include "bench/bench_table.h"
#include "server/net_server.h"
#include "window/owned_win.h"

namespace {

const wchar_t kClass[] = L"VORSTAL_TABLE";
constexpr UINT_PTR TIMER_REFRESH = 1;
constexpr UINT REFRESH_MS = 250;
constexpr int LIST_ID = 1;

BenchSummary summary;
bool summaryReady;
HWND tableWnd, listWnd;
std::vector<BenchRow> rows;
// With a test plan loaded, the unit's own table (its expected ids and limits); else null,
// and the list shows every transmitter heard since Start or Clear.
void (*unitRows)(int64_t nowMs, std::vector<BenchRow>* rows);
int sortColumn = BENCH_COL_STATE;  // the rows that need attention first
bool descending;
std::vector<std::wstring> shownCells;  // the cells in view as last painted, row after row
int shownTop = -1;
WNDPROC listProc;
int64_t paintCostUs;             // the last paint's
int64_t paintedAtUs;             // when it ended
constexpr int PAINT_SHARE = 20;  // at most 1/20 of the time goes to painting

// Column titles, widths, in column order.
const wchar_t* const kTitles[BENCH_COLUMNS] = {
    L"\u53d8\u9001\u5668\u7f16\u53f7",  // 变送器编号
    L"\u62a5\u544a\u6570",              // 报告数
    L"\u6e29\u5ea6(\u2103)",            // 温度(℃)
    L"\u6e7f\u5ea6(%)",                 // 湿度(%)
    L"\u7535\u91cf(%)",                 // 电量(%)
    L"\u4fe1\u53f7(dBm)",               // 信号(dBm)
    L"\u8ddd\u4e0a\u6b21(\u79d2)",      // 距上次(秒)
    L"\u6700\u4f4e\u7535\u91cf(%)",     // 最低电量(%)
    L"\u6700\u5f31\u4fe1\u53f7(dBm)",   // 最弱信号(dBm)
    L"\u72b6\u6001",                    // 状态
};
const int kWidths[BENCH_COLUMNS] = {100, 70, 80, 70, 70, 80, 90, 100, 110, 100};
const wchar_t* const kStates[BENCH_ROW_STATES] = {
    L"\u672a\u6536\u5230",              // 未收到
    L"\u9759\u9ed8",                    // 静默
    L"\u4f20\u611f\u5668\u6545\u969c",  // 传感器故障
    L"\u7535\u91cf\u4f4e",              // 电量低
    L"\u4fe1\u53f7\u5f31",              // 信号弱
    L"\u6b63\u5e38",                    // 正常
};

void ensureSummary() {
    if (summaryReady) return;
    benchSummaryClear(&summary, 0);
    summaryReady = true;
}

std::wstring cell(const BenchRow& r, int column) {
    wchar_t b[32];
    if (column == BENCH_COL_STATE) return kStates[r.state];
    if (column == BENCH_COL_ID) return std::to_wstring(r.id);
    if (r.reports == 0) return L"-";
    switch (column) {
        case BENCH_COL_REPORTS:
            return std::to_wstring(r.reports);
        case BENCH_COL_TEMPERATURE:
            if (!r.reading) return L"-";
            swprintf(b, 32, L"%ls%d.%d", r.tenths < 0 ? L"-" : L"", abs(r.tenths) / 10, abs(r.tenths) % 10);
            return b;
        case BENCH_COL_HUMIDITY:
            return r.reading ? std::to_wstring(r.humidity) : L"-";
        case BENCH_COL_BATTERY:
            return std::to_wstring(r.battery);
        case BENCH_COL_RSSI:
            return std::to_wstring(r.rssi);
        case BENCH_COL_AGE:  // whole seconds: a quiet list changes once a second at most
            return std::to_wstring(r.ageMs / 1000);
        case BENCH_COL_MIN_BATTERY:
            return std::to_wstring(r.minBattery);
        case BENCH_COL_MIN_RSSI:
            return std::to_wstring(r.minRssi);
    }
    return L"";
}

int64_t nowUs() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (int64_t)(c.QuadPart / (double)f.QuadPart * 1e6);
}

// The cells of the rows in view, as they would be painted now.
std::vector<std::wstring> cellsInView(int top) {
    std::vector<std::wstring> cells;
    int last = std::min((int)rows.size(), top + ListView_GetCountPerPage(listWnd) + 1);
    for (int i = top; i < last; i++)
        for (int c = 0; c < BENCH_COLUMNS; c++) cells.push_back(cell(rows[i], c));
    return cells;
}

// Rebuilds the rows, and repaints the list when a cell in view changed (at once when the
// operator asked for it, else when painting has not had its share of the time).
void refresh(bool now = false) {
    if (unitRows) {
        unitRows(netNowMs(), &rows);
    } else {
        ensureSummary();
        benchTableRows(&summary, {}, netNowMs(), BenchTableLimits(), &rows);
    }
    benchTableSort(&rows, sortColumn, descending);
    if (ListView_GetItemCount(listWnd) != (int)rows.size())
        ListView_SetItemCountEx(listWnd, (int)rows.size(), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    if (!now && nowUs() - paintedAtUs < paintCostUs * PAINT_SHARE) return;
    int top = ListView_GetTopIndex(listWnd);
    std::vector<std::wstring> cells = cellsInView(top);
    if (!now && top == shownTop && cells == shownCells) return;
    shownTop = top;
    shownCells.swap(cells);
    InvalidateRect(listWnd, nullptr, FALSE);
}

// Times the list's paints, for the pace above.
LRESULT CALLBACK timedListProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_PAINT) return CallWindowProcW(listProc, wnd, msg, wParam, lParam);
    int64_t start = nowUs();
    LRESULT r = CallWindowProcW(listProc, wnd, msg, wParam, lParam);
    paintedAtUs = nowUs();
    paintCostUs = paintedAtUs - start;
    return r;
}

LRESULT onNotify(NMHDR* n) {
    if (n->idFrom != LIST_ID) return 0;
    if (n->code == LVN_GETDISPINFOW) {
        LVITEMW& item = ((NMLVDISPINFOW*)n)->item;
        if ((item.mask & LVIF_TEXT) && item.iItem >= 0 && item.iItem < (int)rows.size()) {
            std::wstring text = cell(rows[item.iItem], item.iSubItem);
            lstrcpynW(item.pszText, text.c_str(), item.cchTextMax);
        }
        return 0;
    }
    if (n->code == LVN_COLUMNCLICK) {
        int column = ((NMLISTVIEW*)n)->iSubItem;
        descending = column == sortColumn ? !descending : false;
        sortColumn = column;
        refresh(true);
        return 0;
    }
    if (n->code == NM_CUSTOMDRAW) {
        NMLVCUSTOMDRAW* cd = (NMLVCUSTOMDRAW*)n;
        if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
        if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            size_t i = cd->nmcd.dwItemSpec;
            int state = i < rows.size() ? rows[i].state : BENCH_ROW_OK;
            if (state <= BENCH_ROW_SENSOR_FAULT) cd->clrTextBk = RGB(255, 210, 210);
            if (state == BENCH_ROW_LOW_BATTERY || state == BENCH_ROW_WEAK_SIGNAL)
                cd->clrTextBk = RGB(255, 240, 190);
            return CDRF_DODEFAULT;
        }
    }
    return 0;
}

LRESULT CALLBACK tableProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE: {
            listWnd = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                      WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS,
                                      0, 0, 0, 0, wnd, (HMENU)(INT_PTR)LIST_ID,
                                      ((CREATESTRUCTW*)lParam)->hInstance, nullptr);
            ListView_SetExtendedListViewStyle(listWnd,
                                              LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
            for (int c = 0; c < BENCH_COLUMNS; c++) {
                LVCOLUMNW col = {};
                col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
                col.fmt = c == BENCH_COL_STATE ? LVCFMT_LEFT : c == 0 ? LVCFMT_LEFT : LVCFMT_RIGHT;
                col.cx = kWidths[c];
                col.pszText = (LPWSTR)kTitles[c];
                col.iSubItem = c;
                SendMessageW(listWnd, LVM_INSERTCOLUMNW, c, (LPARAM)&col);
            }
            SendMessageW(listWnd, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), TRUE);
            listProc = (WNDPROC)SetWindowLongPtrW(listWnd, GWLP_WNDPROC, (LONG_PTR)timedListProc);
            shownTop = -1;
            paintCostUs = 0;
            refresh(true);
            SetTimer(wnd, TIMER_REFRESH, REFRESH_MS, nullptr);
            return 0;
        }
        case WM_SIZE:
            MoveWindow(listWnd, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            return 0;
        case WM_TIMER:
            // Every tick: the ages move on even when no report comes.
            if (wParam == TIMER_REFRESH) refresh();
            return 0;
        case WM_NOTIFY:
            return onNotify((NMHDR*)lParam);
        case WM_DESTROY:
            KillTimer(wnd, TIMER_REFRESH);
            tableWnd = listWnd = nullptr;
            return 0;
    }
    return DefWindowProcW(wnd, msg, wParam, lParam);
}

}  // namespace

void tableWinAddMenuItem(HWND wnd) {
    HMENU menu = GetSystemMenu(wnd, FALSE);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, TABLE_SYSCOMMAND, L"\u53d8\u9001\u5668\u5217\u8868");  // 变送器列表
}

void tableWinOpen(HINSTANCE instance, HWND owner) {
    if (ownedWinRaise(tableWnd)) return;
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    if (!ownedWinRegister(instance, kClass, tableProc, COLOR_WINDOW)) return;
    tableWnd = CreateWindowExW(0, kClass, L"\u53d8\u9001\u5668\u5217\u8868", WS_OVERLAPPEDWINDOW,
                               CW_USEDEFAULT, 0, 900, 500, owner, nullptr, instance, nullptr);
    if (tableWnd) ShowWindow(tableWnd, SW_SHOW);
}

void tableWinReport(const NetEvent* e) {
    if (e->kind != NET_EVENT_REPORT) return;
    ensureSummary();
    benchSummaryAdd(&summary, e);
}

void tableWinClear() {
    benchSummaryClear(&summary, 0);
    summaryReady = true;
    if (tableWnd) refresh(true);
}

void tableWinSetUnit(void (*rows)(int64_t nowMs, std::vector<BenchRow>* rows)) {
    unitRows = rows;
    if (tableWnd) refresh(true);
}
