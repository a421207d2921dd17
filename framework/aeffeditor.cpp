#include "ostrel/framework/aeffeditor.h"

std::int32_t AEffEditor::getRect(ERect** rect) {
    if (rect != nullptr) {
        *rect = nullptr;
    }
    return 0;
}

std::int32_t AEffEditor::open(void* ptr) {
    systemWindow = ptr;
    return 0;
}

void AEffEditor::idle() {
    if (updateFlag == 0) {
        return;
    }
    // Cleared before `update` runs, so a notice posted from inside `update`
    // is served at the next idle request rather than lost.
    updateFlag = 0;
    update();
}
