// Stands in for every program that Setup starts. It appends what it was
// started with to a log and can wait, or change the system, on request:
//   STUB_LOG  log file (appended, one line per event, tab-separated fields)
//   STUB_CTL  control folder; for a stub whose file is NAME:
//     hold-NAME    while this file exists the stub keeps running
//     regadd-NAME  the stub creates the HKEY_LOCAL_MACHINE key named inside
// Log lines:
//   start <path> <command line> <working folder> <dwFlags> <wShowWindow> <time> <pid>
//   end   <path> <time> <pid>
// Times are FILETIME ticks (100 ns).
#include <windows.h>

#include <string>

namespace {

const DWORD kPollMs = 20;
const DWORD kHoldLimitMs = 180000;  // a forgotten hold does not outlive the test run

std::wstring Env(const wchar_t* name)
{
    wchar_t buffer[1024];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
    return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

unsigned long long Now()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

void Append(const std::wstring& logPath, const std::wstring& line)
{
    if (logPath.empty())
        return;
    // One write per line on a file opened for appending: lines of several
    // stubs never interleave.
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE file = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const std::string bytes = Utf8(line + L"\n");
            DWORD written = 0;
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            CloseHandle(file);
            return;
        }
        Sleep(kPollMs);
    }
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring ReadText(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::wstring();
    char buffer[1024];
    DWORD read = 0;
    ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
    CloseHandle(file);
    std::wstring text(buffer, buffer + read);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2 - 1);
    wchar_t cwd[MAX_PATH * 2] = {};
    GetCurrentDirectoryW(MAX_PATH * 2 - 1, cwd);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    GetStartupInfoW(&startup);

    const std::wstring self = path;
    const std::wstring name = self.substr(self.find_last_of(L'\\') + 1);
    const std::wstring log = Env(L"STUB_LOG");
    const std::wstring control = Env(L"STUB_CTL");
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());

    wchar_t flags[32];
    wsprintfW(flags, L"%08lx", startup.dwFlags);
    Append(log, L"start\t" + self + L"\t" + GetCommandLineW() + L"\t" + cwd + L"\t" + flags + L"\t"
                    + std::to_wstring(startup.wShowWindow) + L"\t" + std::to_wstring(Now()) + L"\t" + pid);

    if (!control.empty()) {
        const std::wstring regadd = control + L"\\regadd-" + name;
        if (Exists(regadd)) {
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, ReadText(regadd).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                &key, nullptr) == ERROR_SUCCESS)
                RegCloseKey(key);
        }
        const std::wstring hold = control + L"\\hold-" + name;
        for (DWORD waited = 0; Exists(hold) && waited < kHoldLimitMs; waited += kPollMs)
            Sleep(kPollMs);
    }

    Append(log, L"end\t" + self + L"\t" + std::to_wstring(Now()) + L"\t" + pid);
    return 0;
}
