// Driving the window console across processes with window messages.
#include "tools/harness/window_driver.h"

#include <psapi.h>

#include <cstdio>
#include <cstring>

// Drives another process's windows and console programs for tests. Free functions send messages
// with a time limit, so a hung target costs a bounded wait instead of blocking the test.
// ConsoleProgram runs a program through pipes, with a reader thread filling its text until wait()
// joins it. ConsoleProcess starts a windowed program, finds its main window and then its panel,
// and reaches the controls by id through that panel, so start() must succeed before the other
// calls mean anything. Both types end a still running process in their destructors.
std::wstring windowText(HWND wnd) {
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(wnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kDriverWaitMs, &len))
        return L"<no answer>";
    std::wstring s(len + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(wnd, WM_GETTEXT, len + 1, (LPARAM)&s[0], SMTO_ABORTIFHUNG, kDriverWaitMs, &got);
    s.resize(got);
    return s;
}

std::wstring windowClass(HWND wnd) {
    wchar_t name[64];
    int n = GetClassNameW(wnd, name, 64);
    return std::wstring(name, n > 0 ? n : 0);
}

double answerMs(HWND wnd, int timeoutMs) {
    auto t0 = std::chrono::steady_clock::now();
    DWORD_PTR r;
    // SMTO_NORMAL waits out the whole timeout even when the system already regards the thread as
    // hung; SMTO_ABORTIFHUNG could give up early and report -1 too soon.
    if (!SendMessageTimeoutW(wnd, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &r)) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

namespace {
struct DialogSearch {
    DWORD pid;
    const std::wstring* caption;
    HWND found;
};
BOOL CALLBACK matchDialog(HWND wnd, LPARAM param) {
    auto* s = (DialogSearch*)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    // The process is compared first, so windowText below sends messages only to windows of the
    // process searched for and an unrelated hung program cannot delay the search. Returning TRUE
    // goes on to the next window.
    if (pid != s->pid || windowClass(wnd) != L"#32770" || !IsWindowVisible(wnd)) return TRUE;
    if (windowText(wnd) != *s->caption) return TRUE;
    s->found = wnd;
    return FALSE;
}
struct MainSearch {
    DWORD pid;
    HWND found;
};
BOOL CALLBACK matchMain(HWND wnd, LPARAM param) {
    auto* s = (MainSearch*)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    if (pid != s->pid || windowClass(wnd) != L"VORSTAL") return TRUE;
    s->found = wnd;
    return FALSE;
}
}  // namespace

HWND findDialog(DWORD pid, const std::wstring& caption) {
    DialogSearch s = {pid, &caption, nullptr};
    // The result is taken from s.found, not from EnumWindows, which also returns FALSE when the
    // callback stops it after a match.
    EnumWindows(matchDialog, (LPARAM)&s);
    return s.found;
}

bool focusWindowOf(HWND top, HWND wnd) {
    DWORD self = GetCurrentThreadId(), owner = GetWindowThreadProcessId(top, nullptr);
    SetForegroundWindow(top);
    // SetFocus reaches only windows attached to the calling thread's input queue, so the two
    // queues are joined for the change. GetFocus must be asked before they part, since afterwards
    // it would report this thread's own focus again.
    if (!AttachThreadInput(self, owner, TRUE)) return false;
    SetFocus(wnd);
    bool ok = GetFocus() == wnd;
    AttachThreadInput(self, owner, FALSE);
    return ok;
}

void typeAlt(wchar_t key) {
    SHORT vk = VkKeyScanW(key);  // low byte the key, high byte the shift state
    std::vector<INPUT> in;
    // Queues one key event. The events are gathered first and go out in a single SendInput call,
    // so no other input can fall between Alt and the key.
    auto push = [&](WORD code, bool up) {
        INPUT i = {};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = code;
        i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        in.push_back(i);
    };
    push(VK_MENU, false);
    // Bit 0x100 is Shift in the high byte. On a US layout '?' scans as 0x1BF: key 0xBF with Shift
    // held. Keys are released in the reverse order of pressing.
    if (vk & 0x100) push(VK_SHIFT, false);
    push(LOBYTE(vk), false);
    push(LOBYTE(vk), true);
    if (vk & 0x100) push(VK_SHIFT, true);
    push(VK_MENU, true);
    SendInput((UINT)in.size(), in.data(), sizeof(INPUT));
}

bool saveWindowBitmap(HWND wnd, const std::wstring& path) {
    RECT r;
    if (!GetClientRect(wnd, &r)) return false;
    // Maps both corners to screen coordinates, because the copy below reads from the screen
    // itself. Whatever covers the window is therefore in the picture too.
    MapWindowPoints(wnd, nullptr, (POINT*)&r, 2);
    int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context, so it is taken out
    // before its pixels are read.
    SelectObject(mem, old);

    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = w;
    // A positive height asks for rows from the bottom up, the usual order in a BMP file, so the
    // buffer can be written as it is.
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes of colour, and (15
    // + 3) & ~3 = 16 with padding.
    DWORD stride = ((DWORD)w * 3 + 3) & ~3u;
    std::vector<BYTE> pixels(stride * (DWORD)h);
    bool ok = GetDIBits(mem, bmp, 0, (UINT)h, pixels.data(), (BITMAPINFO*)&info, DIB_RGB_COLORS) == h;
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    if (!ok) return false;

    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;  // "BM"
    // At 24 bits there is no colour table, so the pixels follow the two headers directly, at 14 +
    // 40 = 54.
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + (DWORD)pixels.size();
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    ok = fwrite(&file, sizeof(file), 1, f) == 1 && fwrite(&info, sizeof(info), 1, f) == 1 &&
         fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
    // fclose stands first so that the file is closed even after a failed write, and its own
    // failure to flush counts as well.
    return fclose(f) == 0 && ok;
}

namespace {
// Steps over a string or 0xFFFF-ordinal field of a dialog template.
const BYTE* skipField(const BYTE* p) {
    const WORD* w = (const WORD*)p;
    // An ordinal is the 0xFFFF mark and one more WORD, 4 bytes in all. Otherwise the loop passes
    // the terminating zero, so an empty field takes 2 bytes and "OK" takes 6.
    if (*w == 0xFFFF) return p + 4;
    while (*w++) {
    }
    return (const BYTE*)w;
}
}  // namespace

std::vector<DialogItem> dialogTemplateItems(const std::wstring& path, int id) {
    std::vector<DialogItem> items;
    // Mapped as data only, so none of the program's code runs, and its resources can be read
    // whatever it was built for.
    HMODULE file =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!file) return items;
    HRSRC res = FindResourceW(file, MAKEINTRESOURCEW(id), (LPCWSTR)RT_DIALOG);
    const BYTE* base = res ? (const BYTE*)LockResource(LoadResource(file, res)) : nullptr;
    // A second WORD of 0xFFFF marks the extended template. One in the older format has another
    // layout and gives an empty list, as a missing template does.
    if (base && ((const WORD*)base)[1] == 0xFFFF) {
        // Header: version, signature, help id, extended style, style, count, x, y, cx, cy;
        // then menu, class and caption, and the font when DS_SETFONT is set.
        DWORD style;
        WORD count;
        memcpy(&style, base + 12, sizeof(style));
        memcpy(&count, base + 16, sizeof(count));
        // The fixed header is 26 bytes: 16 up to the count, 2 for the count and 8 for the position
        // and size. The three variable fields after it have to be stepped over in order.
        const BYTE* p = skipField(skipField(skipField(base + 26)));
        if (style & DS_SETFONT) p = skipField(p + 6);  // point size, weight, italic, charset, face
        for (WORD i = 0; i < count; i++) {
            // Each control, on a DWORD boundary: help id, extended style, style, x, y, cx, cy,
            // id (4 bytes), class, title, and a counted block of creation data.
            p = base + ((p - base + 3) & ~3);
            DialogItem item;
            memcpy(&item.style, p + 8, sizeof(item.style));
            memcpy(&item.x, p + 12, sizeof(item.x));
            memcpy(&item.y, p + 14, sizeof(item.y));
            memcpy(&item.cx, p + 16, sizeof(item.cx));
            memcpy(&item.cy, p + 18, sizeof(item.cy));
            p = skipField(skipField(p + 24));
            // The WORD counts the bytes of creation data that follow it, so a count of 0 still
            // moves on by 2.
            p += 2 + *(const WORD*)p;
            items.push_back(item);
        }
    }
    // The items are copies, so they outlive the mapping; base and p do not.
    FreeLibrary(file);
    return items;
}

std::wstring testProgramDir() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    // The + 1 keeps the backslash. With no separator, npos + 1 wraps to 0 and the result is empty.
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

ConsoleProgram::~ConsoleProgram() {
    // A wait of 0 ends a program that is still running. The reader must be finished before output
    // is closed, since it reads from that handle.
    if (process.hProcess) wait(0);
    if (reader.joinable()) reader.join();
    if (output) CloseHandle(output);
}

bool ConsoleProgram::start(const std::wstring& exe, const std::wstring& args, const std::string& input) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE inRead, inWrite, outWrite;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return false;
    if (!CreatePipe(&output, &outWrite, &inherit, 0)) {
        CloseHandle(inRead);
        CloseHandle(inWrite);
        output = nullptr;
        return false;
    }
    // The program inherits its own ends only: our ends must close when we close them.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = outWrite;
    // The program name is quoted so that a path with spaces stays one argument. CreateProcessW may
    // write into the command line, hence the modifiable buffer.
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    std::wstring dir = exe.substr(0, exe.find_last_of(L"\\/") + 1);
    bool ok = CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si,
                             &process) != 0;
    // The child has its own copies of these ends. Were outWrite kept open here, the reader would
    // never see the end of the pipe and wait() would hang in join.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    DWORD written = 0;
    if (ok && !input.empty()) WriteFile(inWrite, input.data(), (DWORD)input.size(), &written, nullptr);
    // Closing the last write end is what ends the program's standard input.
    CloseHandle(inWrite);
    if (!ok) return false;
    // Draining runs beside the program, which would otherwise block once the pipe was full. Until
    // the thread is joined, text belongs to it and must not be read elsewhere.
    reader = std::thread([this] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(output, buf, sizeof(buf), &n, nullptr) && n > 0) text.append(buf, n);
    });
    return true;
}

int ConsoleProgram::wait(int timeoutMs) {
    DWORD code = (DWORD)-1;
    if (WaitForSingleObject(process.hProcess, (DWORD)timeoutMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code)) {
        // Reached on a timeout or when the exit code cannot be read. The 99 is only what the
        // process ends with; the caller gets -1.
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, kDriverWaitMs);
        code = (DWORD)-1;
    }
    if (reader.joinable()) reader.join();
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Cleared so that the destructor does not wait on or close these handles again. It also means
    // that a second wait() has no process to wait for.
    process = {};
    return (int)code;
}

ConsoleProcess::~ConsoleProcess() {
    if (!process.hProcess) return;
    // Only a running process is asked to close, and it is terminated if it has not ended within
    // close()'s 10 seconds.
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        DWORD code;
        if (!close(&code)) TerminateProcess(process.hProcess, 99);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

bool ConsoleProcess::start(const std::wstring& exe) {
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    std::wstring cmd = L"\"" + exe + L"\"";
    std::wstring dir = exe.substr(0, exe.find_last_of(L"\\/") + 1);
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si,
                        &process))
        return false;
    // Matching by process id keeps a second running copy of the program from being taken for this
    // one. On a failure below, process stays set and the destructor ends it.
    MainSearch s = {process.dwProcessId, nullptr};
    bool found = waitFor(
        [&] {
            EnumWindows(matchMain, (LPARAM)&s);
            return s.found != nullptr;
        },
        30000);
    if (!found) return false;
    main = s.found;
    // The panel is looked for inside main, so main must be set first. It has to be visible too,
    // within the default 5 seconds.
    return waitFor([&] {
        panel = FindWindowExW(main, nullptr, L"#32770", nullptr);
        return panel != nullptr && IsWindowVisible(panel);
    });
}

bool ConsoleProcess::close(DWORD* exitCode) {
    // Posted, not sent, so a busy window cannot hold up the caller. When this returns false the
    // process may still be running and the handles stay open for the destructor.
    PostMessageW(main, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) return false;
    return GetExitCodeProcess(process.hProcess, exitCode) != 0;
}

void ConsoleProcess::setText(int id, const std::wstring& text) const {
    DWORD_PTR r;
    SendMessageTimeoutW(item(id), WM_SETTEXT, 0, (LPARAM)text.c_str(), SMTO_ABORTIFHUNG, kDriverWaitMs, &r);
}

int ConsoleProcess::textLength(int id) const {
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(item(id), WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kDriverWaitMs, &len))
        return -1;
    return (int)len;
}

void ConsoleProcess::press(int id) const {
    DWORD_PTR r;
    // The send returns only after the click is handled, so a button that opens a modal box would
    // hold it until the box closed or the 5 seconds ran out; pressAsync is for those.
    SendMessageTimeoutW(item(id), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kDriverWaitMs, &r);
}

void ConsoleProcess::pressAsync(int id) const { PostMessageW(item(id), BM_CLICK, 0, 0); }

int ConsoleProcess::lineCount() const {
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutW(item(1202), LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, kDriverWaitMs, &n)) return -1;
    return (int)n;
}

std::vector<std::wstring> ConsoleProcess::lines(int first) const {
    std::vector<std::wstring> out;
    // The count is taken once: lines added during the loop are left out, and a count of -1 gives
    // an empty result.
    int n = lineCount();
    for (int i = first; i < n; i++) {
        std::wstring s = line(i);
        if (s == L"<no line>") break;  // cleared meanwhile
        out.push_back(s);
    }
    return out;
}

std::wstring ConsoleProcess::line(int i) const {
    HWND list = item(1202);
    DWORD_PTR len = 0;
    // The list box reports a bad index as LB_ERR, which is -1, while len is unsigned; hence the
    // cast. The test has to come before len sizes the buffer.
    if (!SendMessageTimeoutW(list, LB_GETTEXTLEN, (WPARAM)i, 0, SMTO_ABORTIFHUNG, kDriverWaitMs, &len) ||
        (LRESULT)len == LB_ERR)
        return L"<no line>";
    std::wstring s(len + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(list, LB_GETTEXT, (WPARAM)i, (LPARAM)&s[0], SMTO_ABORTIFHUNG, kDriverWaitMs,
                             &got) ||
        (LRESULT)got == LB_ERR)
        return L"<no line>";
    s.resize(got);
    return s;
}

int ConsoleProcess::topIndex() const {
    DWORD_PTR top = 0;
    SendMessageTimeoutW(item(1202), LB_GETTOPINDEX, 0, 0, SMTO_ABORTIFHUNG, kDriverWaitMs, &top);
    return (int)top;
}

int ConsoleProcess::visibleLines() const {
    DWORD_PTR height = 0;
    SendMessageTimeoutW(item(1202), LB_GETITEMHEIGHT, 0, 0, SMTO_ABORTIFHUNG, kDriverWaitMs, &height);
    RECT r;
    GetClientRect(item(1202), &r);
    // Whole lines only: a height of 205 with lines of 16 gives 12. An unanswered height stays 0
    // and gives 0 instead of a division by zero.
    return height ? (int)((r.bottom - r.top) / (LONG)height) : 0;
}

static bool memoryOf(HANDLE process, PROCESS_MEMORY_COUNTERS_EX* pmc) {
    pmc->cb = sizeof(*pmc);
    return GetProcessMemoryInfo(process, (PROCESS_MEMORY_COUNTERS*)pmc, sizeof(*pmc)) != 0;
}

size_t ConsoleProcess::privateBytes() const {
    PROCESS_MEMORY_COUNTERS_EX pmc;
    return memoryOf(process.hProcess, &pmc) ? pmc.PagefileUsage : 0;
}

size_t ConsoleProcess::workingSetBytes() const {
    PROCESS_MEMORY_COUNTERS_EX pmc;
    return memoryOf(process.hProcess, &pmc) ? pmc.WorkingSetSize : 0;
}

bool writeFile(const std::wstring& path, const std::string& text) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closes the file whatever the write did, and counts a failed flush as a failure.
    return fclose(f) == 0 && ok;
}

std::string readFile(const std::wstring& path) {
    std::string text;
    // Binary mode keeps line ends as they are stored, so a text from writeFile comes back byte for
    // byte.
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return "<no file>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}
