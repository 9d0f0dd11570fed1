// CIconsweepApp: deletes the downloader's desktop shortcut from the
// all-users desktop and from the user's desktop, and ends. No window.
#pragma once

#include "winlib.h"

class CIconsweepApp : public CWinApp {
public:
    BOOL InitInstance() override;
};

extern CIconsweepApp theApp;
