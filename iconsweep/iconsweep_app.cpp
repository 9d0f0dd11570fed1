#include "iconsweep_app.h"

#include <commctrl.h>
#include <shlobj.h>

namespace {
// The shortcut as the downloader's installer puts it on a desktop; "%s" is
// the desktop folder.
const wchar_t kShortcutTemplate[] = L"%s\\ZorvUSB.lnk";

void DeleteShortcutOn(int folderId)
{
    wchar_t folder[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, folder, folderId, FALSE))
        return;
    CString shortcut;
    shortcut.Format(kShortcutTemplate, folder);
    ::DeleteFileW(shortcut);
}
} // namespace

CIconsweepApp theApp;

BOOL CIconsweepApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);
    CWinApp::InitInstance();
    AfxEnableControlContainer();
    CShellManager* shellManager = new CShellManager;

    // Every failure is silent: both desktops are always tried.
    DeleteShortcutOn(CSIDL_COMMON_DESKTOPDIRECTORY);
    DeleteShortcutOn(CSIDL_DESKTOPDIRECTORY);

    delete shellManager;
    return FALSE;
}
