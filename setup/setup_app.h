// CSetupApp: start-up of Setup. Refuses a second instance, starts GDI+,
// fixes the program folder as the current directory and runs the installer
// dialog.
#pragma once

#include "winlib.h"

class CSetupApp : public CWinApp {
public:
    CSetupApp();

    BOOL InitInstance() override;

    // Setup's own folder without a trailing backslash; every program that
    // the install steps start lies below it. Empty when Setup's own path
    // did not fit the path buffer: the install steps cannot run then.
    CString appFolder;
    ULONG_PTR gdiplusToken = 0;

    DECLARE_MESSAGE_MAP()
};

extern CSetupApp theApp;
