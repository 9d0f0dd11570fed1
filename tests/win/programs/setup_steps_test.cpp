// How Setup's install steps start and await programs and decode pictures,
// when what they rely on is missing: no stop event to wait on (the step
// must fail at once rather than spin or cut its pause short), and GDI+ out
// of memory (no picture rather than a crash). Runs under Wine beside
// stub_installer.exe, which logs its starts to STUB_LOG.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <stdio.h>

#include <atomic>
#include <string>

#include "png_image.h"
#include "step_waits.h"

namespace {

bool g_failAllocations = false;

} // namespace

// GDI+'s allocator as the code under test sees it: it can be made to run
// out of memory.
namespace Gdiplus {
namespace DllExports {
extern "C" VOID* WINGDIPAPI GdipAlloc(size_t size)
{
    return g_failAllocations ? nullptr : ::HeapAlloc(::GetProcessHeap(), 0, size);
}
extern "C" VOID WINGDIPAPI GdipFree(VOID* block)
{
    if (block)
        ::HeapFree(::GetProcessHeap(), 0, block);
}
} // namespace DllExports
} // namespace Gdiplus

namespace {

int g_failures;

void Expect(const char* name, const char* what, bool ok)
{
    if (!ok) {
        ++g_failures;
        printf("FAIL %s: %s\n", name, what);
    }
}

std::wstring Folder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH - 1);
    std::wstring folder(path);
    return folder.substr(0, folder.rfind(L'\\'));
}

std::wstring g_log;

// Lines of the stub's log that record a start.
int StubStarts()
{
    HANDLE file = CreateFileW(g_log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    int starts = 0;
    for (size_t at = 0; (at = text.find("start\t", at)) != std::string::npos; ++at)
        if (at == 0 || text[at - 1] == '\n')
            ++starts;
    return starts;
}

// Runs a wait on a thread of its own with a time limit, so a wait that
// never ends fails the test instead of hanging it.
struct Timed {
    std::wstring program;
    HANDLE stopEvent;
    DWORD pauseMs;  // 0: start the program and wait; else pause this long
    std::atomic<BOOL> stop{FALSE};
    BOOL result = -1;
    DWORD elapsedMs = 0;
};

DWORD WINAPI RunTimed(LPVOID param)
{
    Timed* t = static_cast<Timed*>(param);
    const DWORD start = GetTickCount();
    t->result = t->pauseMs ? PauseUnlessStopped(t->stopEvent, t->stop, t->pauseMs)
                           : StartProgramAndWait(CString(t->program.c_str()), t->stopEvent, t->stop);
    t->elapsedMs = GetTickCount() - start;
    return 0;
}

void RunWithin(Timed& t, DWORD limitMs)
{
    HANDLE thread = CreateThread(nullptr, 0, &RunTimed, &t, 0, nullptr);
    if (WaitForSingleObject(thread, limitMs) != WAIT_OBJECT_0) {
        // Spinning or stuck: end the process rather than the thread.
        printf("FAIL %ls: did not return within %lu ms\n", t.program.c_str(), limitMs);
        fflush(stdout);
        ExitProcess(1);
    }
    CloseHandle(thread);
}

void Waits()
{
    const std::wstring stub = Folder() + L"\\stub_installer.exe";
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    {
        // With an event: the program starts and is awaited.
        Timed t{stub, event, 0};
        RunWithin(t, 20000);
        Expect("program with a stop event", "started and awaited", t.result == TRUE && StubStarts() == 1);
    }
    {
        // Without one: the step fails at once, before it starts anything.
        Timed t{stub, nullptr, 0};
        RunWithin(t, 5000);
        Sleep(500);  // time for a started stub to log
        Expect("program without a stop event", "the step fails", t.result == FALSE);
        Expect("program without a stop event", "nothing is started", StubStarts() == 1);
        Expect("program without a stop event", "at once", t.elapsedMs < 1000);
    }
    {
        Timed t{L"pause", event, 300};
        RunWithin(t, 5000);
        Expect("pause with a stop event", "the time passes", t.result == TRUE && t.elapsedMs >= 250);
    }
    {
        Timed t{L"pause", nullptr, 3000};
        RunWithin(t, 5000);
        Expect("pause without a stop event", "the step does not go on", t.result == FALSE);
        Expect("pause without a stop event", "at once", t.elapsedMs < 1000);
    }
    {
        SetEvent(event);
        Timed t{L"pause", event, 3000};
        t.stop = TRUE;
        RunWithin(t, 5000);
        Expect("pause stopped", "ends at once without going on", t.result == FALSE && t.elapsedMs < 1000);
    }
    CloseHandle(event);
}

// A 3x2 PNG with alpha.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x9d, 0x74, 0x66,
    0x1a, 0x00, 0x00, 0x00, 0x13, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xe4, 0x12, 0x91, 0x6b,
    0x60, 0x80, 0x02, 0x26, 0x06, 0x24, 0x00, 0x00, 0x10, 0xda, 0x00, 0xc0, 0x97, 0x48, 0x6f, 0x83,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

IStream* StreamOf(const void* bytes, size_t size)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    memcpy(GlobalLock(block), bytes, size);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(block, TRUE, &stream);
    return stream;
}

void Pictures()
{
    struct Case {
        const char* name;
        bool validPng;
        bool outOfMemory;
        bool decoded;
    };
    const Case cases[] = {
        { "a PNG", true, false, true },
        { "a PNG, GDI+ out of memory", true, true, false },
        { "not a picture", false, false, false },
    };
    const char garbage[] = "not a picture at all";
    for (const Case& c : cases) {
        IStream* stream = c.validPng ? StreamOf(kPng, sizeof kPng) : StreamOf(garbage, sizeof garbage);
        g_failAllocations = c.outOfMemory;
        Gdiplus::Image* image = DecodeImage(stream);
        g_failAllocations = false;
        stream->Release();
        Expect(c.name, c.decoded ? "decoded" : "no picture", (image != nullptr) == c.decoded);
        if (image) {
            Expect(c.name, "its size", image->GetWidth() == 3 && image->GetHeight() == 2);
            delete image;
        }
    }
}

// A crash fails the test at once (Wine would otherwise start its debugger
// and wait).
LONG WINAPI Crashed(EXCEPTION_POINTERS* exception)
{
    printf("FAIL crashed with exception %08lx\n", exception->ExceptionRecord->ExceptionCode);
    fflush(stdout);
    ExitProcess(1);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

int wmain()
{
    SetUnhandledExceptionFilter(&Crashed);
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    g_log = std::wstring(temp) + L"setup_steps_test-stub-log.txt";
    DeleteFileW(g_log.c_str());
    SetEnvironmentVariableW(L"STUB_LOG", g_log.c_str());
    SetEnvironmentVariableW(L"STUB_CTL", temp);

    Waits();
    Pictures();
    DeleteFileW(g_log.c_str());
    printf("%s: %d checks failed\n", g_failures ? "FAILED" : "passed", g_failures);
    return g_failures ? 1 : 0;
}
