/*
 * Drives libFLAC's stream encoder so FLAC can be written to a descriptor that cannot seek. open()
 * configures and starts the encoder with a write callback into Sink, write() feeds interleaved
 * integer frames, and finish() flushes the rest. The callback records the errno of a failed write
 * in sink.error, which failed() turns into the message.
 */
#include "flac_stream.h"

#include <FLAC/stream_encoder.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ostrel/tool/stream_io.h"

namespace ostrel {

namespace {

// The encoder is held as void* so the header needs no libFLAC include; this casts it back.
FLAC__StreamEncoder* encoderOf(void* encoder) { return static_cast<FLAC__StreamEncoder*>(encoder); }

template <typename Sink>
FLAC__StreamEncoderWriteStatus writeBytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                          std::size_t bytes, std::uint32_t, std::uint32_t,
                                          void* client) {
    Sink& sink = *static_cast<Sink*>(client);
    // writeWhole's result is kept as an errno, 0 on success; a fatal status stops the encoder, and
    // failed() reports that errno.
    sink.error = writeWhole(sink.fd, buffer, bytes);
    return sink.error == 0 ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                           : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

}  // namespace

FlacStream::~FlacStream() {
    if (encoder != nullptr) {
        FLAC__stream_encoder_delete(encoderOf(encoder));
    }
}

bool FlacStream::open(int fd, const std::string& fileName, int rate, int channels, int bits,
                      sf_count_t frames, std::string& error) {
    name = fileName;
    sink.fd = fd;
    FLAC__StreamEncoder* flac = FLAC__stream_encoder_new();
    // Stored before the null check so the destructor frees it even when a later step fails.
    encoder = flac;
    if (flac == nullptr) {
        error = "cannot write " + name + ": out of memory";
        return false;
    }
    // These setters take effect only before init. libFLAC counts total samples per channel, so
    // frames is passed as is.
    FLAC__stream_encoder_set_channels(flac, static_cast<std::uint32_t>(channels));
    FLAC__stream_encoder_set_bits_per_sample(flac, static_cast<std::uint32_t>(bits));
    FLAC__stream_encoder_set_sample_rate(flac, static_cast<std::uint32_t>(rate));
    FLAC__stream_encoder_set_compression_level(flac, 5);
    if (frames != SF_COUNT_MAX) {
        FLAC__stream_encoder_set_total_samples_estimate(flac, static_cast<FLAC__uint64>(frames));
    }
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(flac, writeBytes<Sink>, nullptr, nullptr, nullptr, &sink);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        error = "cannot write " + name +
                " (libFLAC: " + FLAC__StreamEncoderInitStatusString[status] + ")";
        return false;
    }
    return true;
}

bool FlacStream::write(const std::int32_t* samples, sf_count_t frames, std::string& error) {
    return FLAC__stream_encoder_process_interleaved(encoderOf(encoder), samples,
                                                    static_cast<std::uint32_t>(frames)) ||
           failed(error);
}

bool FlacStream::finish(std::string& error) {
    const bool done = FLAC__stream_encoder_finish(encoderOf(encoder));
    // A write can fail during finish's flush, so sink.error is checked even when finish reports
    // success.
    return (done && sink.error == 0) || failed(error);
}

bool FlacStream::failed(std::string& error) const {
    // failed() always returns false, so callers can write `ok || failed(error)`. An interrupted
    // write is reported as such, otherwise the errno text or the encoder's state.
    if (sink.error == EINTR) {
        error = "interrupted";
        return false;
    }
    error =
        "cannot write " + name + ": " +
        (sink.error != 0
             ? std::strerror(sink.error)
             : FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoderOf(encoder))]);
    return false;
}

}  // namespace ostrel
