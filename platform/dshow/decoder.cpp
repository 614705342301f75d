#include "platform/dshow/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <cstdint>

#include "platform/dshow/dshow.h"

namespace dshow {
namespace {

constexpr AVRational kUnits{1, 10000000};  // 100 ns
constexpr int64_t kDefaultFrame = 10000000 / 25;

int64_t FrameDuration(const AVFrame* f) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return f->duration;
#else
    return f->pkt_duration;
#endif
}

// Times from a file can be anything: sums and differences saturate instead of overflowing.
int64_t Add(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? INT64_MAX : INT64_MIN;
}
int64_t Sub(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

struct VideoDecoder::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AVRational timeBase{1, 1};
    int64_t origin = 0;         // the stream's first time, in its own units
    int64_t frameLength = kDefaultFrame;
    int64_t lastEnd = 0;        // end of the picture before, for pictures without a time
    int64_t skipBefore = 0;     // after a seek: pictures that end before this are dropped
    bool draining = false;      // the reader is done; the decoder hands out what it holds

    ~Impl() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    // The next decoded frame into `frame`; false at the end of the stream.
    bool Decode() {
        for (;;) {
            int r = avcodec_receive_frame(codec, frame);
            if (r == 0) return true;
            if (r != AVERROR(EAGAIN)) return false;  // the end, or a decoder that cannot go on
            if (draining) return false;
            r = av_read_frame(format, packet);
            if (r < 0) {
                // The end of the file, or data that cannot be read: the pictures decoded so far
                // are all there is.
                draining = true;
                if (avcodec_send_packet(codec, nullptr) < 0) return false;
                continue;
            }
            if (packet->stream_index == stream) avcodec_send_packet(codec, packet);  // bad packets are skipped
            av_packet_unref(packet);
        }
    }
};

VideoDecoder::VideoDecoder() = default;
VideoDecoder::~VideoDecoder() = default;

HRESULT VideoDecoder::Open(const std::string& path) {
    impl_.reset();
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return VFW_E_NOT_FOUND;
    auto d = std::make_unique<Impl>();
    if (avformat_open_input(&d->format, path.c_str(), nullptr, nullptr) < 0) return VFW_E_CANNOT_RENDER;
    if (avformat_find_stream_info(d->format, nullptr) < 0) return VFW_E_CANNOT_RENDER;
    const AVCodec* codec = nullptr;
    d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (d->stream < 0 || !codec) return VFW_E_CANNOT_RENDER;
    AVStream* s = d->format->streams[d->stream];
    if (s->codecpar->width <= 0 || s->codecpar->height <= 0) return VFW_E_CANNOT_RENDER;
    d->codec = avcodec_alloc_context3(codec);
    if (!d->codec || avcodec_parameters_to_context(d->codec, s->codecpar) < 0) return VFW_E_CANNOT_RENDER;
    d->codec->thread_count = 1;
    if (avcodec_open2(d->codec, codec, nullptr) < 0) return VFW_E_CANNOT_RENDER;
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->packet || !d->frame) return E_OUTOFMEMORY;
    d->timeBase = s->time_base;
    if (d->timeBase.num <= 0 || d->timeBase.den <= 0) d->timeBase = AVRational{1, 90000};
    d->origin = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    AVRational rate = s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0 ? s->avg_frame_rate : s->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        int64_t length = av_rescale_q(1, av_inv_q(rate), kUnits);
        if (length > 0) d->frameLength = length;
    }
    impl_ = std::move(d);
    return S_OK;
}

bool VideoDecoder::Next(int32_t width, int32_t height, Picture* out) {
    if (!impl_ || !out) return false;
    Impl& d = *impl_;
    for (;;) {
        if (!d.Decode()) return false;
        AVFrame* f = d.frame;
        int64_t start = d.lastEnd;
        if (f->best_effort_timestamp != AV_NOPTS_VALUE)
            start = av_rescale_q(Sub(f->best_effort_timestamp, d.origin), d.timeBase, kUnits);
        int64_t length = FrameDuration(f) > 0 ? av_rescale_q(FrameDuration(f), d.timeBase, kUnits) : d.frameLength;
        if (length <= 0) length = d.frameLength;
        const int64_t end = Add(start, length);
        d.lastEnd = end;
        if (end <= d.skipBefore) {
            av_frame_unref(f);
            continue;
        }
        out->start = start < d.skipBefore ? d.skipBefore : start;
        out->end = end;
        out->pixels.clear();
        out->width = out->height = 0;
        if (width > 0 && height > 0 && f->width > 0 && f->height > 0) {
            d.scaler = sws_getCachedContext(d.scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                            width, height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr,
                                            nullptr);
            if (d.scaler) {
                out->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
                uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(out->pixels.data()), nullptr, nullptr, nullptr};
                int strides[4] = {width * 4, 0, 0, 0};
                if (sws_scale(d.scaler, f->data, f->linesize, 0, f->height, planes, strides) > 0) {
                    for (uint32_t& p : out->pixels) p |= 0xFF000000u;
                    out->width = width;
                    out->height = height;
                } else {
                    out->pixels.clear();
                }
            }
        }
        av_frame_unref(f);
        return true;
    }
}

bool VideoDecoder::Seek(int64_t t) {
    if (!impl_) return false;
    Impl& d = *impl_;
    if (t < 0) t = 0;
    int64_t ts = Add(av_rescale_q(t, kUnits, d.timeBase), d.origin);
    if (av_seek_frame(d.format, d.stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(d.format, d.stream, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
        return false;
    avcodec_flush_buffers(d.codec);
    d.draining = false;
    d.skipBefore = t;
    d.lastEnd = t;
    return true;
}

}  // namespace dshow
