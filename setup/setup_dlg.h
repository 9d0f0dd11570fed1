// CSetupDlg: the installer dialog, a captionless face drawn from PNG
// pictures with a status text, up to three step rows and image buttons; and
// the step workers that start the programs of each install step.
// CAboutDlg: the About box of the system menu.
#pragma once

#include <atomic>

#include "bitmap_button_ex.h"
#include "resource.h"
#include "winlib.h"

namespace Gdiplus {
class Image;
}

// A worker's report that its step has ended; wParam is the step state to
// show next (2, 3 or 4), lParam 0.
#define WM_STEP_FINISHED (WM_APP + 1)
// A worker's report that its step cannot run (Setup's own path was cut);
// wParam is the step's state, lParam 0.
#define WM_STEP_FAILED (WM_APP + 2)

class CAboutDlg : public CDialogEx {
public:
    CAboutDlg() : CDialogEx(IDD_ABOUTBOX) {}
};

class CSetupDlg : public CDialogEx {
public:
    explicit CSetupDlg(CWnd* parent = nullptr);
    ~CSetupDlg() override;

    // Step states.
    enum {
        kStateWaiting = 0,      // waiting for Install
        kStateDriver = 1,       // driver step running
        kStateApplication = 2,  // application step running
        kStateHotfix = 3,       // hotfix step running
        kStateComplete = 4,
    };

    // Step timers (one shot: killed when they fire).
    enum { kTimerDriver = 1, kTimerApplication = 2, kTimerHotfix = 3, kStepDelayMs = 500 };

protected:
    // A decoded PNG picture and its size in pixels.
    struct PngImage {
        Gdiplus::Image* image = nullptr;
        UINT width = 0;
        UINT height = 0;
    };

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnPaint();
    void OnSysCommand(UINT id, LPARAM lParam);
    HCURSOR OnQueryDragIcon();
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnShowWindow(BOOL show, UINT status);
    void OnTimer(UINT_PTR id);
    void OnDestroy();
    void OnBnClickedInstall();
    // The dialog's OK command, which Enter sends when no button is the
    // default: ignored.
    void OnOK() override;
    void OnBnClickedClose();
    LRESULT OnStepFinished(WPARAM nextState, LPARAM);
    LRESULT OnStepFailed(WPARAM failedState, LPARAM);
    // Draws the face into a DC whose viewport origin places the client area
    // (the image buttons restore their ground this way).
    LRESULT OnPrintClient(WPARAM dc, LPARAM);

    BOOL LoadPngResource(PngImage& holder, UINT id);
    void SetStatusText(const CString& text);
    void SetStepState(int state);
    // Composes the whole face with its client origin at (originX, originY).
    void DrawFace(HDC dc, int originX, int originY);

    // Step workers: they run on their own threads and touch no window.
    void RunDriverStep();
    void RunApplicationStep();
    void RunHotfixStep();
    // Starts a program and waits for it to end or for the stop request.
    BOOL StartAndWait(const CString& path);
    // Waits for the given time unless the stop request comes first; TRUE
    // when the time passed.
    BOOL PauseUnlessStopped(DWORD milliseconds);
    // Posts a step's end to the dialog, unless the dialog is closing.
    void ReportStep(int nextState);
    // Posts that a step cannot run, unless the dialog is closing.
    void ReportStepFailed(int failedState);
    void StartWorker(LPTHREAD_START_ROUTINE body);
    // Stops the running worker and waits for it to end.
    void StopWorkers();
    static DWORD WINAPI DriverStepThread(LPVOID dialog);
    static DWORD WINAPI ApplicationStepThread(LPVOID dialog);
    static DWORD WINAPI HotfixStepThread(LPVOID dialog);

    HICON appIcon;
    int stepState = kStateWaiting;
    BOOL hotfixNeeded = TRUE;
    BOOL installStarted = FALSE;
    // The state of the step that could not run (its row shows so, and the
    // status explains why); 0 while none has failed.
    int failedStep = 0;
    std::atomic<BOOL> stopWorkers{FALSE};
    // Set together with stopWorkers, so waits and pauses end at once.
    HANDLE stopEvent;
    // The running (or last) worker thread; closed once it has ended.
    HANDLE workerThread = nullptr;
    CString statusText;

    CString promptBeforeInstall;
    CString promptDriver;
    CString promptApplication;
    CString promptHotfix;
    CString promptComplete;
    CString promptFolderTooLong;
    CString rowFailed[3];
    CString rowWaiting[3];
    CString rowInstalling[3];
    CString rowInstalled[3];

    PngImage background;
    PngImage iconDone;
    PngImage iconRunning;
    PngImage iconStatus;

    CBitmapButtonEx btnInstall;
    CBitmapButtonEx btnClose;
    CBitmapButtonEx btnComplete;
    CButton rowAnchor1;
    CButton rowAnchor2;
    CButton rowAnchor3;
    CStatic statusFrame;

    DECLARE_MESSAGE_MAP()
};
