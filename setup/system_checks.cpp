/*
 * Works out which programs the install steps start, from the Windows version, the process's
 * bitness and one registry key. The tests ask Windows through a SystemQueries table, filled once
 * for the running system, so a caller can pass its own table instead. The WOW64 and version
 * answers choose the driver programs, and together with the registry test they decide whether the
 * hotfix is needed. The application and hotfix paths depend on Setup's folder alone.
 */
#include "system_checks.h"

namespace {

// The hotfix's key under HKEY_LOCAL_MACHINE.
const wchar_t kHotfixKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\HotFix\\KB955704";

// Program paths; "%s" is Setup's own folder.
const wchar_t kDriverPackage64[] = L"%s\\required\\Driver\\ZorvUSB-win64-Qt5-Win7-3.4.8-Setup.exe";
const wchar_t kDriverPackage32[] = L"%s\\required\\Driver\\ZorvUSB-win32-Qt5-Win7-3.4.8-Setup.exe";
const wchar_t kIconsweep[] = L"%s\\required\\Driver\\Iconsweep.exe";
const wchar_t kDriverInstallerXP[] = L"%s\\required\\Driver\\4G\\XP_Vista\\InstallDriver.exe";
const wchar_t kDriverInstaller7x64[] = L"%s\\required\\Driver\\4G\\Win7\\DPInst64.exe";
const wchar_t kDriverInstaller7[] = L"%s\\required\\Driver\\4G\\Win7\\dpinst.exe";
const wchar_t kApplicationInstaller[] = L"%s\\required\\Setup.exe";
const wchar_t kHotfix[] = L"%s\\required\\hotfix\\WindowsXP-KB955704-x86-CHS.exe";

CString FormatPath(const wchar_t* format, const CString& appFolder)
{
    CString path;
    // The folder is an argument, not part of the format, so a percent sign in it stays literal:
    // C:\Kit gives C:\Kit\required\Setup.exe. An empty folder would give \required\Setup.exe,
    // which is why the driver step checks for one first.
    path.Format(format, static_cast<LPCWSTR>(appFolder));
    return path;
}

typedef BOOL (WINAPI* IsWow64ProcessFn)(HANDLE, PBOOL);

SystemQueries LookUpRunningSystem()
{
    SystemQueries system = {};
    HMODULE kernel = ::GetModuleHandleW(L"kernel32");
    FARPROC proc = kernel ? ::GetProcAddress(kernel, "IsWow64Process") : nullptr;
    // Stays null when the export is absent, so callers must test it before the call, as IsWow64
    // does.
    system.isWow64Process = reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(proc));
    system.getVersionEx = &::GetVersionExW;
    system.regOpenKeyEx = &::RegOpenKeyExW;
    system.regCloseKey = &::RegCloseKey;
    return system;
}

} // namespace

const SystemQueries& RunningSystem()
{
    // Initialised on the first call; C++ makes that initialisation thread-safe, which matters
    // because step workers also come here.
    static const SystemQueries system = LookUpRunningSystem();
    return system;
}

BOOL IsWow64(const SystemQueries& system)
{
    if (!system.isWow64Process)
        return FALSE;
    BOOL wow64 = FALSE;
    if (!system.isWow64Process(::GetCurrentProcess(), &wow64))
        return FALSE;
    return wow64 ? TRUE : FALSE;
}

BOOL IsWindowsXP(const SystemQueries& system)
{
    OSVERSIONINFOEXW extended = {};
    extended.dwOSVersionInfoSize = sizeof(extended);
    OSVERSIONINFOW* info = reinterpret_cast<OSVERSIONINFOW*>(&extended);
    if (!system.getVersionEx(info)) {
        // A system that rejects the larger extended structure is asked again with the basic one;
        // only the three fields compared below are carried over.
        OSVERSIONINFOW basic = {};
        basic.dwOSVersionInfoSize = sizeof(basic);
        if (!system.getVersionEx(&basic))
            return FALSE;
        extended.dwPlatformId = basic.dwPlatformId;
        extended.dwMajorVersion = basic.dwMajorVersion;
        extended.dwMinorVersion = basic.dwMinorVersion;
    }
    return extended.dwPlatformId == VER_PLATFORM_WIN32_NT && extended.dwMajorVersion == 5
        && extended.dwMinorVersion == 1;
}

BOOL IsHotfixInstalled(const SystemQueries& system)
{
    HKEY key = nullptr;
    // Any failure to open the key, denied access included, counts as not installed.
    if (system.regOpenKeyEx(HKEY_LOCAL_MACHINE, kHotfixKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return FALSE;
    system.regCloseKey(key);
    return TRUE;
}

BOOL IsHotfixNeeded(const SystemQueries& system)
{
    // A 64-bit Windows ends the test here, before the version and the registry are asked.
    if (IsWow64(system))
        return FALSE;
    if (!IsWindowsXP(system))
        return FALSE;
    return !IsHotfixInstalled(system);
}

std::vector<CString> DriverStepPrograms(const CString& appFolder, const SystemQueries& system)
{
    const BOOL wow64 = IsWow64(system);
    std::vector<CString> programs;
    programs.push_back(FormatPath(wow64 ? kDriverPackage64 : kDriverPackage32, appFolder));
    programs.push_back(FormatPath(kIconsweep, appFolder));

    // The driver installer of the 4G folder fits the Windows version; on any
    // other version, or when the query fails, Iconsweep runs a second time.
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    const wchar_t* third = kIconsweep;
    if (system.getVersionEx(&version)) {
        if (version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion == 5
            && version.dwMinorVersion == 1)
            third = kDriverInstallerXP;
        else if (version.dwMajorVersion == 6 && version.dwMinorVersion == 1)
            third = wow64 ? kDriverInstaller7x64 : kDriverInstaller7;
    }
    programs.push_back(FormatPath(third, appFolder));
    return programs;
}

CString ApplicationStepProgram(const CString& appFolder)
{
    return FormatPath(kApplicationInstaller, appFolder);
}

CString HotfixStepProgram(const CString& appFolder)
{
    return FormatPath(kHotfix, appFolder);
}
