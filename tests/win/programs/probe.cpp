// Drives Setup from outside, as a user would, for the scenario tests. Reads
// one command per line on standard input (fields separated by tabs, UTF-8)
// and answers one line per command: "ok ..." or "error ...".
//
//   launch <exe> <working folder>        starts a program; ok <pid>
//   wait_exit <pid> <ms>                 ok <exit code> | timeout
//   running <pid>                        ok 1|0
//   kill <pid>                           ends a process the probe started
//   find_window <pid> <title|*> <ms>     a visible dialog window of the
//                                        process; ok <hwnd> <l> <t> <r> <b>
//   control <hwnd> <id>                  ok <visible> <enabled> <l> <t> <r> <b>
//   children <hwnd>                      ok, then per child, tab-separated:
//                                        <id>|<class>|<visible>|<shows an icon>|<text>
//   text <hwnd>                          ok <window text>
//   click <hwnd> <id>                    mouse click in the middle of a control
//   move <x> <y>                         moves the mouse (screen pixels)
//   drag <x0> <y0> <x1> <y1>             presses, moves and releases the left button
//   window_rect <hwnd>                   ok <l> <t> <r> <b>
//   post <hwnd> <message> <wparam> <lparam>
//   key <virtual key> [alt]              a key press and release
//   foreground <hwnd>                    makes the window the active one
//   menu_shown                           ok 1 while a popup menu shows, else ok 0
//   focus <hwnd>                         the window's thread's focus and active
//                                        windows; ok <focus id|none> <active hwnd>
//   repaint <hwnd>                       invalidates the whole window and its
//                                        children and waits until they are painted
//   dlu <face> <points> <cx> <cy>        the pixel size of cx x cy dialog units in
//                                        a DS_SHELLFONT dialog with that font;
//                                        ok <width> <height>
//   render <face> <px> <bold> <w> <h> <argb> <bmp path> <text>
//                                        the text drawn with GDI+ as the Setup
//                                        face draws its status text (near, near,
//                                        no clip, unit pixel) on white, into a
//                                        24-bit BMP of w x h pixels
//   capture <l> <t> <r> <b> <bmp path>   the screen area as a 24-bit BMP
//   folder <csidl>                       ok <special folder path>
//   write <path> | exists <path> | remove <path> | mkdir <path>
//   quit
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <shlobj.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::map<DWORD, HANDLE> g_processes;

std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::string Narrow(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

void Answer(const std::string& text)
{
    fputs(text.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

HWND ParseHwnd(const std::string& text)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoull(text.c_str(), nullptr, 16)));
}

std::string HwndText(HWND hwnd)
{
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
    return buffer;
}

std::string RectText(const RECT& r)
{
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " "
        + std::to_string(r.bottom);
}

std::wstring WindowText(HWND hwnd)
{
    wchar_t buffer[1024] = {};
    GetWindowTextW(hwnd, buffer, 1023);
    return buffer;
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t buffer[256] = {};
    GetClassNameW(hwnd, buffer, 255);
    return buffer;
}

struct FindRequest {
    DWORD pid;
    std::wstring title;
    HWND found;
};

BOOL CALLBACK FindWindowOfProcess(HWND hwnd, LPARAM param)
{
    FindRequest* request = reinterpret_cast<FindRequest*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != request->pid || !IsWindowVisible(hwnd) || ClassOf(hwnd) != L"#32770")
        return TRUE;
    if (request->title != L"*" && WindowText(hwnd) != request->title)
        return TRUE;
    request->found = hwnd;
    return FALSE;
}

// Sends mouse input at a screen point; flags add button events.
void MouseAt(int x, int y, DWORD flags)
{
    SetCursorPos(x, y);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
    SendInput(1, &input, sizeof(input));
}

bool WriteBmp(const std::wstring& path, int width, int height, const std::vector<BYTE>& rows, int stride)
{
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;  // bottom-up, as GetDIBits gave them
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = static_cast<DWORD>(rows.size());
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + info.biSizeImage;
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(out, &file, sizeof(file), &written, nullptr);
    WriteFile(out, &info, sizeof(info), &written, nullptr);
    WriteFile(out, rows.data(), static_cast<DWORD>(rows.size()), &written, nullptr);
    CloseHandle(out);
    (void)stride;
    return true;
}

// Writes a memory bitmap that is selected into `memory` (in place of `old`)
// to a .bmp file, then frees the bitmap and both device contexts.
std::string SaveAndRelease(HDC screen, HDC memory, HBITMAP bitmap, HGDIOBJ old, int width, int height,
                           const std::wstring& path)
{
    SelectObject(memory, old);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const int stride = ((width * 3) + 3) & ~3;
    std::vector<BYTE> rows(static_cast<size_t>(stride) * height);
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), rows.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return WriteBmp(path, width, height, rows, stride) ? "ok" : "error cannot write";
}

std::string Capture(const RECT& r, const std::wstring& path)
{
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0)
        return "error empty area";
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    return SaveAndRelease(screen, memory, bitmap, old, width, height, path);
}

// Waits until neither the window nor any of its children has anything
// left to paint.
bool Painted(HWND hwnd, DWORD limitMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        bool pending = GetUpdateRect(hwnd, nullptr, FALSE) != FALSE;
        for (HWND child = GetWindow(hwnd, GW_CHILD); child && !pending; child = GetWindow(child, GW_HWNDNEXT))
            pending = IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE);
        if (!pending) {
            // A window may validate before it draws (the image buttons do):
            // a message round trip waits for the handler to return.
            DWORD_PTR result = 0;
            return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_BLOCK, limitMs, &result) != 0;
        }
        if (GetTickCount() - start > limitMs)
            return false;
        Sleep(20);
    }
}

// An in-memory dialog template: DS_SETFONT | DS_FIXEDSYS, the given font,
// no controls.
std::vector<WORD> ShellFontTemplate(const std::wstring& face, WORD points)
{
    std::vector<WORD> words;
    auto dword = [&](DWORD value) {
        words.push_back(LOWORD(value));
        words.push_back(HIWORD(value));
    };
    words.push_back(1);       // dlgVer
    words.push_back(0xFFFF);  // signature: DLGTEMPLATEEX
    dword(0);                 // helpID
    dword(0);                 // exStyle
    dword(WS_POPUP | DS_SETFONT | DS_FIXEDSYS);
    words.push_back(0);       // no controls
    words.push_back(0);       // x, y, cx, cy
    words.push_back(0);
    words.push_back(100);
    words.push_back(100);
    words.push_back(0);       // no menu
    words.push_back(0);       // predefined class
    words.push_back(0);       // no title
    words.push_back(points);
    words.push_back(FW_NORMAL);
    words.push_back(0);       // italic 0, charset 0
    for (wchar_t c : face)
        words.push_back(static_cast<WORD>(c));
    words.push_back(0);
    return words;
}

INT_PTR CALLBACK QuietDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

std::string DialogUnits(const std::wstring& face, WORD points, int cx, int cy)
{
    std::vector<WORD> words = ShellFontTemplate(face, points);
    HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                             reinterpret_cast<LPCDLGTEMPLATEW>(words.data()), nullptr,
                                             &QuietDialogProc, 0);
    if (!dialog)
        return "error " + std::to_string(GetLastError());
    RECT r = { 0, 0, cx, cy };
    MapDialogRect(dialog, &r);
    DestroyWindow(dialog);
    return "ok " + std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top);
}

std::string Render(const std::wstring& face, float pixels, bool bold, int width, int height, unsigned argb,
                   const std::wstring& path, const std::wstring& text)
{
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    PatBlt(memory, 0, 0, width, height, WHITENESS);
    {
        Gdiplus::Graphics graphics(memory);
        Gdiplus::FontFamily family(face.c_str());
        Gdiplus::Font font(&family, pixels, bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular,
                           Gdiplus::UnitPixel);
        Gdiplus::StringFormat format;
        format.SetAlignment(Gdiplus::StringAlignmentNear);
        format.SetLineAlignment(Gdiplus::StringAlignmentNear);
        format.SetFormatFlags(Gdiplus::StringFormatFlagsNoClip);
        Gdiplus::SolidBrush brush{Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb))};
        const Gdiplus::RectF rect(0, 0, static_cast<Gdiplus::REAL>(width), static_cast<Gdiplus::REAL>(height));
        graphics.DrawString(text.c_str(), -1, &font, rect, &format, &brush);
    }
    return SaveAndRelease(screen, memory, bitmap, old, width, height, path);
}

std::string Handle(const std::vector<std::string>& f)
{
    const std::string& cmd = f[0];
    auto arg = [&](size_t i) -> std::string { return i < f.size() ? f[i] : std::string(); };
    auto num = [&](size_t i) -> long long { return strtoll(arg(i).c_str(), nullptr, 0); };

    if (cmd == "launch") {
        const std::wstring exe = Widen(arg(1));
        const std::wstring cwd = Widen(arg(2));
        std::wstring commandLine = L"\"" + exe + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                            cwd.empty() ? nullptr : cwd.c_str(), &startup, &process))
            return "error " + std::to_string(GetLastError());
        CloseHandle(process.hThread);
        g_processes[process.dwProcessId] = process.hProcess;
        return "ok " + std::to_string(process.dwProcessId);
    }
    if (cmd == "wait_exit" || cmd == "running") {
        auto it = g_processes.find(static_cast<DWORD>(num(1)));
        if (it == g_processes.end())
            return "error unknown process";
        const DWORD wait = WaitForSingleObject(it->second, cmd == "running" ? 0 : static_cast<DWORD>(num(2)));
        if (cmd == "running")
            return wait == WAIT_TIMEOUT ? "ok 1" : "ok 0";
        if (wait != WAIT_OBJECT_0)
            return "timeout";
        DWORD code = 0;
        GetExitCodeProcess(it->second, &code);
        return "ok " + std::to_string(code);
    }
    if (cmd == "find_window") {
        FindRequest request = { static_cast<DWORD>(num(1)), Widen(arg(2)), nullptr };
        const DWORD limit = static_cast<DWORD>(num(3));
        const DWORD start = GetTickCount();
        for (;;) {
            request.found = nullptr;
            EnumWindows(&FindWindowOfProcess, reinterpret_cast<LPARAM>(&request));
            if (request.found) {
                RECT r;
                GetWindowRect(request.found, &r);
                return "ok " + HwndText(request.found) + " " + RectText(r);
            }
            if (GetTickCount() - start > limit)
                return "timeout";
            Sleep(25);
        }
    }
    if (cmd == "control") {
        HWND control = GetDlgItem(ParseHwnd(arg(1)), static_cast<int>(num(2)));
        if (!control)
            return "error no control";
        RECT r;
        GetWindowRect(control, &r);
        return "ok " + std::to_string(IsWindowVisible(control) ? 1 : 0) + " "
            + std::to_string(IsWindowEnabled(control) ? 1 : 0) + " " + RectText(r);
    }
    if (cmd == "children") {
        std::string out = "ok";
        for (HWND child = GetWindow(ParseHwnd(arg(1)), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            const bool icon = SendMessageW(child, STM_GETICON, 0, 0) != 0 && ClassOf(child) == L"Static";
            out += "\t" + std::to_string(GetDlgCtrlID(child)) + "|" + Narrow(ClassOf(child)) + "|"
                + std::to_string(IsWindowVisible(child) ? 1 : 0) + "|" + std::to_string(icon ? 1 : 0) + "|"
                + Narrow(WindowText(child));
        }
        return out;
    }
    if (cmd == "kill") {
        auto it = g_processes.find(static_cast<DWORD>(num(1)));
        if (it == g_processes.end())
            return "error unknown process";
        TerminateProcess(it->second, 1);
        WaitForSingleObject(it->second, 10000);
        return "ok";
    }
    if (cmd == "text")
        return "ok " + Narrow(WindowText(ParseHwnd(arg(1))));
    if (cmd == "click") {
        HWND control = GetDlgItem(ParseHwnd(arg(1)), static_cast<int>(num(2)));
        if (!control)
            return "error no control";
        RECT r;
        GetWindowRect(control, &r);
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        MouseAt(x, y, 0);
        Sleep(30);
        MouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
        Sleep(30);
        MouseAt(x, y, MOUSEEVENTF_LEFTUP);
        return "ok";
    }
    if (cmd == "drag") {
        // Press, move in steps, release: as a hand drags.
        const int x0 = static_cast<int>(num(1)), y0 = static_cast<int>(num(2));
        const int x1 = static_cast<int>(num(3)), y1 = static_cast<int>(num(4));
        MouseAt(x0, y0, 0);
        Sleep(50);
        MouseAt(x0, y0, MOUSEEVENTF_LEFTDOWN);
        Sleep(100);
        for (int i = 1; i <= 10; ++i) {
            MouseAt(x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10, 0);
            Sleep(30);
        }
        MouseAt(x1, y1, MOUSEEVENTF_LEFTUP);
        return "ok";
    }
    if (cmd == "window_rect") {
        RECT r;
        if (!GetWindowRect(ParseHwnd(arg(1)), &r))
            return "error no window";
        return "ok " + RectText(r);
    }
    if (cmd == "move") {
        MouseAt(static_cast<int>(num(1)), static_cast<int>(num(2)), 0);
        return "ok";
    }
    if (cmd == "post") {
        if (!PostMessageW(ParseHwnd(arg(1)), static_cast<UINT>(num(2)), static_cast<WPARAM>(num(3)),
                          static_cast<LPARAM>(num(4))))
            return "error " + std::to_string(GetLastError());
        return "ok";
    }
    if (cmd == "key") {
        const WORD vk = static_cast<WORD>(num(1));
        const bool alt = arg(2) == "alt";
        std::vector<INPUT> inputs;
        auto push = [&](WORD key, bool up) {
            INPUT input = {};
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = key;
            input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
            inputs.push_back(input);
        };
        if (alt)
            push(VK_MENU, false);
        push(vk, false);
        push(vk, true);
        if (alt)
            push(VK_MENU, true);
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
        return "ok";
    }
    if (cmd == "foreground") {
        HWND hwnd = ParseHwnd(arg(1));
        SetForegroundWindow(hwnd);
        const DWORD start = GetTickCount();
        while (GetForegroundWindow() != hwnd) {
            if (GetTickCount() - start > 5000)
                return "error not in the foreground";
            Sleep(20);
        }
        return "ok";
    }
    if (cmd == "menu_shown") {
        HWND menu = FindWindowW(L"#32768", nullptr);
        return menu && IsWindowVisible(menu) ? "ok 1" : "ok 0";
    }
    if (cmd == "focus") {
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(ParseHwnd(arg(1)), nullptr), &info))
            return "error " + std::to_string(GetLastError());
        const std::string focus = info.hwndFocus ? std::to_string(GetDlgCtrlID(info.hwndFocus)) : "none";
        return "ok " + focus + " " + HwndText(info.hwndActive);
    }
    if (cmd == "repaint") {
        HWND hwnd = ParseHwnd(arg(1));
        if (!RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN))
            return "error " + std::to_string(GetLastError());
        return Painted(hwnd, 5000) ? "ok" : "error still painting";
    }
    if (cmd == "dlu")
        return DialogUnits(Widen(arg(1)), static_cast<WORD>(num(2)), static_cast<int>(num(3)),
                           static_cast<int>(num(4)));
    if (cmd == "render")
        return Render(Widen(arg(1)), static_cast<float>(num(2)), num(3) != 0, static_cast<int>(num(4)),
                      static_cast<int>(num(5)), static_cast<unsigned>(strtoul(arg(6).c_str(), nullptr, 16)),
                      Widen(arg(7)), Widen(arg(8)));
    if (cmd == "capture") {
        RECT r = { static_cast<LONG>(num(1)), static_cast<LONG>(num(2)), static_cast<LONG>(num(3)),
                   static_cast<LONG>(num(4)) };
        return Capture(r, Widen(arg(5)));
    }
    if (cmd == "folder") {
        wchar_t path[MAX_PATH] = {};
        if (!SHGetSpecialFolderPathW(nullptr, path, static_cast<int>(num(1)), TRUE))
            return "error no folder";
        return "ok " + Narrow(path);
    }
    if (cmd == "write") {
        HANDLE file = CreateFileW(Widen(arg(1)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return "error " + std::to_string(GetLastError());
        DWORD written = 0;
        WriteFile(file, "x", 1, &written, nullptr);
        CloseHandle(file);
        return "ok";
    }
    if (cmd == "exists")
        return GetFileAttributesW(Widen(arg(1)).c_str()) != INVALID_FILE_ATTRIBUTES ? "ok 1" : "ok 0";
    if (cmd == "remove")
        return DeleteFileW(Widen(arg(1)).c_str()) ? "ok" : "error " + std::to_string(GetLastError());
    if (cmd == "mkdir")
        return CreateDirectoryW(Widen(arg(1)).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS
            ? "ok" : "error " + std::to_string(GetLastError());
    return "error unknown command";
}

} // namespace

int wmain()
{
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
    char line[8192];
    while (fgets(line, sizeof line, stdin)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.empty())
            continue;
        const std::vector<std::string> fields = Split(text);
        if (fields[0] == "quit")
            break;
        Answer(Handle(fields));
    }
    for (auto& process : g_processes)
        CloseHandle(process.second);
    return 0;
}
