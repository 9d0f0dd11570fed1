#include "setup_app.h"

#include <commctrl.h>
#include <gdiplus.h>

#include "setup_dlg.h"

namespace {
// Named mutex that marks a running Setup (no namespace prefix: per logon).
const wchar_t kInstanceMutex[] = L"KeltrixSetup";
const wchar_t kAlreadyRunningText[] = L"Setup is already running!";
const wchar_t kAlreadyRunningCaption[] = L"Warnning";
}

CSetupApp theApp;

BEGIN_MESSAGE_MAP(CSetupApp, CWinApp)
    ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CSetupApp::CSetupApp()
{
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

BOOL CSetupApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);

    CWinApp::InitInstance();
    AfxEnableControlContainer();
    CShellManager* shellManager = new CShellManager;

    // One Setup at a time. The handle stays open, so the name stays taken
    // until the process ends.
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, kInstanceMutex);
    if (mutex && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::MessageBoxW(nullptr, kAlreadyRunningText, kAlreadyRunningCaption, MB_OKCANCEL);
        delete shellManager;
        return FALSE;
    }

    Gdiplus::GdiplusStartupInput gdiplusInput;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);

    // Setup's folder becomes the current directory of every program it starts.
    wchar_t path[MAX_PATH] = {};
    // One character short of the buffer, so a cut path stays terminated (XP
    // does not terminate a path that fills the buffer). A path that fills
    // all it was given was cut: the folder taken from it cannot be trusted,
    // and the programs below it could not be started by their paths anyway.
    // The dialog still shows, and its driver step shows that it cannot run.
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH - 1);
    wchar_t* lastBackslash = wcsrchr(path, L'\\');
    if (!lastBackslash) {
        delete shellManager;
        return FALSE;
    }
    if (length < MAX_PATH - 1) {
        *lastBackslash = L'\0';
        ::SetCurrentDirectoryW(path);
        appFolder = path;
    }

    {
        CSetupDlg dialog;
        m_pMainWnd = &dialog;
        dialog.DoModal();
        m_pMainWnd = nullptr;
    }

    delete shellManager;
    return FALSE;
}
