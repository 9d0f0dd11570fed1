#!/usr/bin/env python3
"""Checks that the shipped 32-bit programs load on Windows XP: 32-bit GUI
programs for subsystem 5.1 or older, importing only system DLLs that XP has,
none of the functions that came after XP (those are looked up at run time),
and no runtime DLLs of the compiler (the build is static).

    check_imports.py --objdump i686-w64-mingw32-objdump Setup.exe Iconsweep.exe
"""
import argparse
import re
import subprocess
import sys

ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
                "ole32.dll", "comctl32.dll", "gdiplus.dll", "msimg32.dll", "msvcrt.dll"}

# Functions of these DLLs that Windows XP (before SP2 for some) does not have.
AFTER_XP = set("""
AcquireSRWLockExclusive AcquireSRWLockShared AddDllDirectory CancelIoEx CancelSynchronousIo
CompareStringEx CompareStringOrdinal CreateEventExA CreateEventExW CreateFile2 CreateMutexExW
CreateRemoteThreadEx CreateSemaphoreExW CreateSymbolicLinkW CreateWaitableTimerExW DecodePointer
EncodePointer FlsAlloc FlsFree FlsGetValue FlsSetValue GetCurrentProcessorNumber
GetDynamicTimeZoneInformation GetErrorMode GetFileInformationByHandleEx GetFinalPathNameByHandleW
GetLocaleInfoEx GetLogicalProcessorInformation GetProductInfo GetQueuedCompletionStatusEx
GetSystemTimePreciseAsFileTime GetThreadDescription GetThreadId GetTickCount64
GetTimeZoneInformationForYear GetUserDefaultLocaleName InitOnceBeginInitialize InitOnceComplete
InitOnceExecuteOnce InitializeConditionVariable InitializeCriticalSectionEx InitializeSRWLock
InterlockedCompareExchange64 IsWow64Process K32EnumProcesses K32GetModuleFileNameExW
LCIDToLocaleName LCMapStringEx LocaleNameToLCID QueryFullProcessImageNameW
RegisterApplicationRecoveryCallback RegisterApplicationRestart ReleaseSRWLockExclusive
ReleaseSRWLockShared RemoveDllDirectory ResolveLocaleName SetDefaultDllDirectories
SetDllDirectoryW SetFileCompletionNotificationModes SetFileInformationByHandle
SetThreadDescription SetThreadStackGuarantee SleepConditionVariableCS SleepConditionVariableSRW
TryAcquireSRWLockExclusive TryAcquireSRWLockShared WaitOnAddress WakeAllConditionVariable
WakeByAddressAll WakeByAddressSingle WakeConditionVariable Wow64DisableWow64FsRedirection
Wow64RevertWow64FsRedirection
AddClipboardFormatListener CalculatePopupWindowPosition ChangeWindowMessageFilter
ChangeWindowMessageFilterEx GetDpiForSystem GetDpiForWindow GetGestureInfo
GetWindowDisplayAffinity IsProcessDPIAware LogicalToPhysicalPoint PhysicalToLogicalPoint
RegisterPowerSettingNotification RegisterTouchWindow SetProcessDPIAware
SetProcessDpiAwarenessContext SetWindowDisplayAffinity ShutdownBlockReasonCreate
UpdateLayeredWindowIndirect
EventRegister EventUnregister EventWrite RegCopyTreeW RegDeleteKeyExW RegDeleteTreeW
RegGetValueA RegGetValueW RegLoadMUIStringW RegOpenKeyTransactedW RegSetKeyValueW
SHCreateItemFromParsingName SHGetKnownFolderIDList SHGetKnownFolderPath SHGetPropertyStoreForWindow
SHGetStockIconInfo SHOpenWithDialog SetCurrentProcessExplicitAppUserModelID
LoadIconMetric LoadIconWithScaleDown TaskDialog TaskDialogIndirect
CoDisconnectContext CoGetApartmentType CoRegisterInitializeSpy
""".split())


def imports_of(objdump, exe):
    out = subprocess.run([objdump, "-p", exe], stdout=subprocess.PIPE, check=True,
                         universal_newlines=True).stdout
    header = {}
    for key in ("Subsystem", "MajorSubsystemVersion", "MinorSubsystemVersion",
                "MajorOSystemVersion", "MinorOSystemVersion"):
        m = re.search(r"^%s\s+([0-9a-fA-F]+)" % key, out, re.M)
        header[key] = int(m.group(1), 16 if key == "Subsystem" else 10) if m else None
    fmt = re.search(r"file format (\S+)", out)
    header["format"] = fmt.group(1) if fmt else None
    imports, dll = {}, None
    for line in out.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1).lower()
            imports.setdefault(dll, [])
            continue
        # "<tab>vma<tab> hint  name" rows follow their DLL up to a blank line.
        m = re.match(r"\t[0-9a-f]+\t\s*(\d+)\s+(\S+)", line)
        if dll and m:
            imports[dll].append(m.group(2))
        elif not line.strip():
            dll = None
    return header, imports


def check(objdump, exe):
    header, imports = imports_of(objdump, exe)
    problems = []
    if header["format"] != "pei-i386":
        problems.append("not a 32-bit program (%s)" % header["format"])
    if header["Subsystem"] != 2:
        problems.append("subsystem %s, not Windows GUI (2)" % header["Subsystem"])
    for kind in ("Subsystem", "OSystem"):
        version = (header["Major%sVersion" % kind], header["Minor%sVersion" % kind])
        if None in version or version > (5, 1):
            problems.append("%s version %s is newer than XP's 5.1" % (kind, version))
    if not imports:
        problems.append("no imports found")
    for dll, functions in sorted(imports.items()):
        if dll not in ALLOWED_DLLS:
            problems.append("imports %s" % dll)
        for name in functions:
            if name in AFTER_XP or (dll == "msvcrt.dll" and name.endswith("_s")):
                problems.append("imports %s!%s, which came after Windows XP" % (dll, name))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    failed = False
    for exe in args.programs:
        problems = check(args.objdump, exe)
        for p in problems:
            print("FAIL %s: %s" % (exe, p))
        if not problems:
            print("ok %s" % exe)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
