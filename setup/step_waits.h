// How an install step starts a program and waits: for the program to end
// and for the pause before completion, both cut short by the dialog's stop
// request (its event set, its flag set).
#pragma once

#include <windows.h>

#include <atomic>

#include "wl_string.h"

// Starts the program (the full path as the application name, no command
// line, Setup's start-up information with no output handles and shown
// normally) and waits for it to end or for the stop request. TRUE when it
// was started and has ended, or the wait was stopped (the program keeps
// running then). FALSE when it could not be started, and also when the
// step cannot wait as it must: without a stop event nothing is started, and
// a wait that fails ends the waiting.
BOOL StartProgramAndWait(const CString& path, HANDLE stopEvent, const std::atomic<BOOL>& stop);

// Waits the given time unless the stop request comes first. TRUE when the
// time has passed; FALSE when the request came, or when there is no stop
// event to wait on (the pause cannot be kept, so the step does not go on).
BOOL PauseUnlessStopped(HANDLE stopEvent, const std::atomic<BOOL>& stop, DWORD milliseconds);
