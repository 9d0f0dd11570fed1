// The installer dialog's face, layout and buttons. The step workers are in
// setup_dlg_steps.cpp.
#include "setup_dlg.h"

#include <gdiplus.h>

#include <initializer_list>

#include "png_image.h"
#include "system_checks.h"

namespace {

// Face layout in client pixels, for the 800x560 background.
const int kStatusLeft = 433, kStatusTop = 207, kStatusWidth = 270, kStatusHeight = 90;
const int kRowLeft = 433, kRowWidth = 270, kRowHeight = 32;
const int kRowTops[3] = { 337, 381, 425 };     // 12 pixels apart, the first 40 below the status
const int kInstallGapLeft = 433, kInstallGapRight = 43, kInstallTop = 457;
const int kRowTextIndent = 32;                  // room for a row's icon, with or without one
const int kShowOffsetX = 220, kShowOffsetY = -50;  // from the centred position

// Colours of the texts (ARGB).
const Gdiplus::ARGB kGrey = 0xFF717171;
const Gdiplus::ARGB kBlue = 0xFF0050A4;

const wchar_t kFaceFont[] = L"MS Shell Dlg";
const Gdiplus::REAL kFaceFontSize = 16;

} // namespace

BEGIN_MESSAGE_MAP(CSetupDlg, CDialogEx)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_CTLCOLOR()
    ON_WM_LBUTTONDOWN()
    ON_WM_SHOWWINDOW()
    ON_WM_TIMER()
    ON_WM_DESTROY()
    ON_BN_CLICKED(IDC_INSTALL, OnBnClickedInstall)
    ON_BN_CLICKED(IDC_CLOSE, OnBnClickedClose)
    ON_BN_CLICKED(IDC_COMPLETE, OnBnClickedClose)
    ON_MESSAGE(WM_STEP_FINISHED, OnStepFinished)
    ON_MESSAGE(WM_STEP_FAILED, OnStepFailed)
    ON_MESSAGE(WM_PRINTCLIENT, OnPrintClient)
END_MESSAGE_MAP()

CSetupDlg::CSetupDlg(CWnd* parent)
    : CDialogEx(IDD_SETUP_DIALOG, parent)
{
    appIcon = ::LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CSetupDlg::~CSetupDlg()
{
    StopWorkers();
    for (PngImage* holder : { &background, &iconDone, &iconRunning, &iconStatus }) {
        delete holder->image;
        holder->image = nullptr;
    }
    if (stopEvent)
        ::CloseHandle(stopEvent);
}

void CSetupDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_INSTALL, btnInstall);
    DDX_Control(pDX, IDC_CLOSE, btnClose);
    DDX_Control(pDX, IDC_COMPLETE, btnComplete);
    DDX_Control(pDX, IDC_ROW_DRIVER, rowAnchor1);
    DDX_Control(pDX, IDC_ROW_APPLICATION, rowAnchor2);
    DDX_Control(pDX, IDC_ROW_HOTFIX, rowAnchor3);
    DDX_Control(pDX, IDC_STATUS_FRAME, statusFrame);
}

BOOL CSetupDlg::OnInitDialog()
{
    CDialogEx::OnInitDialog();

    CString aboutItem;
    aboutItem.LoadString(IDS_ABOUTBOX);
    if (!aboutItem.IsEmpty()) {
        CMenu systemMenu = GetSystemMenu(FALSE);
        if (systemMenu.m_hMenu) {
            systemMenu.AppendMenu(MF_SEPARATOR);
            systemMenu.AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutItem);
        }
    }
    SetIcon(appIcon, TRUE);
    SetIcon(appIcon, FALSE);

    LoadPngResource(background, IDB_PNG_BACKGROUND);
    LoadPngResource(iconDone, IDB_PNG_DONE);
    LoadPngResource(iconRunning, IDB_PNG_RUNNING);
    LoadPngResource(iconStatus, IDB_PNG_STATUS);

    // The template's widths of Install and Close in pixels, before their
    // pictures give them the size of a frame.
    CRect templateRect;
    btnInstall.GetWindowRect(&templateRect);
    const int installTemplateWidth = templateRect.Width();
    btnClose.GetWindowRect(&templateRect);
    const int closeTemplateWidth = templateRect.Width();
    const int closeTemplateHeight = templateRect.Height();

    if (background.image && background.width > 0 && background.height > 0)
        MoveWindow(0, 0, static_cast<int>(background.width), static_cast<int>(background.height));
    // Buttons are children: they are placed in client coordinates.
    CRect client;
    GetClientRect(&client);

    btnClose.loadFromResource(IDB_PNG_CLOSE, TRUE);
    btnClose.MoveWindow(client.right - closeTemplateWidth, client.top, closeTemplateWidth, closeTemplateHeight);
    btnClose.sizeToFrame();

    btnInstall.loadFromResource(IDB_PNG_INSTALL, TRUE);
    btnComplete.loadFromResource(IDB_PNG_COMPLETE, TRUE);
    const int buttonX = client.left + kInstallGapLeft + installTemplateWidth + kInstallGapRight;
    const int buttonY = client.top + kInstallTop;
    for (CBitmapButtonEx* button : { &btnInstall, &btnComplete }) {
        CRect rect;
        button->GetWindowRect(&rect);
        button->MoveWindow(buttonX, buttonY, rect.Width(), rect.Height());
        button->sizeToFrame();
    }
    btnComplete.ShowWindow(SW_HIDE);

    statusFrame.MoveWindow(kStatusLeft, kStatusTop, kStatusWidth, kStatusHeight);
    CButton* anchors[3] = { &rowAnchor1, &rowAnchor2, &rowAnchor3 };
    for (int row = 0; row < 3; ++row)
        anchors[row]->MoveWindow(kRowLeft, kRowTops[row], kRowWidth, kRowHeight);

    stepState = kStateWaiting;
    stopWorkers = FALSE;

    promptBeforeInstall = L"Please click [Install], complete the installation of all components "
                          L"according to the software installation wizard.";
    promptDriver = L"Installing the Tavrel driver, please click [OK], make the default "
                   L"installation according to the software installation wizard.";
    promptApplication = L"Installing the Tavrel-Tool application, please click [Next], make the "
                        L"default installation according to the software installation wizard.";
    promptHotfix = L"Installing the operating system patch, please click [Next], make the "
                   L"default installation according to the software installation wizard.";
    promptComplete = L"Installation is complete";
    promptFolderTooLong = L"The path of Setup's folder is too long. Please move the folder to a "
                          L"shorter path and run Setup again.";
    rowWaiting[0] = L"Device driver is waiting for installation";
    rowWaiting[1] = L"Application is waiting for installation";
    rowWaiting[2] = L"Hotfix patch is waiting for installation";
    rowInstalling[0] = L"Device driver is installing\u2026";
    rowInstalling[1] = L"Application is installing\u2026";
    rowInstalling[2] = L"Hotfix patch is installing\u2026";
    rowInstalled[0] = L"Device driver has been installed";
    rowInstalled[1] = L"Application has been installed";
    rowInstalled[2] = L"Hotfix patch has been installed";
    rowFailed[0] = L"Device driver cannot be installed";
    rowFailed[1] = L"Application cannot be installed";
    rowFailed[2] = L"Hotfix patch cannot be installed";
    SetStatusText(promptBeforeInstall);

    hotfixNeeded = IsHotfixNeeded();
    return TRUE;
}

BOOL CSetupDlg::LoadPngResource(PngImage& holder, UINT id)
{
    delete holder.image;
    holder.image = nullptr;
    holder.width = holder.height = 0;
    IStream* stream = CreateResourceStream(id, L"PNG");
    if (!stream)
        return FALSE;
    Gdiplus::Image* image = DecodeImage(stream);
    stream->Release();  // the picture keeps its own reference while it needs one
    if (!image)
        return TRUE;  // present but undecodable (or no memory): nothing is drawn from it
    holder.image = image;
    holder.width = image->GetWidth();
    holder.height = image->GetHeight();
    return TRUE;
}

void CSetupDlg::DrawFace(HDC dc, int originX, int originY)
{
    CRect client;
    GetClientRect(&client);
    Gdiplus::Graphics graphics(dc);
    graphics.TranslateTransform(static_cast<Gdiplus::REAL>(originX), static_cast<Gdiplus::REAL>(originY));

    if (background.image) {
        graphics.DrawImage(background.image, Gdiplus::Rect(0, 0, client.Width(), client.Height()), 0, 0,
                           static_cast<INT>(background.width), static_cast<INT>(background.height),
                           Gdiplus::UnitPixel);
    }

    Gdiplus::FontFamily faceFamily(kFaceFont);
    const Gdiplus::FontFamily* family = &faceFamily;
    if (faceFamily.GetLastStatus() != Gdiplus::Ok)
        family = Gdiplus::FontFamily::GenericSansSerif();
    Gdiplus::Font font(family, kFaceFontSize, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    Gdiplus::StringFormat rowFormat;
    rowFormat.SetAlignment(Gdiplus::StringAlignmentNear);
    rowFormat.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    rowFormat.SetFormatFlags(Gdiplus::StringFormatFlagsNoClip);
    Gdiplus::StringFormat statusFormat;
    statusFormat.SetAlignment(Gdiplus::StringAlignmentNear);
    statusFormat.SetLineAlignment(Gdiplus::StringAlignmentNear);
    statusFormat.SetFormatFlags(Gdiplus::StringFormatFlagsNoClip);
    Gdiplus::SolidBrush grey{Gdiplus::Color(kGrey)};
    Gdiplus::SolidBrush blue{Gdiplus::Color(kBlue)};

    // Rows before the running step are installed, the running one shows the
    // arrow, later ones wait. Row 3 exists only with the hotfix step.
    CButton* anchors[3] = { &rowAnchor1, &rowAnchor2, &rowAnchor3 };
    const int rows = hotfixNeeded ? 3 : 2;
    for (int row = 0; row < rows; ++row) {
        const int step = row + 1;
        CRect rect;
        anchors[row]->GetWindowRect(&rect);
        ScreenToClient(&rect);
        const PngImage* icon = nullptr;
        const CString* text = &rowWaiting[row];
        Gdiplus::SolidBrush* brush = &grey;
        if (step < stepState || stepState == kStateComplete) {
            icon = &iconDone;
            text = &rowInstalled[row];
            brush = &blue;
        } else if (step == failedStep) {
            text = &rowFailed[row];
        } else if (step == stepState) {
            icon = &iconRunning;
            text = &rowInstalling[row];
        }
        if (icon && icon->image) {
            graphics.DrawImage(icon->image, rect.left, rect.top, static_cast<INT>(icon->width),
                               static_cast<INT>(icon->height));
        }
        const Gdiplus::RectF textRect(static_cast<Gdiplus::REAL>(rect.left + kRowTextIndent),
                                      static_cast<Gdiplus::REAL>(rect.top),
                                      static_cast<Gdiplus::REAL>(rect.Width() - kRowTextIndent),
                                      static_cast<Gdiplus::REAL>(rect.Height()));
        graphics.DrawString(*text, -1, &font, textRect, &rowFormat, brush);
    }

    CRect status;
    statusFrame.GetWindowRect(&status);
    ScreenToClient(&status);
    if ((!installStarted || failedStep) && iconStatus.image) {
        graphics.DrawImage(iconStatus.image, status.left - static_cast<INT>(iconStatus.width), status.top,
                           static_cast<INT>(iconStatus.width), static_cast<INT>(iconStatus.height));
    }
    const Gdiplus::RectF statusRect(static_cast<Gdiplus::REAL>(status.left), static_cast<Gdiplus::REAL>(status.top),
                                    static_cast<Gdiplus::REAL>(status.Width()),
                                    static_cast<Gdiplus::REAL>(status.Height()));
    graphics.DrawString(statusText, -1, &font, statusRect, &statusFormat, &blue);
}

void CSetupDlg::OnPaint()
{
    CPaintDC dc(m_hWnd);
    CRect client;
    GetClientRect(&client);
    // Composed off screen, copied in one piece.
    CDC memory;
    CBitmap bitmap;
    if (!memory.CreateCompatibleDC(&dc) || !bitmap.CreateCompatibleBitmap(&dc, client.Width(), client.Height()))
        return;
    HGDIOBJ oldBitmap = memory.SelectObject(bitmap);
    DrawFace(memory, 0, 0);
    dc.BitBlt(0, 0, client.Width(), client.Height(), &memory, 0, 0, SRCCOPY);
    memory.SelectObject(oldBitmap);
}

LRESULT CSetupDlg::OnPrintClient(WPARAM wParam, LPARAM)
{
    HDC dc = reinterpret_cast<HDC>(wParam);
    POINT origin = { 0, 0 };
    ::GetViewportOrgEx(dc, &origin);
    ::SetViewportOrgEx(dc, 0, 0, nullptr);
    DrawFace(dc, origin.x, origin.y);
    ::SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
    return 0;
}

void CSetupDlg::SetStatusText(const CString& text)
{
    statusText = text;
    CRect rect;
    statusFrame.GetWindowRect(&rect);
    ScreenToClient(&rect);
    rect.left -= static_cast<int>(iconStatus.width);
    // A long prompt runs on below the status area (it is drawn unclipped);
    // the repaint takes in the gap down to the first row, so no line of the
    // new prompt is cut off and none of the old one stays.
    CRect firstRow;
    rowAnchor1.GetWindowRect(&firstRow);
    ScreenToClient(&firstRow);
    if (firstRow.top > rect.bottom)
        rect.bottom = firstRow.top;
    InvalidateRect(&rect, TRUE);
}

void CSetupDlg::SetStepState(int state)
{
    stepState = state;
    CRect first, last;
    rowAnchor1.GetWindowRect(&first);
    rowAnchor3.GetWindowRect(&last);
    ScreenToClient(&first);
    ScreenToClient(&last);
    CRect rows(first.left, first.top, first.right, last.bottom);
    // A row's text is drawn unclipped and centred on its row: in a wide
    // dialog font (the CJK fonts of Chinese systems) it wraps to two lines
    // and runs a few pixels past its row, above the first row and below the
    // last, into the corners of Install and Complete. The repaint takes in
    // the gap above the first row and all below the last (those buttons
    // are repainted with it), so no line is cut off and none stays behind.
    CRect status;
    statusFrame.GetWindowRect(&status);
    ScreenToClient(&status);
    if (status.bottom < rows.top)
        rows.top = status.bottom;
    CRect client;
    GetClientRect(&client);
    if (client.bottom > rows.bottom)
        rows.bottom = client.bottom;
    InvalidateRect(&rows, TRUE);
}

void CSetupDlg::OnBnClickedInstall()
{
    installStarted = TRUE;
    SetTimer(kTimerDriver, kStepDelayMs);
    // A disabled window cannot keep the keyboard focus: without a focused
    // control the keys would reach the dialog as system keys, and Escape
    // (the dialog's Cancel) and Tab would do nothing from now on. Close
    // takes the focus first.
    btnClose.SetFocus();
    btnInstall.enable(FALSE);
    SetStatusText(promptDriver);
    SetStepState(kStateDriver);
}

void CSetupDlg::OnOK()
{
    // Enter never ends the installer: a stray Enter meant for an
    // installer's window must not stop the steps. Close, Complete, Escape
    // and Alt+F4 end it.
}

void CSetupDlg::OnBnClickedClose()
{
    // Ending the dialog stops the workers (OnDestroy).
    EndDialog(0);
}

void CSetupDlg::OnSysCommand(UINT id, LPARAM)
{
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        Default();
    }
}

HCURSOR CSetupDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(appIcon);
}

HBRUSH CSetupDlg::OnCtlColor(CDC* dc, CWnd*, UINT kind)
{
    if (kind == CTLCOLOR_STATIC) {
        dc->SetBkMode(TRANSPARENT);
        return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    }
    return reinterpret_cast<HBRUSH>(Default());
}

void CSetupDlg::OnLButtonDown(UINT, CPoint point)
{
    // A press anywhere on the face drags the window.
    if (!IsZoomed()) {
        POINT screen = point;
        ::ClientToScreen(m_hWnd, &screen);
        PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(screen.x, screen.y));
    }
    Default();
}

void CSetupDlg::OnShowWindow(BOOL, UINT)
{
    Default();
    CenterWindow();
    CRect rect;
    GetWindowRect(&rect);
    MoveWindow(rect.left + kShowOffsetX, rect.top + kShowOffsetY, rect.Width(), rect.Height());
}
