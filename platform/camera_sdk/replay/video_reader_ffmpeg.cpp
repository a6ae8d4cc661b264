// SPDX-License-Identifier: GPL-3.0-or-later
// Reading recorded eye video over FFmpeg's libraries.
#include "platform/camera_sdk/replay/video_reader.h"

#include "platform/camera_sdk/camera_sdk.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include <unistd.h>

namespace ocu::platform {
namespace {

std::string avText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why)
{
    throw CameraSdkError(path.string() + ": " + why);
}

// Some decoders find damage (FFV1's slice checksums) but only log it and hand out a
// concealed picture. Our decoders carry an error counter in their `opaque` field; this
// log hook counts every error they log. Lines of warning level and above go to standard
// error as whole lines with our prefix; the library may log a line in pieces, so each
// thread gathers its pieces until the line feed.
void routeLog(void* source, int level, const char* format, va_list args)
{
    if (source != nullptr && level <= AV_LOG_ERROR &&
        *static_cast<const AVClass* const*>(source) == avcodec_get_class()) {
        auto* context = static_cast<AVCodecContext*>(source);
        if (context->opaque != nullptr) {
            static_cast<std::atomic<int>*>(context->opaque)->fetch_add(1);
        }
    }
    if (level > AV_LOG_WARNING) {
        return;
    }
    thread_local int printPrefix = 1;
    thread_local std::string pending;
    char piece[1024];
    av_log_format_line2(source, level, format, args, piece, sizeof piece, &printPrefix);
    pending += piece;
    if (pending.empty() || pending.back() != '\n') {
        return;
    }
    const std::string line = "video library: " + pending;
    pending.clear();
    const ssize_t written = ::write(2, line.data(), line.size());
    static_cast<void>(written); // nowhere left to report a failed diagnostic
}

// Opens the container as Matroska (what the recorder writes), so that a file of
// another kind is refused by name instead of being half-read by a lenient probe.
AVFormatContext* openContainer(const std::filesystem::path& path)
{
    routeVideoLibraryLog();
    AVFormatContext* format = nullptr;
    int rc = avformat_open_input(&format, path.c_str(), av_find_input_format("matroska"), nullptr);
    if (rc < 0) {
        refuse(path, "not a Matroska video (" + avText(rc) + ")");
    }
    rc = avformat_find_stream_info(format, nullptr);
    if (rc < 0) {
        avformat_close_input(&format);
        refuse(path, "cannot read the video's streams (" + avText(rc) + ")");
    }
    return format;
}

// An 8-bit format whose first component is luma on its own plane, one byte a pixel.
bool hasGreyPlane(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (d == nullptr) {
        return false;
    }
    const std::uint64_t excluded = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                   AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_FLOAT |
                                   AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BE;
    return (d->flags & excluded) == 0 && d->comp[0].depth == 8 && d->comp[0].plane == 0 &&
           d->comp[0].step == 1 && d->comp[0].offset == 0;
}

class FfmpegReader final : public VideoReader
{
public:
    FfmpegReader(std::filesystem::path file, int readerStride, int readerOffset)
        : path(std::move(file)), stride(std::max(1, readerStride)),
          offset(std::clamp(readerOffset, 0, std::max(1, readerStride) - 1))
    {
    }

    ~FfmpegReader() override
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    void open()
    {
        format = openContainer(path);
        const AVCodec* codec = nullptr;
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (streamIndex < 0 || codec == nullptr) {
            refuse(path, streamIndex == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video codec"
                                                                  : "holds no video stream");
        }
        const AVStream* stream = format->streams[streamIndex];
        decoder = avcodec_alloc_context3(codec);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (decoder == nullptr || frame == nullptr || packet == nullptr) {
            refuse(path, "out of memory opening the video");
        }
        int rc = avcodec_parameters_to_context(decoder, stream->codecpar);
        if (rc < 0) {
            refuse(path, "unusable codec parameters (" + avText(rc) + ")");
        }
        // Checksums on, and any damage an error: a damaged frame must never pass for a
        // good one.
        decoder->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
        decoder->thread_count = 1;
        routeVideoLibraryLog();
        decoder->opaque = &loggedErrors;
        rc = avcodec_open2(decoder, codec, nullptr);
        if (rc < 0) {
            refuse(path, "cannot open its decoder (" + avText(rc) + ")");
        }
        timeBase = stream->time_base;
        if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
            rate = av_q2d(stream->avg_frame_rate);
        }
        // The first frame decides the size and proves that the file plays.
        if (!decodeNext()) {
            refuse(path, "holds no frame");
        }
        firstPending = true;
    }

    std::int32_t width() const override { return frameWidth; }
    std::int32_t height() const override { return frameHeight; }
    double frameRate() const override { return rate; }

    bool next(std::uint8_t* pixels, std::int64_t& timeMs) override
    {
        if (!firstPending && !decodeNext()) {
            return false;
        }
        firstPending = false;
        for (std::int32_t y = 0; y < frameHeight; ++y) {
            std::memcpy(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(frameWidth),
                        frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                        static_cast<std::size_t>(frameWidth));
        }
        const std::int64_t ts = frame->best_effort_timestamp;
        timeMs = ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, timeBase, {1, 1000});
        return true;
    }

private:
    // Decodes the next frame into `frame`; false at the end of the file.
    bool decodeNext()
    {
        for (;;) {
            int rc = avcodec_receive_frame(decoder, frame);
            if (rc == 0) {
                checkFrame();
                ++decoded;
                return true;
            }
            if (rc == AVERROR_EOF) {
                return false;
            }
            if (rc != AVERROR(EAGAIN)) {
                damaged(rc);
            }
            if (draining) {
                return false;
            }
            rc = av_read_frame(format, packet);
            if (rc == AVERROR_EOF) {
                draining = true;
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (rc < 0) {
                refuse(path, "cannot be read after frame " + std::to_string(frameNumber()) + " (" +
                                 avText(rc) + ")");
            }
            if (packet->stream_index != streamIndex ||
                packetsSeen++ % stride != static_cast<std::int64_t>(offset)) {
                av_packet_unref(packet);
                continue;
            }
            const bool cut = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
            rc = avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
            if (cut) {
                refuse(path, "frame " + std::to_string(frameNumber()) + " is cut short");
            }
            if (rc < 0) {
                damaged(rc);
            }
        }
    }

    // The file's number of the frame this reader decodes next.
    std::int64_t frameNumber() const { return offset + decoded * stride; }

    [[noreturn]] void damaged(int rc)
    {
        refuse(path, "frame " + std::to_string(frameNumber()) + " is damaged (" + avText(rc) + ")");
    }

    void checkFrame()
    {
        if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 ||
            loggedErrors.exchange(0) != 0) {
            refuse(path, "frame " + std::to_string(frameNumber()) +
                             " is damaged (checksum or bitstream error)");
        }
        const auto fmt = static_cast<AVPixelFormat>(frame->format);
        if (!hasGreyPlane(fmt)) {
            const char* name = av_get_pix_fmt_name(fmt);
            refuse(path, std::string("pixel format ") + (name != nullptr ? name : "unknown") +
                             " has no 8-bit grey plane");
        }
        if (decoded == 0) {
            frameWidth = frame->width;
            frameHeight = frame->height;
            if (frameWidth <= 0 || frameHeight <= 0) {
                refuse(path, "frames without a size");
            }
        } else if (frame->width != frameWidth || frame->height != frameHeight) {
            refuse(path, "frame " + std::to_string(frameNumber()) + " changes the image size");
        }
    }

    std::filesystem::path path;
    int stride = 1;
    int offset = 0;
    std::int64_t packetsSeen = 0; // video packets read so far, taken or passed over
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int streamIndex = -1;
    AVRational timeBase{1, 1000};
    double rate = 0.0;
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    std::int64_t decoded = 0;
    bool draining = false;
    bool firstPending = false;
    std::atomic<int> loggedErrors{0}; // errors the decoder logged since the last frame
};

} // namespace

void routeVideoLibraryLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(routeLog); });
}

bool videoReadingAvailable()
{
    return true;
}

std::unique_ptr<VideoReader> VideoReader::open(const std::filesystem::path& path, int stride,
                                               int offset)
{
    auto reader = std::make_unique<FfmpegReader>(path, stride, offset);
    reader->open();
    return reader;
}

std::int64_t countVideoFrames(const std::filesystem::path& path)
{
    AVFormatContext* format = openContainer(path);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    std::int64_t count = 0;
    int rc = 0;
    bool cut = false;
    std::int64_t lastEnd = AV_NOPTS_VALUE; // end of the last frame, stream time base
    while (packet != nullptr && (rc = av_read_frame(format, packet)) >= 0) {
        if (packet->stream_index == stream) {
            cut = cut || (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
            ++count;
            if (packet->pts != AV_NOPTS_VALUE) {
                lastEnd = packet->pts + std::max<std::int64_t>(packet->duration, 0);
            }
        }
        av_packet_unref(packet);
    }
    // A file cut short after a frame boundary still demuxes cleanly; its header's
    // duration (written when the recording was finished) then reaches past the last
    // frame. More than a millisecond past it is a truncated file.
    std::int64_t missingUs = 0;
    if (stream >= 0 && lastEnd != AV_NOPTS_VALUE && format->duration != AV_NOPTS_VALUE) {
        const AVStream* s = format->streams[stream];
        const std::int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        missingUs = format->duration - av_rescale_q(lastEnd - start, s->time_base, AV_TIME_BASE_Q);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (missingUs > 1000 && rc == AVERROR_EOF) {
        refuse(path, "ends " + std::to_string(missingUs / 1000) +
                         " ms before the duration its header declares (a truncated file)");
    }
    if (rc != AVERROR_EOF) {
        refuse(path,
               "cannot be read after frame " + std::to_string(count) + " (" + avText(rc) + ")");
    }
    if (cut) {
        refuse(path, "its last frame is cut short");
    }
    return count;
}

} // namespace ocu::platform
