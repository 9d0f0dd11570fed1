/*
 * Ties device contexts and bitmaps to object lifetime: each destructor gives its handle back by
 * the call that matches how it was obtained. A CDC deletes its handle only when CreateCompatibleDC
 * made it.
 */
#include "wl_gdi.h"

CDC::~CDC()
{
    if (ownsMemoryDC && m_hDC)
        ::DeleteDC(m_hDC);
}

BOOL CDC::CreateCompatibleDC(CDC* other)
{
    if (ownsMemoryDC && m_hDC)
        ::DeleteDC(m_hDC);
    m_hDC = ::CreateCompatibleDC(other ? other->m_hDC : nullptr);
    ownsMemoryDC = m_hDC != nullptr;
    return ownsMemoryDC;
}

CPaintDC::CPaintDC(HWND hwnd) : m_hWnd(hwnd)
{
    m_hDC = ::BeginPaint(hwnd, &m_ps);
}

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
    m_hDC = nullptr;
}

CClientDC::CClientDC(HWND hwnd) : m_hWnd(hwnd)
{
    m_hDC = ::GetDC(hwnd);
}

CClientDC::~CClientDC()
{
    if (m_hDC)
        ::ReleaseDC(m_hWnd, m_hDC);
    m_hDC = nullptr;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height)
{
    // The old bitmap goes first, so after a failed creation the object is empty.
    DeleteObject();
    m_hBitmap = ::CreateCompatibleBitmap(dc->m_hDC, width, height);
    return m_hBitmap != nullptr;
}

void CBitmap::DeleteObject()
{
    if (m_hBitmap)
        ::DeleteObject(m_hBitmap);
    m_hBitmap = nullptr;
}
