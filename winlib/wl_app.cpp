#include "wl_app.h"

namespace {
CWinApp* g_app = nullptr;

// kernel32's RegisterApplicationRestart (Vista and later), looked up at run
// time so the program still loads on Windows XP.
typedef HRESULT (WINAPI* RegisterApplicationRestartFn)(PCWSTR commandLine, DWORD flags);
}

CWinApp::CWinApp()
{
    g_app = this;
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

BOOL CWinApp::InitInstance()
{
    if (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART) {
        HMODULE kernel = ::GetModuleHandleW(L"kernel32");
        FARPROC proc = kernel ? ::GetProcAddress(kernel, "RegisterApplicationRestart") : nullptr;
        if (proc)
            reinterpret_cast<RegisterApplicationRestartFn>(reinterpret_cast<void*>(proc))(nullptr, 0);
    }
    return TRUE;
}

int CWinApp::Run()
{
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return ExitInstance();
}

int CWinApp::ExitInstance()
{
    return 0;
}

CWinApp* AfxGetApp()
{
    return g_app;
}

HINSTANCE AfxGetInstanceHandle()
{
    return g_app && g_app->m_hInstance ? g_app->m_hInstance : ::GetModuleHandleW(nullptr);
}

// The program entry: runs the application object's start-up and, when it
// asks for one, its message loop.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    app->m_hInstance = instance;
    if (!app->InitInstance())
        return app->ExitInstance();
    return app->Run();
}
