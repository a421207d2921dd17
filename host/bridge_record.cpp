// What both ends of the bridge know alike: a record's fields as the tool
// sees them, and where the ring keeps each plane of audio.
#include "ostrel/host/bridge.h"

namespace ostrel {

namespace {

// Stand-ins for entries the record has, so that the host's manners can
// read a record rebuilt from what the bridge said.
std::intptr_t AEFFECT_CALL someDispatcher(AEffect*, std::int32_t, std::int32_t, std::intptr_t,
                                          void*, float) {
    return 0;
}
void AEFFECT_CALL someProcess(AEffect*, float**, float**, std::int32_t) {}
void AEFFECT_CALL someSetParameter(AEffect*, std::int32_t, float) {}
float AEFFECT_CALL someGetParameter(AEffect*, std::int32_t) { return 0.0f; }

std::size_t planeFrames(int frames) { return (static_cast<std::size_t>(frames) + 15) / 16 * 16; }

}  // namespace

RecordInfo RecordInfo::of(const AEffect& r, std::intptr_t revision) {
    return {r.numPrograms,
            r.numParams,
            r.numInputs,
            r.numOutputs,
            r.flags,
            r.uniqueID,
            r.version,
            r.process != nullptr,
            r.processReplacing != nullptr,
            r.setParameter != nullptr,
            r.getParameter != nullptr,
            revision};
}

AEffect RecordInfo::asRecord() const {
    AEffect r{};
    r.magic = kEffectMagic;
    r.dispatcher = someDispatcher;
    r.process = hasProcess ? someProcess : nullptr;
    r.processReplacing = hasProcessReplacing ? someProcess : nullptr;
    r.setParameter = hasSetParameter ? someSetParameter : nullptr;
    r.getParameter = hasGetParameter ? someGetParameter : nullptr;
    r.numPrograms = numPrograms;
    r.numParams = numParams;
    r.numInputs = numInputs;
    r.numOutputs = numOutputs;
    r.flags = flags;
    r.uniqueID = uniqueID;
    r.version = version;
    r.ioRatio = 1.0f;
    return r;
}

std::size_t StreamLayout::bytes() const {
    return static_cast<std::size_t>(slots) * static_cast<std::size_t>(inPlanes + outPlanes) *
           planeFrames(slotFrames) * sizeof(float);
}

float* StreamLayout::inputPlane(void* ring, int slot, int plane) const {
    const auto index =
        static_cast<std::size_t>(slot) * static_cast<std::size_t>(inPlanes + outPlanes) +
        static_cast<std::size_t>(plane);
    return static_cast<float*>(ring) + index * planeFrames(slotFrames);
}

float* StreamLayout::outputPlane(void* ring, int slot, int plane) const {
    return inputPlane(ring, slot, inPlanes + plane);
}

}  // namespace ostrel
