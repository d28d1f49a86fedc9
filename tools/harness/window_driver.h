// Drives the real vorstal.exe from another process as an operator would, through window
// messages only: finds its window and panel, reads and sets the controls by id, presses
// the buttons, and finds the message boxes it shows. Also reads the dialog templates its
// program file holds.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

constexpr int kDriverWaitMs = 5000;
constexpr size_t kLinePrefixLen = 11;  // "[HH:MM:SS] "

// Polls pred every 5 ms until it holds or timeoutMs have passed.
template <class Pred>
bool waitFor(Pred pred, int timeoutMs = kDriverWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A window's text, read across processes; "<no answer>" when its thread does not answer.
std::wstring windowText(HWND wnd);
std::wstring windowClass(HWND wnd);

// Milliseconds the window's thread takes to answer WM_NULL; -1 when not within timeoutMs.
double answerMs(HWND wnd, int timeoutMs);

// The top-level dialog (class "#32770") of process pid with this caption, or null.
HWND findDialog(DWORD pid, const std::wstring& caption);

// Gives the keyboard focus to wnd (a window of the thread that owns top), as a click would.
bool focusWindowOf(HWND top, HWND wnd);
// Types Alt with the character key on the keyboard (a US layout), as a person would.
void typeAlt(wchar_t key);

// Writes the client area of wnd, as the screen shows it, to a 24-bit BMP file. Returns false on failure.
bool saveWindowBitmap(HWND wnd, const std::wstring& path);

// One control of a dialog template as the resource compiler stored it (dialog units).
struct DialogItem {
    DWORD style;
    short x, y, cx, cy;
};
// The controls of dialog template id (a DLGTEMPLATEEX) in the program file at path;
// empty when the file has no such template.
std::vector<DialogItem> dialogTemplateItems(const std::wstring& path, int id);

// A file written whole by its UTF-16 name; false when it could not be.
bool writeFile(const std::wstring& path, const std::string& text);
// A file read whole by its UTF-16 name, or "<no file>".
std::string readFile(const std::wstring& path);

// The folder holding the running test program, with a trailing backslash.
std::wstring testProgramDir();

// A console program run as a script runs it: standard input from a text, standard output
// and error gathered into one text.
struct ConsoleProgram {
    PROCESS_INFORMATION process = {};
    HANDLE output = nullptr;  // read end of the program's standard output and error
    std::thread reader;       // drains output into text
    std::string text;         // what the program wrote; complete once wait() has returned

    ~ConsoleProgram();
    // Starts exe in its own folder with args after its name on the command line and input
    // on its standard input, which then ends. Returns false when it cannot start.
    bool start(const std::wstring& exe, const std::wstring& args, const std::string& input);
    bool running() const { return WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; }
    // Waits up to timeoutMs for the end; returns the exit code, or -1 when the program had
    // to be ended.
    int wait(int timeoutMs);
};

struct ConsoleProcess {
    PROCESS_INFORMATION process = {};
    HWND main = nullptr;   // class "VORSTAL"
    HWND panel = nullptr;  // the panel dialog, child of main

    ~ConsoleProcess();
    // Starts exe and waits for its main window and panel. Returns false on failure.
    bool start(const std::wstring& exe);
    // Asks the window to close and waits for the process to end; *exitCode gets its code.
    bool close(DWORD* exitCode);

    HWND item(int id) const { return GetDlgItem(panel, id); }
    std::wstring text(int id) const { return windowText(item(id)); }
    // The length of a control's text; also for the password field, whose text other
    // processes cannot read.
    int textLength(int id) const;
    void setText(int id, const std::wstring& text) const;
    bool enabled(int id) const { return IsWindowEnabled(item(id)) != 0; }
    // Presses a button and returns once the panel has handled it.
    void press(int id) const;
    // Presses a button that is expected to open a modal box; returns at once.
    void pressAsync(int id) const;

    // The event log's lines, whole ("[HH:MM:SS] text").
    int lineCount() const;
    std::vector<std::wstring> lines(int first = 0) const;
    // Line i, or "<no line>" when the list has none such.
    std::wstring line(int i) const;
    int topIndex() const;
    int visibleLines() const;
    // Bytes of memory the process has committed for itself (its private bytes, which Wine
    // gives as the page file usage only); 0 on failure.
    size_t privateBytes() const;
    size_t workingSetBytes() const;
};
