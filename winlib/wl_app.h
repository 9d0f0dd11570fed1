// CWinApp: the one application object of a program and the program entry
// that runs it.
#pragma once

#include "wl_wnd.h"

// Restart-manager support flags (m_dwRestartManagerSupportFlags).
#define AFX_RESTART_MANAGER_SUPPORT_RESTART 0x01

// The framework's Help command.
#define ID_HELP 0xE146

class CWinApp : public CCmdTarget {
public:
    // The application object registers itself; a program has exactly one.
    CWinApp();
    ~CWinApp() override;

    // Start-up. The base registers the program for restart when its flags
    // ask for it. A FALSE answer ends the program without a message loop.
    virtual BOOL InitInstance();
    // The message loop, entered when InitInstance answers TRUE.
    virtual int Run();
    virtual int ExitInstance();

    // The standard handler of the Help command: the programs have no help
    // file, so it does nothing.
    void OnHelp() {}

    HINSTANCE m_hInstance = nullptr;
    CWnd* m_pMainWnd = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;

    DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
