/// @file
/// AudioEffect, the base class of every effect instance.
///
/// It embeds the host-visible record, bridges the record's entries to
/// virtual operations, dispatches numbered host requests, and gives effect
/// classes neutral defaults, record setters and wrappers for questions to
/// the host. An effect class derives from it, supplies `process`, and
/// overrides what it needs.
///
/// Threads: a host calls the requests (`dispatcher` and the operations it
/// reaches) from its own thread, usually the one of its user interface, and
/// the processing entries from its audio thread; `setParameter` and
/// `getParameter` may come from either, while processing runs. Ordering
/// the calls on one instance is the host's business: the base class takes
/// no locks and starts no threads. The close request (effClose) is always
/// the last call on a record.
///
/// Text buffers belong to the host. Parameter names, labels and value texts
/// hold 8 characters and a NUL (kParameterTextSize); program names 23 and a
/// NUL (kProgramNameSize). Keeping within them is the effect's own duty:
/// ostrel/framework/text_copy.h has helpers that cut texts to those sizes.
#pragma once

#include <cstdint>

#include "ostrel/framework/aeffect.h"

class AEffEditor;

/// The identifier of an effect that sets none.
constexpr std::int32_t kDefaultUniqueID = fourCharCode("NoEf");
/// The identifier a project new from the starter carries until its developer
/// chooses one. Hosts tell plug-ins apart by the identifier, so every such
/// project would collide: ostrel-check notes both this and the default.
constexpr std::int32_t kPlaceholderUniqueID = fourCharCode("ToDo");

/// The base class of an effect instance; see the file's description.
class AudioEffect {
public:
    /// Fills the record: magic "VstP", the five entries, the counts given,
    /// 1 input and 2 outputs, no flags, identifier "NoEf", version 1. It
    /// validates nothing, calls no virtual operation and makes no host call;
    /// a null host callback is accepted (every question to the host then
    /// takes its fixed answer). An effect's constructor then sets its own
    /// channel counts, flags and identifier with the setters below: an
    /// effect that leaves 1 input, 2 outputs and "NoEf" gets a NOTE from
    /// ostrel-check.
    AudioEffect(audioMasterCallback audioMaster, std::int32_t numPrograms, std::int32_t numParams);
    /// Destroys an attached editor. The close request deletes the instance
    /// through this virtual destructor, so the effect's own runs first.
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    /// The record whose address the host keeps; the library's entry
    /// answers it.
    AEffect* getAeffect() { return &cEffect; }

    /// The record's setParameter entry: parameter `index` to `value`
    /// (normally 0 to 1). Any thread, also while processing. Default: does
    /// nothing.
    virtual void setParameter(std::int32_t index, float value);
    /// The record's getParameter entry: the value of parameter `index`. Any
    /// thread. Default: 0.
    virtual float getParameter(std::int32_t index);
    /// For the effect's own use (an editor's knob): sets the parameter
    /// through the effect's `setParameter`, then tells the host of the
    /// change (audioMasterAutomate), so that it can record it.
    virtual void setParameterAutomated(std::int32_t index, float value);

    /// The record's process entry, on the audio thread: `sampleFrames`
    /// frames from `inputs` to `outputs` (arrays of one pointer per
    /// channel, as many as the record declares, each channel a run of
    /// `sampleFrames` floats), adding to what the outputs hold. The frames
    /// are never more than the block size last announced. No default: every
    /// effect supplies it. No allocation, lock or system call belongs here.
    virtual void process(float** inputs, float** outputs, std::int32_t sampleFrames) = 0;
    /// The record's processReplacing entry: as `process`, but writing over
    /// the outputs. Hosts call it instead of `process` when the effect sets
    /// canProcessReplacing. Default: leaves the outputs untouched.
    virtual void processReplacing(float** inputs, float** outputs, std::int32_t sampleFrames);

    /// The record's dispatcher entry: maps request numbers 0 to 22 onto the
    /// operations below (effOpen to `open`, effGetParamDisplay to
    /// `getParameterDisplay`, ...); any other number answers 0 and calls
    /// nothing. An effect class rarely overrides it.
    virtual std::intptr_t dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                     void* ptr, float opt);

    /// effOpen (0): sent once, after the entry made the instance and before
    /// anything else is asked of it. Default: does nothing.
    virtual void open();
    /// effClose (1): the last request; the instance is deleted right after
    /// it. Default: does nothing.
    virtual void close();
    /// effGetProgram (3): the current program. Default: `curProgram`.
    virtual std::int32_t getProgram();
    /// effSetProgram (2): selects `program`, from 0 to numPrograms - 1
    /// (the dispatcher ignores a number beyond). Default: stores it in
    /// `curProgram`, and nothing else.
    virtual void setProgram(std::int32_t program);
    /// effSetProgramName (4): renames the current program; `name` is the
    /// host's NUL-terminated text, which may be longer than the 23
    /// characters a name holds. Default: empties `name`, keeps nothing.
    virtual void setProgramName(char* name);
    /// effGetProgramName (5): the current program's name into the host's
    /// `name` (24 bytes with the NUL). Default: an empty text.
    virtual void getProgramName(char* name);
    /// effGetParamLabel (6): parameter `index`'s unit ("dB", "Hz") into the
    /// host's `label` (9 bytes with the NUL). Default: an empty text.
    virtual void getParameterLabel(std::int32_t index, char* label);
    /// effGetParamDisplay (7): parameter `index`'s value as the user reads
    /// it ("-6.00000") into the host's `text` (9 bytes with the NUL); the
    /// value-to-text helpers below write exactly that. Default: an empty
    /// text.
    virtual void getParameterDisplay(std::int32_t index, char* text);
    /// effGetParamName (8): parameter `index`'s name into the host's `text`
    /// (9 bytes with the NUL). Default: an empty text.
    virtual void getParameterName(std::int32_t index, char* text);
    /// effGetVu (9): a level meter's value, 0 to 1 and beyond (the request
    /// answers it times 32767). Default: 0.
    virtual float getVu();
    /// effSetSampleRate (10): the sample rate processing will run at, sent
    /// while the effect is suspended. Default: stores it in `sampleRate`.
    virtual void setSampleRate(float sampleRate);
    /// effSetBlockSize (11): the most frames a processing call will bring,
    /// sent while the effect is suspended. Default: stores it in `blockSize`.
    virtual void setBlockSize(std::int32_t blockSize);
    /// effMainsChanged (12) with 0: processing stops until the next
    /// `resume`. Default: does nothing.
    virtual void suspend();
    /// effMainsChanged (12) with any other value: processing is about to
    /// start (clear delay lines and the like here, not in `process`).
    /// Default: does nothing.
    virtual void resume();

    /// @name The record's setters
    /// For the effect's constructor: what the record tells the host. Truth
    /// values: 0 is false, anything else true.
    /// @{
    virtual void setUniqueID(std::int32_t id);       ///< The identifier (a four-character code).
    virtual void setNumInputs(std::int32_t count);   ///< Input channels (default 1).
    virtual void setNumOutputs(std::int32_t count);  ///< Output channels (default 2).
    virtual void hasVu(std::int32_t state);          ///< effFlagsHasVu: it answers effGetVu.
    virtual void hasClip(std::int32_t state);        ///< effFlagsHasClip.
    virtual void canMono(std::int32_t state);        ///< effFlagsCanMono.
    /// effFlagsCanReplacing: hosts may call `processReplacing`.
    virtual void canProcessReplacing(std::int32_t state);
    virtual void setRealtimeQualities(std::int32_t qualities);  ///< The record's realQualities.
    virtual void setOfflineQualities(std::int32_t qualities);   ///< The record's offQualities.
    /// The frames the output lags behind the input, for the host to make up.
    virtual void setInitialDelay(std::int32_t delay);
    /// @}

    /// The sample rate last announced (44100 until then).
    virtual float getSampleRate();
    /// The block size last announced (1024 until then).
    virtual std::int32_t getBlockSize();

    /// @name Questions to the host
    /// Each goes through the host callback with this instance's record, and
    /// falls back to a fixed answer when there is no callback.
    /// @{
    /// The host's interface version (audioMasterVersion); 1 when it answers
    /// 0 or there is no host.
    virtual std::int32_t getMasterVersion();
    /// The identifier the host is loading (audioMasterCurrentId); 0 without
    /// a host.
    virtual std::int32_t getCurrentUniqueId();
    /// Gives the host an idle call (audioMasterIdle).
    virtual void masterIdle();
    /// Whether input `input` is connected (audioMasterPinConnected); 1
    /// without a host.
    virtual std::int32_t isInputConnected(std::int32_t input);
    /// Whether output `output` is connected (audioMasterPinConnected); 1
    /// without a host.
    virtual std::int32_t isOutputConnected(std::int32_t output);
    /// @}

    /// @name Value-to-text
    /// Each writes an 8-character text and a NUL (long2string 7 or 8
    /// characters) into `text`, which must hold at least 9 bytes: the size
    /// of a host's buffer for a value text. Numbers are truncated toward
    /// zero, never rounded; a value that does not fit is " Huge!  ". The
    /// three unit conversions go through `float2string` and `getSampleRate`
    /// virtually.
    /// @{
    virtual void dB2string(float value, char* text);           ///< A linear gain, in decibels.
    virtual void Hz2string(float samples, char* text);         ///< A period in samples, in hertz.
    virtual void ms2string(float samples, char* text);         ///< Samples, in milliseconds.
    virtual void float2string(float value, char* text);        ///< A number.
    virtual void long2string(std::int32_t value, char* text);  ///< An integer.
    /// @}

protected:
    float sampleRate;                 ///< Last announced by effSetSampleRate.
    AEffEditor* editor;               ///< Owned; attached by an effect class that brings a window.
    audioMasterCallback audioMaster;  ///< The host's callback; may be null.
    std::int32_t numPrograms;         ///< As given to the constructor.
    std::int32_t numParams;           ///< As given to the constructor.
    std::int32_t curProgram;          ///< The current program (0 at the start).
    std::int32_t blockSize;           ///< Last announced by effSetBlockSize.
    AEffect cEffect;                  ///< The record the host keeps.

private:
    void setFlag(std::int32_t bit, std::int32_t state);
    std::intptr_t callHost(std::int32_t opcode, std::int32_t index, std::intptr_t value, float opt);

    struct Requests;  // the dispatcher's table of request handlers
};

/// @name The record's five entries
/// Each finds the instance through the record's `object` field and calls
/// one of its virtual operations; the dispatcher's entry also deletes the
/// instance after effClose.
/// @{
std::intptr_t AEFFECT_CALL dispatchEffectClass(AEffect* e, std::int32_t opcode, std::int32_t index,
                                               std::intptr_t value, void* ptr, float opt) noexcept;
void AEFFECT_CALL processClass(AEffect* e, float** inputs, float** outputs,
                               std::int32_t sampleFrames) noexcept;
void AEFFECT_CALL setParameterClass(AEffect* e, std::int32_t index, float value) noexcept;
float AEFFECT_CALL getParameterClass(AEffect* e, std::int32_t index) noexcept;
void AEFFECT_CALL processClassReplacing(AEffect* e, float** inputs, float** outputs,
                                        std::int32_t sampleFrames) noexcept;
/// @}
