#pragma once
// GUIArea: a panel of described values (preferences, phase parameters) shown
// as rows of controls that write every change straight into a Scene store,
// one undo step per change named after the entry's label. The entries'
// controls are children of the panel's parent dialog with ids base id +
// entry index; the parent creates them, routes their notifications here and
// hears the panel's own (messages 2034 to 2037). Address components below -1
// name slots of the extra map, so that one static table serves many records.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/window_types.h"
#include "engine/ui/gui_description.h"

class Scene;

// Panel notifications to the parent (wParam as listed, lParam the panel).
constexpr UINT kGUIAreaChanged = 2034;  // 0 accepted, 1 spinner dragging, 2 model chooser
constexpr UINT kGUIAreaTickle = 2035;   // entry index
constexpr UINT kGUIAreaAction = 2036;   // command code, notification code other than 1
constexpr UINT kGUIAreaAction1 = 2037;  // command code, notification code 1

// Spinner event bits above the control id in a spinner notification's wParam.
constexpr uint32_t kGUISpinBegin = 0x10000, kGUISpinChange = 0x20000, kGUISpinEnd = 0x40000,
                   kGUISpinAbandon = 0x80000, kGUISpinDeleteKeys = 0x100000;

// What XtraMap answers for a slot the owner never set: no store address.
constexpr int kGUINoSlot = INT32_MIN;

LRESULT GUIAreaWindowProc(HWND hwnd, UINT message, WPARAM p1, LPARAM p2);

class GUIArea {
public:
    explicit GUIArea(HWND panel);
    ~GUIArea();
    GUIArea(const GUIArea&) = delete;
    GUIArea& operator=(const GUIArea&) = delete;

    LRESULT Proc(HWND hwnd, UINT message, WPARAM p1, LPARAM p2);
    void Paint();
    void Redraw();

    // Entries.
    void AddParam(GUITxSpec* table, int count);
    int NParam() const { return entries.Count(); }
    // Deletes the entries and the windows of those not marked to keep them.
    void ClearParam();
    // Destroys the windows (the auxiliary one too); the entries stay.
    void Flush();
    // Deletes the entries without touching windows, and the extra map.
    void Clear();
    void SetExtra(const int* values, int count);
    int NExtra() const { return nExtra; }
    // v below -1 becomes extra slot -v - 2 (kGUINoSlot when unset).
    int XtraMap(int v) const;

    void SetBaseIdval(int id) { baseId = id; }
    void SetTarget(Scene* s) { target = s; }
    Scene* Target() const { return target; }
    long UserValue() const { return static_cast<long>(userValue); }
    void SetUserValue(long v) { userValue = v; }
    long UserID() const { return static_cast<long>(userId); }
    void SetUserID(long v) { userId = v; }
    int GetScroll() const { return scroll; }
    static void BuildTTips() {}

    // Filling controls.
    void LoadCombo(int i);
    void LoadObjects(int i);
    void LoadNeural(int i);
    // Shows the stored value of entry i (every entry for i < 0).
    void Reload(int i);
    void SetEnable(int enable);

    // Values at the entry's address; keyed channels at the current frame.
    double GetDblValue(int i);
    void SetDblValue(int i, double v);
    int IsAnimated(int i);
    int IsKeyed(int i);
    void DeleteKeys(int i, int flags);

    void MayBegin();
    void MayCancel();
    void DoAccept(int i);
    void Tickle(int i);

    // Notifications routed by the owner; 0 for ids that are not entries.
    int Command(WPARAM p1, LPARAM p2);
    int SpinnerChanged(WPARAM p1, LPARAM p2);
    int REditChange(WPARAM p1, LPARAM p2);

    // Groups and search.
    void GetGroupName(int i, RString& out) const;
    int FindByGroupName(const RString& name) const;
    int FindNextGroup(int i) const;
    int FindByGroupIndex(int g) const;
    int FindGroupIndex(int i) const;
    int SearchFor(const char* text, int from, int direction) const;
    void RadioRange(int i, int& first, int& last) const;

    // Rows of 17 dialog units that fit in the panel window (1001 when 1000 do).
    int NumPerPage() const;

    HWND panelWindow;
    HWND parentWindow;
    HWND auxWindow = nullptr;
    Scene* target = nullptr;
    int32_t baseId = 10000;
    Tab<GUISpec*> entries;
    int32_t scroll = 0;
    int* extra = nullptr;
    int32_t nExtra = 0;
    int64_t userValue = 0;
    int64_t userId = 0;

private:
    GUISpec* Entry(int i) const { return i >= 0 && i < entries.Count() ? entries[i] : nullptr; }
    // The entry's mapped address; false when a component names an unset slot.
    bool Address(int i, int out[4]) const;
    int EntryOfId(int id) const;
    int Frame() const;
    int StoredInt(int i) const;
    void StoredString(int i, RString& out) const;
};

// The panel attached to hwnd (id 0 or less) or to its dialog item id.
GUIArea* GetGUIArea(HWND hwnd, int id);
