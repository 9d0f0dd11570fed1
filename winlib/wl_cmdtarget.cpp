/*
 * Finds message handlers and class ancestry by walking static tables linked from derived class to
 * base. OnCmdMsg looks up a WM_COMMAND entry through FindMessageEntry and answers what its handler
 * answers. GetMessageMap is virtual, so the search starts at the object's most derived map.
 */
#include "wl_cmdtarget.h"

const CRuntimeClass CObject::classCObject = { "CObject", nullptr };

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* other) const
{
    for (const CRuntimeClass* cls = this; cls; cls = cls->baseClass) {
        if (cls == other)
            return true;
    }
    return false;
}

const MsgMap* CCmdTarget::GetThisMessageMap()
{
    static const MsgMapEntry entries[] = { { 0, 0, 0, 0, nullptr } };
    static const MsgMap map = { nullptr, entries };
    return &map;
}

const MsgMap* CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

const MsgMapEntry* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const
{
    // The first match wins, so a derived class's entry hides a base entry for the same message;
    // the root map's null base ends the walk.
    for (const MsgMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MsgMapEntry* entry = map->entries; entry->message != 0; ++entry) {
            if (entry->message != message)
                continue;
            if (message == WM_COMMAND
                && (entry->code != code || id < entry->idFirst || id > entry->idLast))
                continue;
            return entry;
        }
    }
    return nullptr;
}

bool CCmdTarget::OnCmdMsg(UINT id, UINT code)
{
    const MsgMapEntry* entry = FindMessageEntry(WM_COMMAND, code, id);
    if (!entry)
        return false;
    LRESULT result = 0;
    return entry->handler(this, MAKEWPARAM(id, code), 0, &result);
}
