// The system tests of Setup (32-bit process on 64-bit Windows, Windows XP,
// hotfix KB955704 present) and the choice of the programs each install step
// starts.
#pragma once

#include <windows.h>

#include <vector>

#include "wl_string.h"

// The system calls the tests ask. The program uses the running system's;
// IsWow64Process is looked up at run time and null where kernel32 lacks it
// (Windows XP before SP2, Windows 2000).
struct SystemQueries {
    BOOL (WINAPI* isWow64Process)(HANDLE process, PBOOL wow64);
    BOOL (WINAPI* getVersionEx)(LPOSVERSIONINFOW info);
    LONG (WINAPI* regOpenKeyEx)(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
    LONG (WINAPI* regCloseKey)(HKEY key);
};

const SystemQueries& RunningSystem();

// TRUE when Setup runs as a 32-bit process on 64-bit Windows; FALSE also
// when the system cannot tell.
BOOL IsWow64(const SystemQueries& system = RunningSystem());
// TRUE on Windows XP (NT 5.1).
BOOL IsWindowsXP(const SystemQueries& system = RunningSystem());
// TRUE when the KB955704 key opens.
BOOL IsHotfixInstalled(const SystemQueries& system = RunningSystem());
// TRUE only on 32-bit Windows XP without KB955704.
BOOL IsHotfixNeeded(const SystemQueries& system = RunningSystem());

// The programs of each step, in the order of starting, under Setup's folder.
std::vector<CString> DriverStepPrograms(const CString& appFolder,
                                        const SystemQueries& system = RunningSystem());
CString ApplicationStepProgram(const CString& appFolder);
CString HotfixStepProgram(const CString& appFolder);
