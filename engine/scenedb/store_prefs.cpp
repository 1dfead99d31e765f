/*
 * Passes single integers to and from the global preference store; without that store, reads return
 * the caller's fallback and writes do nothing.
 */
#include "engine/scenedb/store_prefs.h"

#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/scene.h"

namespace {
constexpr UINT kYesNoQuestion = 0x0004 | 0x0020;  // Yes and No buttons, question icon
constexpr int kAnswerYes = 6;
}  // namespace

int StorePrefI(int id, int factory) {
    // A value stored as another type, such as a double, also yields factory.
    if (!prefs || prefs->GetType(id) != kTypeInt) return factory;
    return prefs->GetI(id);
}

void StorePrefSetI(int id, int value) {
    if (!prefs) return;
    UndoSuspender quiet(prefs);
    prefs->SetI(value, id);
}

int StoreAskYesNo(const char* text) {
    return MessageBox(nullptr, text, "Corvex", kYesNoQuestion) == kAnswerYes;
}
