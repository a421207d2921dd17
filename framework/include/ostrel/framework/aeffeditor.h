/// @file
/// AEffEditor, the base class of an effect's own editor window.
///
/// It does no window work: it keeps the parent window it is given, reports
/// no size, and folds any number of update notices into one deferred
/// `update` at the next idle request. An effect that brings a window
/// derives from it, sets effFlagsHasEditor in its record, and attaches an
/// instance to its `editor` field; AudioEffect destroys it. The editor
/// requests (effEditGetRect, effEditOpen, effEditClose, effEditIdle) come
/// from the host's user-interface thread.
#pragma once

#include <cstdint>

#include "ostrel/framework/aeffect.h"

/// The base class of an editor window; see the file's description.
class AEffEditor {
public:
    AEffEditor() = default;
    virtual ~AEffEditor() = default;

    AEffEditor(const AEffEditor&) = delete;
    AEffEditor& operator=(const AEffEditor&) = delete;

    /// effEditGetRect (13): the window's size, through `rect`. Default:
    /// stores a null rectangle (no size) and answers 0.
    virtual std::int32_t getRect(ERect** rect);
    /// effEditOpen (14): opens the window inside the host's parent window
    /// `ptr` (a platform window handle). Default: keeps the handle and
    /// answers 0.
    virtual std::int32_t open(void* ptr);
    /// effEditClose (15): closes the window. Default: does nothing.
    virtual void close() {}
    /// effEditIdle (19): the host's regular idle call. Default: runs one
    /// pending `update`, if any was asked for.
    virtual void idle();
    /// Redraws what changed; called from `idle`. Default: does nothing.
    virtual void update() {}
    /// Asks for an `update` at the next idle request; AudioEffect's
    /// effects call it when a parameter changes. Any thread.
    virtual void postUpdate() { updateFlag = 1; }

protected:
    void* systemWindow = nullptr;  ///< The host's parent window, once open.
    std::int32_t updateFlag = 0;   ///< An update is pending.
};
