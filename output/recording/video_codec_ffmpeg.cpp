// SPDX-License-Identifier: GPL-3.0-or-later
// The eye-video codec seam over FFmpeg's libraries: FFV1 or raw grey in Matroska.
#include "output/recording/video_codec.h"

#include "platform/camera_sdk/replay/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <cstring>

namespace ocu {
namespace {

// Turns a library status into words for an error message. av_strerror writes a generic text even
// for a code it does not know, so the result can always be appended as it is.
std::string avText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Shared by the encoder and the writer, so the track in the file names the same codec that coded
// its packets. Any value other than Ffv1 counts as raw.
AVCodecID codecId(VideoCodec codec)
{
    return codec == VideoCodec::Ffv1 ? AV_CODEC_ID_FFV1 : AV_CODEC_ID_RAWVIDEO;
}

// Holds one codec context plus one frame and one packet that are reused for every image. open()
// must succeed before encode(); encode() copies the pixels in, runs the codec and copies the
// packet out, so the caller's buffers are never kept.
class FfmpegEncoder final : public FrameEncoder
{
public:
    ~FfmpegEncoder() override
    {
        // These free calls accept null, so an encoder whose open() failed halfway is cleaned up
        // here too.
        av_packet_free(&packetOut);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }

    bool open(VideoCodec codec, std::int32_t width, std::int32_t height, std::string& error)
    {
        const AVCodec* encoder = avcodec_find_encoder(codecId(codec));
        if (encoder == nullptr) {
            error = "this FFmpeg has no encoder for the video codec";
            return false;
        }
        context = avcodec_alloc_context3(encoder);
        frame = av_frame_alloc();
        packetOut = av_packet_alloc();
        if (context == nullptr || frame == nullptr || packetOut == nullptr) {
            error = "out of memory opening the video encoder";
            return false;
        }
        context->width = width;
        context->height = height;
        context->pix_fmt = AV_PIX_FMT_GRAY8;
        context->time_base = {1, 1000};
        // Matroska keeps the codec header once, in the track.
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Every frame a key frame: contexts can code frames side by side, and a damaged
        // frame does not spoil the ones after it.
        context->gop_size = 1;
        // Parallel work comes from the recorder's workers, each with its own context, so a context
        // needs no threads of its own.
        context->thread_count = 1;
        if (codec == VideoCodec::Ffv1) {
            // Version 3: slice CRCs let the reader tell a damaged frame from a good one.
            context->level = 3;
            // These options belong to the FFV1 encoder alone and must be set before avcodec_open2,
            // which reads them.
            av_opt_set_int(context->priv_data, "slicecrc", 1, 0);
            av_opt_set_int(context->priv_data, "slices", 4, 0);
            // Golomb-Rice coding: about a third faster than the range coder here, for
            // a few percent more bytes.
            av_opt_set_int(context->priv_data, "coder", 0, 0);
        }
        int rc = avcodec_open2(context, encoder, nullptr);
        if (rc < 0) {
            error = "cannot open the video encoder: " + avText(rc);
            return false;
        }
        // Format and size must be set before av_frame_get_buffer, which works out the buffer from
        // them. The alignment of 0 leaves the row alignment to the library, so a row may take more
        // bytes than its pixels.
        frame->format = AV_PIX_FMT_GRAY8;
        frame->width = width;
        frame->height = height;
        rc = av_frame_get_buffer(frame, 0);
        if (rc < 0) {
            error = "cannot allocate a video frame: " + avText(rc);
            return false;
        }
        // Read only after opening, since that is when the encoder fills it in. A codec without a
        // global header leaves codecHeader empty, and the writer then sets none on the track.
        if (context->extradata != nullptr && context->extradata_size > 0) {
            codecHeader.assign(context->extradata, context->extradata + context->extradata_size);
        }
        rowBytes = static_cast<std::size_t>(width);
        rows = height;
        return true;
    }

    bool encode(const std::uint8_t* pixels, std::vector<std::uint8_t>& packet,
                std::string& error) override
    {
        // The encoder may still hold a reference to the buffer of the previous frame; in that case
        // this gives the frame a new one, so that the copy below does not change data in use.
        int rc = av_frame_make_writable(frame);
        if (rc < 0) {
            error = "cannot write the video frame: " + avText(rc);
            return false;
        }
        // Copied row by row because source rows are packed and frame rows may be padded. With a
        // width of 500 and a linesize of 512, row 3 is read from byte 1500 and written at byte
        // 1536.
        for (std::int32_t y = 0; y < rows; ++y) {
            std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                        pixels + static_cast<std::size_t>(y) * rowBytes, rowBytes);
        }
        // A plain count (0, 1, 2, ...) that only has to rise within this context. The time a frame
        // gets in the file is passed to the writer separately.
        frame->pts = nextPts++;
        rc = avcodec_send_frame(context, frame);
        if (rc < 0) {
            error = "the video encoder refused a frame: " + avText(rc);
            return false;
        }
        rc = avcodec_receive_packet(context, packetOut);
        if (rc < 0) {
            // Both codecs give each frame's packet at once; a delay would break the
            // one-frame-in, one-packet-out hand-over of the recorder.
            error = "the video encoder gave no packet: " + avText(rc);
            return false;
        }
        packet.assign(packetOut->data, packetOut->data + packetOut->size);
        // Drops the payload but keeps the packet structure for the next call.
        av_packet_unref(packetOut);
        return true;
    }

    const std::vector<std::uint8_t>& header() const override { return codecHeader; }

private:
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packetOut = nullptr;
    std::vector<std::uint8_t> codecHeader;
    std::size_t rowBytes = 0;
    std::int32_t rows = 0;
    std::int64_t nextPts = 0;
};

// Owns the Matroska muxer and its output file. The calls must run open(), then write() for each
// packet, then finish() once; the destructor releases the memory and the file handle but writes no
// index.
class FfmpegWriter final : public VideoFileWriter
{
public:
    ~FfmpegWriter() override
    {
        // finish() leaves pb null, so the file is closed here only when finish() was not reached.
        // avformat_free_context does not close it, but does free the stream, which therefore has
        // no release of its own.
        if (format != nullptr) {
            if (format->pb != nullptr) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
        av_packet_free(&packet);
    }

    bool open(const std::filesystem::path& path, VideoCodec codec, std::int32_t width,
              std::int32_t height, const std::vector<std::uint8_t>& header, std::string& error)
    {
        // The container is named outright, so the file's extension does not decide it.
        int rc = avformat_alloc_output_context2(&format, nullptr, "matroska", path.c_str());
        if (rc < 0 || format == nullptr) {
            error = "cannot set up a Matroska file: " + avText(rc);
            return false;
        }
        packet = av_packet_alloc();
        stream = avformat_new_stream(format, nullptr);
        if (packet == nullptr || stream == nullptr) {
            error = "out of memory setting up the video file";
            return false;
        }
        // Only a wish: avformat_write_header may choose another time base, which is why write()
        // converts every stamp.
        stream->time_base = {1, 1000};
        AVCodecParameters* par = stream->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = codecId(codec);
        par->width = width;
        par->height = height;
        par->format = AV_PIX_FMT_GRAY8;
        if (codec == VideoCodec::Raw) {
            // The colour-space tag tells a reader the raw layout: Y800, 8-bit grey.
            par->codec_tag = avcodec_pix_fmt_to_codec_tag(AV_PIX_FMT_GRAY8);
        }
        if (!header.empty()) {
            // The stream takes ownership and frees this with the library's own allocator, so it
            // must come from there. The zeroed padding is required because parsers may read past
            // the end.
            par->extradata = static_cast<std::uint8_t*>(
                av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (par->extradata == nullptr) {
                error = "out of memory setting up the video file";
                return false;
            }
            std::memcpy(par->extradata, header.data(), header.size());
            par->extradata_size = static_cast<int>(header.size());
        }
        rc = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0) {
            error = "cannot create " + path.string() + ": " + avText(rc);
            return false;
        }
        // Comes after all the stream parameters, because the track's description is written from
        // them here.
        rc = avformat_write_header(format, nullptr);
        if (rc < 0) {
            error = "cannot write the video file header: " + avText(rc);
            return false;
        }
        return true;
    }

    bool write(const std::vector<std::uint8_t>& bytes, std::int64_t timeMs,
               std::string& error) override
    {
        // A plain packet over the caller's bytes: the muxer copies what it keeps.
        packet->data = const_cast<std::uint8_t*>(bytes.data());
        packet->size = static_cast<int>(bytes.size());
        packet->stream_index = 0;
        // With a stream time base of 1/1000, 1500 ms stays 1500; with 1/90000 it would become
        // 135000.
        packet->pts = av_rescale_q(timeMs, {1, 1000}, stream->time_base);
        // Key frames are stored in the order they are shown, so decoding and display times are
        // equal.
        packet->dts = packet->pts;
        packet->flags = AV_PKT_FLAG_KEY;
        const int rc = av_write_frame(format, packet);
        // The packet never owned these bytes; clearing the pointer keeps it from referring to a
        // vector the caller will reuse.
        packet->data = nullptr;
        packet->size = 0;
        if (rc < 0) {
            error = "cannot write to the video file: " + avText(rc);
            return false;
        }
        return true;
    }

    bool finish(std::string& error) override
    {
        int rc = av_write_trailer(format);
        // Closed even when the trailer failed, so the handle is not left open. Closing can report
        // a late write error, which counts only if the trailer went well: the first error is the
        // one told.
        const int closed = avio_closep(&format->pb);
        if (rc >= 0) {
            rc = closed;
        }
        if (rc < 0) {
            error = "cannot finish the video file: " + avText(rc);
            return false;
        }
        return true;
    }

private:
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
};

} // namespace

// The recorder asks this before it starts any worker; the build without FFmpeg answers false.
bool videoCodecsAvailable()
{
    return true;
}

std::unique_ptr<FrameEncoder> FrameEncoder::create(VideoCodec codec, std::int32_t width,
                                                   std::int32_t height, std::string& error)
{
    platform::routeVideoLibraryLog();
    auto encoder = std::make_unique<FfmpegEncoder>();
    // On failure the half-opened encoder is destroyed on return, and error already holds the
    // reason.
    if (!encoder->open(codec, width, height, error)) {
        return nullptr;
    }
    return encoder;
}

std::unique_ptr<VideoFileWriter> VideoFileWriter::create(const std::filesystem::path& path,
                                                         VideoCodec codec, std::int32_t width,
                                                         std::int32_t height,
                                                         const std::vector<std::uint8_t>& header,
                                                         std::string& error)
{
    platform::routeVideoLibraryLog();
    auto writer = std::make_unique<FfmpegWriter>();
    if (!writer->open(path, codec, width, height, header, error)) {
        return nullptr;
    }
    return writer;
}

} // namespace ocu
