// Every field of a record as one comparable value, for tests that say a
// record did not change, or changed only where it should: the bytes of two
// records are no measure, since the padding between fields is no one's.
#pragma once

#include <string>
#include <tuple>

#include "ostrel/framework/aeffect.h"

namespace ostrel::test {

inline auto recordFields(const AEffect& r) {
    return std::make_tuple(r.magic, r.dispatcher, r.process, r.setParameter, r.getParameter,
                           r.numPrograms, r.numParams, r.numInputs, r.numOutputs, r.flags, r.resvd1,
                           r.resvd2, r.initialDelay, r.realQualities, r.offQualities, r.ioRatio,
                           r.object, r.user, r.uniqueID, r.version, r.processReplacing,
                           std::string(r.future, sizeof r.future));
}

}  // namespace ostrel::test
