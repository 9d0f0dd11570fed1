#!/usr/bin/env python3
"""Checks that the shipped 32-bit programs load on Windows XP: 32-bit GUI
programs for subsystem 5.1 or older, importing nothing but the DLLs and
functions of a list of those known to be on Windows XP SP3 (so no runtime
DLLs of the compiler either: the build is static). A new import fails the
check until it has been looked at and added to the list.

    check_imports.py --objdump i686-w64-mingw32-objdump Setup.exe Iconsweep.exe
"""
import argparse
import re
import subprocess
import sys

# Every DLL and function the shipped programs import, each present on
# Windows XP SP3 (functions of later systems are looked up at run time, as
# IsWow64Process and RegisterApplicationRestart are). Anything else fails the
# check until someone has made sure XP SP3 has it and added it here.
XP_SP3_IMPORTS = {dll: set(names.split()) for dll, names in {
    "kernel32.dll": """
        CloseHandle CreateEventW CreateMutexW CreateProcessW CreateSemaphoreW CreateThread
        DeleteCriticalSection DeleteFileW EnterCriticalSection FindResourceW FreeLibrary
        GetCurrentProcess GetCurrentThreadId GetLastError GetModuleFileNameW GetModuleHandleA
        GetModuleHandleW GetProcAddress GetStartupInfoW GetVersionExW GlobalAlloc GlobalFree
        GlobalLock GlobalUnlock InitializeCriticalSection IsDBCSLeadByteEx LeaveCriticalSection
        LoadLibraryA LoadLibraryW LoadResource LockResource MultiByteToWideChar ReleaseSemaphore
        SetCurrentDirectoryW SetEvent SetLastError SetUnhandledExceptionFilter SizeofResource Sleep
        TlsAlloc TlsFree TlsGetValue TlsSetValue VirtualProtect VirtualQuery WaitForMultipleObjects
        WaitForSingleObject WideCharToMultiByte""",
    "user32.dll": """
        AppendMenuW BeginPaint CallWindowProcW ClientToScreen DefWindowProcW DialogBoxParamW
        DispatchMessageW DrawTextW EnableWindow EndDialog EndPaint FillRect GetClientRect GetDC
        GetDlgCtrlID GetDlgItem GetMessageW GetParent GetPropW GetSystemMenu GetSystemMetrics
        GetWindow GetWindowLongW GetWindowRect GetWindowTextLengthW GetWindowTextW InflateRect
        InvalidateRect IsIconic IsWindow IsWindowEnabled IsWindowVisible IsZoomed KillTimer
        LoadIconW LoadStringW MapWindowPoints MessageBoxW MoveWindow PostMessageW RedrawWindow
        ReleaseDC RemovePropW ScreenToClient SendMessageW SetFocus SetPropW SetRect SetRectEmpty SetTimer
        SetWindowLongW SetWindowPos ShowWindow SystemParametersInfoW TrackMouseEvent
        TranslateMessage""",
    "gdi32.dll": """
        BitBlt CreateCompatibleBitmap CreateCompatibleDC CreateDIBSection DeleteDC DeleteObject
        GetStockObject GetViewportOrgEx SelectObject SetBkMode SetTextColor SetViewportOrgEx""",
    "advapi32.dll": "RegCloseKey RegOpenKeyExW",
    "shell32.dll": "SHGetSpecialFolderPathW",
    "ole32.dll": "CreateStreamOnHGlobal",
    "comctl32.dll": "InitCommonControlsEx",
    "msimg32.dll": "AlphaBlend",
    # GDI+ 1.0, as XP has it.
    "gdiplus.dll": """
        GdipAlloc GdipBitmapLockBits GdipBitmapUnlockBits GdipCloneBrush GdipCloneImage
        GdipCreateBitmapFromFile GdipCreateBitmapFromStream GdipCreateFont
        GdipCreateFontFamilyFromName GdipCreateFromHDC GdipCreateSolidFill GdipCreateStringFormat
        GdipDeleteBrush GdipDeleteFont GdipDeleteFontFamily GdipDeleteGraphics
        GdipDeleteStringFormat GdipDisposeImage GdipDrawImageRectI GdipDrawImageRectRectI
        GdipDrawString GdipFree GdipGetGenericFontFamilySansSerif GdipGetImageHeight
        GdipGetImagePixelFormat GdipGetImageWidth GdipLoadImageFromStream GdipSetStringFormatAlign
        GdipSetStringFormatFlags GdipSetStringFormatLineAlign GdipTranslateWorldTransform
        GdiplusStartup""",
    # The C runtime that XP ships (msvcrt 7.0); the compiler's start-up code
    # and library use it.
    "msvcrt.dll": """
        __mb_cur_max __p__commode __p__fmode __p__wcmdln __set_app_type __setusermatherr
        __wgetmainargs __winitenv _amsg_exit _cexit _close _errno _initterm _iob _onexit _read
        _vscwprintf _vsnwprintf abort atoi calloc exit fprintf fputc fputs free fwrite localeconv
        malloc memchr memcmp memcpy memmove memset realloc setlocale signal strchr strcmp strerror
        strlen strncmp vfprintf wcslen wcsrchr""",
}.items()}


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
        # "<tab>vma<tab> hint  name" rows follow their DLL up to a blank line;
        # an import by ordinal has no name.
        m = re.match(r"\t[0-9a-f]+\t\s*(\d+)(?:\s+(\S+))?\s*$", line)
        if dll and m:
            imports[dll].append(m.group(2) or "ordinal %s" % m.group(1))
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
        known = XP_SP3_IMPORTS.get(dll)
        if known is None:
            problems.append("imports %s, which is not on the list of XP SP3 DLLs" % dll)
            continue
        for name in functions:
            if name not in known:
                problems.append("imports %s!%s, which is not on the list of functions XP SP3 has"
                                % (dll, name))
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
