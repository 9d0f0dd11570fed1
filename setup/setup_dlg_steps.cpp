// The install steps of the installer dialog: timers that start them, the
// workers that start and await each step's programs, and the step reports
// that move the dialog on.
#include "setup_dlg.h"

#include "setup_app.h"
#include "step_waits.h"
#include "system_checks.h"

namespace {
const DWORD kFinishPauseMs = 3000; // before "Installation is complete" without a program to await
}

void CSetupDlg::OnTimer(UINT_PTR id)
{
    KillTimer(id);
    switch (id) {
    case kTimerDriver:
        StartWorker(&CSetupDlg::DriverStepThread);
        break;
    case kTimerApplication:
        StartWorker(&CSetupDlg::ApplicationStepThread);
        break;
    case kTimerHotfix:
        StartWorker(&CSetupDlg::HotfixStepThread);
        break;
    default:
        Default();
        break;
    }
}

void CSetupDlg::StartWorker(LPTHREAD_START_ROUTINE body)
{
    // The previous worker has reported, so it has ended or is about to.
    if (workerThread) {
        ::WaitForSingleObject(workerThread, INFINITE);
        ::CloseHandle(workerThread);
    }
    workerThread = ::CreateThread(nullptr, 0, body, this, 0, nullptr);
}

void CSetupDlg::StopWorkers()
{
    stopWorkers = TRUE;
    if (stopEvent)
        ::SetEvent(stopEvent);
    if (workerThread) {
        ::WaitForSingleObject(workerThread, INFINITE);
        ::CloseHandle(workerThread);
        workerThread = nullptr;
    }
}

void CSetupDlg::OnDestroy()
{
    // Whatever ends the dialog: no program starts any more, and the worker
    // is gone before the dialog's members are.
    StopWorkers();
    Default();
}

DWORD WINAPI CSetupDlg::DriverStepThread(LPVOID dialog)
{
    static_cast<CSetupDlg*>(dialog)->RunDriverStep();
    return 0;
}

DWORD WINAPI CSetupDlg::ApplicationStepThread(LPVOID dialog)
{
    static_cast<CSetupDlg*>(dialog)->RunApplicationStep();
    return 0;
}

DWORD WINAPI CSetupDlg::HotfixStepThread(LPVOID dialog)
{
    static_cast<CSetupDlg*>(dialog)->RunHotfixStep();
    return 0;
}

BOOL CSetupDlg::StartAndWait(const CString& path)
{
    return StartProgramAndWait(path, stopEvent, stopWorkers);
}

BOOL CSetupDlg::PauseUnlessStopped(DWORD milliseconds)
{
    return ::PauseUnlessStopped(stopEvent, stopWorkers, milliseconds);
}

void CSetupDlg::ReportStep(int nextState)
{
    if (!stopWorkers)
        PostMessage(WM_STEP_FINISHED, static_cast<WPARAM>(nextState), 0);
}

void CSetupDlg::ReportStepFailed(int failedState)
{
    if (!stopWorkers)
        PostMessage(WM_STEP_FAILED, static_cast<WPARAM>(failedState), 0);
}

void CSetupDlg::RunDriverStep()
{
    // Setup's own path was cut at MAX_PATH: its folder, and with it every
    // program path, is unknown.
    if (theApp.appFolder.IsEmpty()) {
        ReportStepFailed(kStateDriver);
        return;
    }
    for (const CString& program : DriverStepPrograms(theApp.appFolder)) {
        if (!StartAndWait(program) || stopWorkers)
            return;
    }
    ReportStep(kStateApplication);
}

void CSetupDlg::RunApplicationStep()
{
    if (!StartAndWait(ApplicationStepProgram(theApp.appFolder)) || stopWorkers)
        return;
    if (hotfixNeeded) {
        ReportStep(kStateHotfix);
        return;
    }
    if (PauseUnlessStopped(kFinishPauseMs))
        ReportStep(kStateComplete);
}

void CSetupDlg::RunHotfixStep()
{
    // The hotfix may have been installed since the dialog started.
    if (!IsHotfixNeeded()) {
        if (PauseUnlessStopped(kFinishPauseMs))
            ReportStep(kStateComplete);
        return;
    }
    if (!StartAndWait(HotfixStepProgram(theApp.appFolder)) || stopWorkers)
        return;
    ReportStep(kStateComplete);
}

LRESULT CSetupDlg::OnStepFailed(WPARAM failedState, LPARAM)
{
    if (stopWorkers)
        return 0;
    failedStep = static_cast<int>(failedState);
    SetStatusText(promptFolderTooLong);
    SetStepState(stepState);
    return 0;
}

LRESULT CSetupDlg::OnStepFinished(WPARAM nextState, LPARAM)
{
    if (stopWorkers)
        return 0;
    switch (static_cast<int>(nextState)) {
    case kStateApplication:
        SetTimer(kTimerApplication, kStepDelayMs);
        SetStatusText(promptApplication);
        SetStepState(kStateApplication);
        break;
    case kStateHotfix:
        SetTimer(kTimerHotfix, kStepDelayMs);
        SetStatusText(promptHotfix);
        SetStepState(kStateHotfix);
        break;
    case kStateComplete:
        SetStatusText(promptComplete);
        SetStepState(kStateComplete);
        btnInstall.ShowWindow(SW_HIDE);
        btnComplete.ShowWindow(SW_SHOW);
        break;
    default:
        break;
    }
    return 0;
}
