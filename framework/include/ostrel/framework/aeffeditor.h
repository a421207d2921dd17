// Base class of an effect's own editor window. It does no window work: it
// keeps the parent window it is given, reports no size, and folds any number
// of update notices into one deferred `update` at the next idle request.
#pragma once

#include <cstdint>

#include "ostrel/framework/aeffect.h"

class AEffEditor {
public:
    AEffEditor() = default;
    virtual ~AEffEditor() = default;

    AEffEditor(const AEffEditor&) = delete;
    AEffEditor& operator=(const AEffEditor&) = delete;

    // Stores a null rectangle through `rect` (no size) and answers 0.
    virtual std::int32_t getRect(ERect** rect);
    // Keeps the host's parent window handle and answers 0.
    virtual std::int32_t open(void* ptr);
    virtual void close() {}
    // Runs one pending update, if any.
    virtual void idle();
    virtual void update() {}
    // Asks for an `update` at the next idle request.
    virtual void postUpdate() { updateFlag = 1; }

protected:
    void* systemWindow = nullptr;
    std::int32_t updateFlag = 0;
};
