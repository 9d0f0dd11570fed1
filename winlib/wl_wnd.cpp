/*
 * Ties a window handle to a C++ object and dispatches the window's messages through it.
 * SubclassWindow stores the object in a window property and installs WindowProcThunk, which looks
 * the object up for each message and calls WindowProc. OnWndMsg gets the message first; if it
 * declines, DefWindowProc hands it to the procedure saved in m_pfnSuper. UnsubclassWindow undoes
 * the link, at the latest after WM_NCDESTROY or in the destructor.
 */
#include "wl_wnd.h"

#include "wl_app.h"

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

namespace {
// Window property that ties a window handle to its C++ object.
const wchar_t kObjectProperty[] = L"WinlibObject";
}

CWnd::~CWnd()
{
    // An object that dies before its window must detach, or the property would keep pointing at
    // freed memory.
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this)
        UnsubclassWindow();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd)
{
    return hwnd ? static_cast<CWnd*>(::GetPropW(hwnd, kObjectProperty)) : nullptr;
}

BOOL CWnd::SubclassWindow(HWND hwnd)
{
    // One object per window and one window per object: if either is already taken, the attachment
    // is refused.
    if (!hwnd || !::IsWindow(hwnd) || m_hWnd || FromHandlePermanent(hwnd))
        return FALSE;
    // The property and m_hWnd are set before the procedure is swapped, because the thunk needs
    // both from the first message on.
    if (!::SetPropW(hwnd, kObjectProperty, this))
        return FALSE;
    m_hWnd = hwnd;
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::WindowProcThunk)));
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    return SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
}

HWND CWnd::UnsubclassWindow()
{
    HWND hwnd = m_hWnd;
    if (!hwnd)
        return nullptr;
    if (m_pfnSuper && ::IsWindow(hwnd))
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    ::RemovePropW(hwnd, kObjectProperty);
    m_pfnSuper = nullptr;
    m_hWnd = nullptr;
    return hwnd;
}

void CWnd::ScreenToClient(LPRECT rect) const
{
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(rect), 2);
}

void CWnd::ClientToScreen(LPRECT rect) const
{
    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(rect), 2);
}

CString CWnd::GetWindowText() const
{
    const int length = ::GetWindowTextLengthW(m_hWnd);
    if (length <= 0)
        return CString();
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(m_hWnd, &buffer[0], length + 1);
    // The copied count is used because the reported length can exceed the real text.
    return CString(buffer.c_str(), copied > 0 ? copied : 0);
}

void CWnd::CenterWindow(CWnd* alternateOwner)
{
    HWND over = alternateOwner ? alternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    RECT area;
    if (over && ::IsWindowVisible(over) && !::IsIconic(over)) {
        ::GetWindowRect(over, &area);
    } else {
        // The work area of the monitor the window is on; the primary
        // monitor's through SystemParametersInfo keeps this XP-clean.
        if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
            ::SetRect(&area, 0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
    }
    RECT own;
    ::GetWindowRect(m_hWnd, &own);
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    // Leaves equal margins: an area from 0 to 1000 and a width of 200 give x = 400.
    int x = (area.left + area.right - width) / 2;
    int y = (area.top + area.bottom - height) / 2;
    HWND parent = ::GetParent(m_hWnd);
    // SetWindowPos takes a child's position in its parent's client coordinates, not in screen
    // ones.
    if (parent && (::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_CHILD)) {
        POINT pt = { x, y };
        ::ScreenToClient(parent, &pt);
        x = pt.x;
        y = pt.y;
    }
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CWnd::Default()
{
    return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_pfnSuper)
        return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

bool CWnd::OnCommand(WPARAM wParam, LPARAM)
{
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    if (OnCmdMsg(id, code))
        return true;
    // Commands no window takes may belong to the application (its help).
    CWinApp* app = AfxGetApp();
    // Only code 0, which menu items and button clicks carry, goes on to the application; other
    // unhandled codes fall through to DefWindowProc.
    return code == 0 && app && app->OnCmdMsg(id, code);
}

bool CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) {
            *result = 0;
            return true;
        }
        return false;
    }
    const MsgMapEntry* entry = FindMessageEntry(message, 0, 0);
    // A handler may return false to decline, and WindowProc then passes the message on.
    return entry && entry->handler(this, wParam, lParam, result);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

LRESULT CALLBACK CWnd::WindowProcThunk(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* wnd = FromHandlePermanent(hwnd);
    if (!wnd)
        return ::DefWindowProcW(hwnd, message, wParam, lParam);

    // A handler can send this window another message and re-enter here; restoring the outer
    // message keeps its later Default() call correct.
    const CurrentMessage saved = wnd->m_current;
    wnd->m_current = { message, wParam, lParam };
    const LRESULT result = wnd->WindowProc(message, wParam, lParam);
    wnd->m_current = saved;

    // PostNcDestroy comes last because an override may delete the object; after it only the local
    // result is used.
    if (message == WM_NCDESTROY) {
        wnd->UnsubclassWindow();
        wnd->PostNcDestroy();
    }
    return result;
}
