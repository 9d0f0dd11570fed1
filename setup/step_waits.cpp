#include "step_waits.h"

namespace {
const DWORD kWaitSliceMs = 1000;  // a worker looks at the stop request at least this often
}

BOOL StartProgramAndWait(const CString& path, HANDLE stopEvent, const std::atomic<BOOL>& stop)
{
    // Without the event the wait below could neither be stopped at once nor
    // sliced: it would spin. The step fails before it starts anything.
    if (stop || !stopEvent)
        return FALSE;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    ::GetStartupInfoW(&startup);
    startup.hStdOutput = nullptr;
    startup.hStdError = nullptr;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;

    // The full path as the application name and no command line: the path
    // is never parsed, so spaces in it cannot start another program.
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(path, nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return FALSE;

    HANDLE waits[2] = { process.hProcess, stopEvent };
    BOOL waited = TRUE;
    while (!stop) {
        const DWORD result = ::WaitForMultipleObjects(2, waits, FALSE, kWaitSliceMs);
        if (result == WAIT_OBJECT_0)
            break;
        if (result == WAIT_FAILED) {
            waited = FALSE;
            break;
        }
    }
    // The exit code is not read: a failed or cancelled installer counts as
    // ended. A stop request leaves the program running.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return waited;
}

BOOL PauseUnlessStopped(HANDLE stopEvent, const std::atomic<BOOL>& stop, DWORD milliseconds)
{
    if (stop || !stopEvent)
        return FALSE;
    // The pause is a wait on the stop request, not a sleep.
    if (::WaitForSingleObject(stopEvent, milliseconds) != WAIT_TIMEOUT)
        return FALSE;
    return !stop;
}
