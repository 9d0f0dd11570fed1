// The decisions of Setup's system tests from a table of system answers,
// including those Wine cannot produce: a 32-bit process on 64-bit Windows,
// a failing version query, IsWow64Process missing or failing.
#include <stdio.h>

#include <string>

#include "system_checks.h"

namespace {

// What the fake system answers.
struct FakeSystem {
    bool wow64Present;    // kernel32 exports IsWow64Process
    BOOL wow64CallOk;     // the call succeeds
    BOOL wow64;           // its answer
    bool extendedFails;   // GetVersionExW with OSVERSIONINFOEXW fails
    bool basicFails;      // GetVersionExW with OSVERSIONINFOW fails
    DWORD platform, major, minor;
    LONG keyOpens;        // RegOpenKeyExW's result for the hotfix key
};

// The system calls replaced here have no parameter for test data, so the fakes take their answers
// from this global. A case must be copied into it before Queries() runs.
FakeSystem g_fake;
// Counts calls of FakeRegOpenKeyEx, including those for a wrong key. wmain sets it to zero right
// before the call whose reads it checks.
int g_registryReads;

BOOL WINAPI FakeIsWow64Process(HANDLE, PBOOL wow64)
{
    // On failure *wow64 stays untouched, so the caller sees only its own initial value. The
    // "IsWow64Process fails" case holds TRUE as the answer, but expects FALSE from IsWow64.
    if (!g_fake.wow64CallOk)
        return FALSE;
    *wow64 = g_fake.wow64;
    return TRUE;
}

BOOL WINAPI FakeGetVersionEx(LPOSVERSIONINFOW info)
{
    // The caller states which structure it passed through the size field, as with the real
    // GetVersionExW, so one function can fail the extended query and still answer the basic one.
    const bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW);
    if (extended ? g_fake.extendedFails : g_fake.basicFails)
        return FALSE;
    // A size that matches neither structure is refused, so code that forgets to set
    // dwOSVersionInfoSize gets no version at all.
    if (!extended && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW))
        return FALSE;
    // Only these three fields are written; the others keep what the caller put there.
    info->dwPlatformId = g_fake.platform;
    info->dwMajorVersion = g_fake.major;
    info->dwMinorVersion = g_fake.minor;
    return TRUE;
}

LONG WINAPI FakeRegOpenKeyEx(HKEY root, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    ++g_registryReads;
    // Root, access and path must all match exactly. A query for another key looks like a missing
    // hotfix, and then the "xp32 with hotfix" case fails.
    if (root != HKEY_LOCAL_MACHINE || access != KEY_READ
        || std::wstring(subKey) != L"Software\\Microsoft\\Windows NT\\CurrentVersion\\HotFix\\KB955704")
        return ERROR_FILE_NOT_FOUND;
    *result = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
    // The handle is set even when this result is an error, so callers have to go by the result and
    // not by the handle.
    return g_fake.keyOpens;
}

LONG WINAPI FakeRegCloseKey(HKEY)
{
    return ERROR_SUCCESS;
}

// Builds the table of functions handed to the code under test. Whether IsWow64Process exists is
// fixed here, while the other answers are read from g_fake at the time of each call.
SystemQueries Queries()
{
    SystemQueries q = {};
    // A null pointer stands for a kernel32 that lacks the export; IsWow64 must then answer FALSE
    // without calling it.
    q.isWow64Process = g_fake.wow64Present ? &FakeIsWow64Process : nullptr;
    q.getVersionEx = &FakeGetVersionEx;
    q.regOpenKeyEx = &FakeRegOpenKeyEx;
    q.regCloseKey = &FakeRegCloseKey;
    return q;
}

const DWORD NT = VER_PLATFORM_WIN32_NT;
const DWORD W9X = VER_PLATFORM_WIN32_WINDOWS;
const LONG PRESENT = ERROR_SUCCESS;
const LONG ABSENT = ERROR_FILE_NOT_FOUND;
// A key that exists but can't be opened counts as absent: the "xp32 key not readable" case expects
// the hotfix to be needed.
const LONG DENIED = ERROR_ACCESS_DENIED;

// One row: the system's answers, then the expected decisions. The second driver program has no
// column because it is kSweep in every row.
struct Case {
    const char* name;
    FakeSystem system;
    BOOL wow64, xp, hotfixNeeded;
    const wchar_t* firstProgram;   // below required\Driver
    const wchar_t* thirdProgram;   // below required\Driver
};

// The package follows the result of IsWow64 alone, whatever the Windows version: kPackage64 where
// it is TRUE, kPackage32 otherwise.
const wchar_t kPackage32[] = L"ZorvUSB-win32-Qt5-Win7-3.4.8-Setup.exe";
const wchar_t kPackage64[] = L"ZorvUSB-win64-Qt5-Win7-3.4.8-Setup.exe";
const wchar_t kXP[] = L"4G\\XP_Vista\\InstallDriver.exe";
const wchar_t kWin7x64[] = L"4G\\Win7\\DPInst64.exe";
const wchar_t kWin7[] = L"4G\\Win7\\dpinst.exe";
// Always the second program, and also the third where no driver installer matches the version,
// such as 6.0, 6.2 or a version that can't be read.
const wchar_t kSweep[] = L"Iconsweep.exe";

// In "xp: extended query fails" 5.1 can come only from the basic query, so XP is still found. In
// "version query fails" both queries fail, the 5.1 in the row is never reported, and the expected
// answer is not XP.
const Case kCases[] = {
    // name                               present ok   wow   exFail basFail plat maj min key       wow64  xp     hotfix
    { "xp32 without hotfix",              { true,  TRUE, FALSE, false, false, NT,  5, 1, ABSENT  }, FALSE, TRUE,  TRUE,  kPackage32, kXP },
    { "xp32 with hotfix",                 { true,  TRUE, FALSE, false, false, NT,  5, 1, PRESENT }, FALSE, TRUE,  FALSE, kPackage32, kXP },
    { "xp32 key not readable",            { true,  TRUE, FALSE, false, false, NT,  5, 1, DENIED  }, FALSE, TRUE,  TRUE,  kPackage32, kXP },
    { "xp gold without IsWow64Process",   { false, TRUE, FALSE, false, false, NT,  5, 1, ABSENT  }, FALSE, TRUE,  TRUE,  kPackage32, kXP },
    { "32-bit process on 64-bit xp",      { true,  TRUE, TRUE,  false, false, NT,  5, 1, ABSENT  }, TRUE,  TRUE,  FALSE, kPackage64, kXP },
    { "IsWow64Process fails",             { true,  FALSE, TRUE, false, false, NT,  5, 1, ABSENT  }, FALSE, TRUE,  TRUE,  kPackage32, kXP },
    { "xp: extended query fails",         { true,  TRUE, FALSE, true,  false, NT,  5, 1, ABSENT  }, FALSE, TRUE,  TRUE,  kPackage32, kXP },
    { "xp x64 / server 2003 (5.2)",       { true,  TRUE, FALSE, false, false, NT,  5, 2, ABSENT  }, FALSE, FALSE, FALSE, kPackage32, kSweep },
    { "windows 2000 (5.0)",               { false, TRUE, FALSE, false, false, NT,  5, 0, ABSENT  }, FALSE, FALSE, FALSE, kPackage32, kSweep },
    { "5.1 outside the NT platform",      { false, TRUE, FALSE, false, false, W9X, 5, 1, ABSENT  }, FALSE, FALSE, FALSE, kPackage32, kSweep },
    { "vista (6.0)",                      { true,  TRUE, FALSE, false, false, NT,  6, 0, ABSENT  }, FALSE, FALSE, FALSE, kPackage32, kSweep },
    { "windows 7 32-bit",                 { true,  TRUE, FALSE, false, false, NT,  6, 1, ABSENT  }, FALSE, FALSE, FALSE, kPackage32, kWin7 },
    { "windows 7 64-bit",                 { true,  TRUE, TRUE,  false, false, NT,  6, 1, ABSENT  }, TRUE,  FALSE, FALSE, kPackage64, kWin7x64 },
    { "windows 8 (6.2)",                  { true,  TRUE, TRUE,  false, false, NT,  6, 2, ABSENT  }, TRUE,  FALSE, FALSE, kPackage64, kSweep },
    { "windows 8.1 (6.3)",                { true,  TRUE, FALSE, false, false, NT,  6, 3, ABSENT  }, FALSE, FALSE, FALSE, kPackage32, kSweep },
    { "windows 10 64-bit",                { true,  TRUE, TRUE,  false, false, NT, 10, 0, ABSENT  }, TRUE,  FALSE, FALSE, kPackage64, kSweep },
    { "version query fails",              { true,  TRUE, FALSE, true,  true,  NT,  5, 1, ABSENT  }, FALSE, FALSE, FALSE, kPackage32, kSweep },
    { "version fails, 64-bit",            { true,  TRUE, TRUE,  true,  true,  NT,  6, 1, ABSENT  }, TRUE,  FALSE, FALSE, kPackage64, kSweep },
};

int g_failures;

// Records a failed check and returns, so the remaining checks and cases still run.
void Expect(const char* name, const char* what, bool ok)
{
    if (!ok) {
        ++g_failures;
        printf("FAIL %s: %s\n", name, what);
    }
}

// The folder must agree with the C:\kit that wmain passes to DriverStepPrograms.
std::wstring Driver(const wchar_t* program)
{
    return std::wstring(L"C:\\kit\\required\\Driver\\") + program;
}

} // namespace

int wmain()
{
    for (const Case& c : kCases) {
        g_fake = c.system;
        const SystemQueries q = Queries();
        Expect(c.name, "IsWow64", IsWow64(q) == c.wow64);
        Expect(c.name, "IsWindowsXP", IsWindowsXP(q) == c.xp);
        // Reset here so that only opens made by IsHotfixNeeded are counted, not those of the calls
        // before it.
        g_registryReads = 0;
        Expect(c.name, "IsHotfixNeeded", IsHotfixNeeded(q) == c.hotfixNeeded);
        // The key is read only on 32-bit Windows XP.
        Expect(c.name, "registry read only when it decides", g_registryReads == ((!c.wow64 && c.xp) ? 1 : 0));

        const std::vector<CString> programs = DriverStepPrograms(L"C:\\kit", q);
        Expect(c.name, "three driver programs", programs.size() == 3);
        // A list of the wrong length has already been recorded as a failure; indexing it could
        // read past its end.
        if (programs.size() == 3) {
            Expect(c.name, "driver package", std::wstring(programs[0]) == Driver(c.firstProgram));
            Expect(c.name, "Iconsweep second", std::wstring(programs[1]) == Driver(kSweep));
            Expect(c.name, "third program", std::wstring(programs[2]) == Driver(c.thirdProgram));
        }
    }
    // The folder has a space in it: the step programs are expected as plain paths, without
    // quotation marks.
    Expect("paths", "application installer",
           std::wstring(ApplicationStepProgram(L"C:\\a b")) == L"C:\\a b\\required\\Setup.exe");
    Expect("paths", "hotfix",
           std::wstring(HotfixStepProgram(L"C:\\a b")) == L"C:\\a b\\required\\hotfix\\WindowsXP-KB955704-x86-CHS.exe");

    printf("%s: %d of %d cases failed checks\n", g_failures ? "FAILED" : "passed", g_failures,
           static_cast<int>(sizeof(kCases) / sizeof(kCases[0])));
    // The exit code tells the caller of the test the outcome: 1 if at least one check failed.
    return g_failures ? 1 : 0;
}
