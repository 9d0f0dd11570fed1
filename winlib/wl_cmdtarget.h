// Message maps and run-time class information shared by windows and the
// application object.
#pragma once

#include <windows.h>

class CCmdTarget;

// A handler adapter: unpacks wParam and lParam for one member function,
// calls it and stores the message result. Answers true when it handled the
// message.
typedef bool (*MsgHandlerFn)(CCmdTarget* target, WPARAM wParam, LPARAM lParam,
                             LRESULT* result);

struct MsgMapEntry {
    UINT message;   // window message; 0 ends a map
    UINT code;      // WM_COMMAND: notification code
    UINT idFirst;   // WM_COMMAND: first control or command id
    UINT idLast;    // WM_COMMAND: last control or command id
    MsgHandlerFn handler;
};

struct MsgMap {
    const MsgMap* (*base)();     // the base class's map; null at the root
    const MsgMapEntry* entries;  // ends with an entry of message 0
};

// Run-time class information: the class name and the base class.
struct CRuntimeClass {
    const char* className;
    const CRuntimeClass* baseClass;
    bool IsDerivedFrom(const CRuntimeClass* other) const;
};

class CObject {
public:
    virtual ~CObject() = default;
    static const CRuntimeClass classCObject;
    virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
    bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }
};

#define RUNTIME_CLASS(theClass) (&theClass::class##theClass)

#define DECLARE_DYNAMIC(theClass)                                   \
public:                                                             \
    static const CRuntimeClass class##theClass;                     \
    const CRuntimeClass* GetRuntimeClass() const override { return &class##theClass; }

#define IMPLEMENT_DYNAMIC(theClass, baseClass) \
    const CRuntimeClass theClass::class##theClass = { #theClass, RUNTIME_CLASS(baseClass) };

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    // Finds the handler of a message along the class chain's maps. For
    // WM_COMMAND the notification code and the id must match the entry.
    const MsgMapEntry* FindMessageEntry(UINT message, UINT code, UINT id) const;

    // Routes a command (menu, accelerator or control notification) through
    // this object's map; true when a handler took it.
    virtual bool OnCmdMsg(UINT id, UINT code);

    static const MsgMap* GetThisMessageMap();
    virtual const MsgMap* GetMessageMap() const;
};

#define DECLARE_MESSAGE_MAP()                  \
public:                                        \
    static const MsgMap* GetThisMessageMap();  \
    const MsgMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                               \
    const MsgMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const MsgMap* theClass::GetThisMessageMap()                              \
    {                                                                        \
        typedef theClass ThisClass;                                          \
        typedef baseClass TheBaseClass;                                      \
        static_cast<void>(sizeof(ThisClass));                                \
        static const MsgMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                    \
            { 0, 0, 0, 0, nullptr } };                                       \
        static const MsgMap map = { &TheBaseClass::GetThisMessageMap, entries }; \
        return &map;                                                         \
    }

#define WL_HANDLER(body)                                                     \
    [](CCmdTarget* target, WPARAM wParam, LPARAM lParam, LRESULT* result) -> bool { \
        ThisClass* self = static_cast<ThisClass*>(target);                   \
        static_cast<void>(self); static_cast<void>(wParam);                  \
        static_cast<void>(lParam); static_cast<void>(result);                \
        body                                                                 \
        return true;                                                         \
    }

// Commands and control notifications.
#define ON_COMMAND(id, memberFn) \
    { WM_COMMAND, 0, (id), (id), WL_HANDLER(self->memberFn(); *result = 0;) },
#define ON_BN_CLICKED(id, memberFn) \
    { WM_COMMAND, BN_CLICKED, (id), (id), WL_HANDLER(self->memberFn(); *result = 0;) },

// Window messages, each calling the handler of the conventional name.
#define ON_MESSAGE(message, memberFn) \
    { (message), 0, 0, 0, WL_HANDLER(*result = self->memberFn(wParam, lParam);) },
#define ON_WM_PAINT() \
    { WM_PAINT, 0, 0, 0, WL_HANDLER(self->OnPaint(); *result = 0;) },
#define ON_WM_ERASEBKGND()                                                       \
    { WM_ERASEBKGND, 0, 0, 0, WL_HANDLER(CDC dc(reinterpret_cast<HDC>(wParam));  \
                                         *result = self->OnEraseBkgnd(&dc);) },
#define ON_WM_MOUSEMOVE()                                                        \
    { WM_MOUSEMOVE, 0, 0, 0, WL_HANDLER(self->OnMouseMove(                       \
        static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))); *result = 0;) },
#define ON_WM_MOUSELEAVE() \
    { WM_MOUSELEAVE, 0, 0, 0, WL_HANDLER(self->OnMouseLeave(); *result = 0;) },
#define ON_WM_LBUTTONDOWN()                                                      \
    { WM_LBUTTONDOWN, 0, 0, 0, WL_HANDLER(self->OnLButtonDown(                   \
        static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))); *result = 0;) },
#define ON_WM_LBUTTONUP()                                                        \
    { WM_LBUTTONUP, 0, 0, 0, WL_HANDLER(self->OnLButtonUp(                       \
        static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))); *result = 0;) },
#define ON_WM_ENABLE() \
    { WM_ENABLE, 0, 0, 0, WL_HANDLER(self->OnEnable(static_cast<BOOL>(wParam)); *result = 0;) },
#define ON_WM_NCPAINT() \
    { WM_NCPAINT, 0, 0, 0, WL_HANDLER(self->OnNcPaint(); *result = 0;) },
#define ON_WM_SYSCOMMAND() \
    { WM_SYSCOMMAND, 0, 0, 0, WL_HANDLER(self->OnSysCommand(static_cast<UINT>(wParam), lParam); *result = 0;) },
#define ON_WM_QUERYDRAGICON() \
    { WM_QUERYDRAGICON, 0, 0, 0, WL_HANDLER(*result = reinterpret_cast<LRESULT>(self->OnQueryDragIcon());) },
#define ON_WM_SHOWWINDOW()                                                       \
    { WM_SHOWWINDOW, 0, 0, 0, WL_HANDLER(self->OnShowWindow(                     \
        static_cast<BOOL>(wParam), static_cast<UINT>(lParam)); *result = 0;) },
#define ON_WM_TIMER() \
    { WM_TIMER, 0, 0, 0, WL_HANDLER(self->OnTimer(static_cast<UINT_PTR>(wParam)); *result = 0;) },
#define ON_WM_DESTROY() \
    { WM_DESTROY, 0, 0, 0, WL_HANDLER(self->OnDestroy(); *result = 0;) },

// The control-colour messages, one entry per control kind; the kind passed
// on is the CTLCOLOR_ value (the message's offset from WM_CTLCOLORMSGBOX).
#define WL_CTLCOLOR_ENTRY(message)                                               \
    { (message), 0, 0, 0, WL_HANDLER(                                            \
        CDC dc(reinterpret_cast<HDC>(wParam));                                   \
        CWnd control; control.m_hWnd = reinterpret_cast<HWND>(lParam);           \
        *result = reinterpret_cast<LRESULT>(self->OnCtlColor(&dc, &control,      \
            (message) - WM_CTLCOLORMSGBOX));                                     \
        control.m_hWnd = nullptr;) },
#define ON_WM_CTLCOLOR()                        \
    WL_CTLCOLOR_ENTRY(WM_CTLCOLORMSGBOX)        \
    WL_CTLCOLOR_ENTRY(WM_CTLCOLOREDIT)          \
    WL_CTLCOLOR_ENTRY(WM_CTLCOLORLISTBOX)       \
    WL_CTLCOLOR_ENTRY(WM_CTLCOLORBTN)           \
    WL_CTLCOLOR_ENTRY(WM_CTLCOLORDLG)           \
    WL_CTLCOLOR_ENTRY(WM_CTLCOLORSCROLLBAR)     \
    WL_CTLCOLOR_ENTRY(WM_CTLCOLORSTATIC)
