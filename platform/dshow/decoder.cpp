#include "platform/dshow/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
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

// One stream of a movie file and its decoder; the reader skips the packets of other streams.
struct MediaStream {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AVRational timeBase{1, 1};
    int64_t origin = 0;         // the stream's first time, in its own units
    bool draining = false;      // the reader is done; the decoder hands out what it holds

    ~MediaStream() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    // The best stream of the type: VFW_E_NOT_FOUND for a file that cannot be opened,
    // VFW_E_CANNOT_RENDER for one without such a stream that decodes.
    HRESULT Open(const std::string& path, AVMediaType type) {
        static const bool quiet = [] {
            av_log_set_level(AV_LOG_ERROR);
            return true;
        }();
        (void)quiet;
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return VFW_E_NOT_FOUND;
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return VFW_E_CANNOT_RENDER;
        if (avformat_find_stream_info(format, nullptr) < 0) return VFW_E_CANNOT_RENDER;
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(format, type, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder) return VFW_E_CANNOT_RENDER;
        AVStream* s = format->streams[stream];
        codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, s->codecpar) < 0) return VFW_E_CANNOT_RENDER;
        codec->thread_count = 1;
        if (avcodec_open2(codec, decoder, nullptr) < 0) return VFW_E_CANNOT_RENDER;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) return E_OUTOFMEMORY;
        timeBase = s->time_base;
        if (timeBase.num <= 0 || timeBase.den <= 0) timeBase = AVRational{1, 90000};
        origin = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        return S_OK;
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
                // The end of the file, or data that cannot be read: the frames decoded so far
                // are all there is.
                draining = true;
                if (avcodec_send_packet(codec, nullptr) < 0) return false;
                continue;
            }
            if (packet->stream_index == stream) avcodec_send_packet(codec, packet);  // bad packets are skipped
            av_packet_unref(packet);
        }
    }

    // The frame's start in 100 ns from the stream's first time, or `otherwise` without one.
    int64_t Start(int64_t otherwise) const {
        if (frame->best_effort_timestamp == AV_NOPTS_VALUE) return otherwise;
        return av_rescale_q(Sub(frame->best_effort_timestamp, origin), timeBase, kUnits);
    }

    bool Seek(int64_t t) {
        int64_t ts = Add(av_rescale_q(t, kUnits, timeBase), origin);
        if (av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
            return false;
        avcodec_flush_buffers(codec);
        draining = false;
        return true;
    }
};

struct VideoDecoder::Impl : MediaStream {
    SwsContext* scaler = nullptr;
    int64_t frameLength = kDefaultFrame;
    int64_t lastEnd = 0;        // end of the picture before, for pictures without a time
    int64_t skipBefore = 0;     // after a seek: pictures that end before this are dropped

    ~Impl() { sws_freeContext(scaler); }
};

VideoDecoder::VideoDecoder() = default;
VideoDecoder::~VideoDecoder() = default;

HRESULT VideoDecoder::Open(const std::string& path) {
    impl_.reset();
    auto d = std::make_unique<Impl>();
    if (HRESULT hr = d->Open(path, AVMEDIA_TYPE_VIDEO); FAILED(hr)) return hr;
    AVStream* s = d->format->streams[d->stream];
    if (s->codecpar->width <= 0 || s->codecpar->height <= 0) return VFW_E_CANNOT_RENDER;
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
        const int64_t start = d.Start(d.lastEnd);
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
    if (!d.Seek(t)) return false;
    d.skipBefore = t;
    d.lastEnd = t;
    return true;
}

struct AudioDecoder::Impl : MediaStream {
    SwrContext* resampler = nullptr;
    int32_t rate = 0, channels = 0;
    int64_t next = 0;        // where the samples handed out last end, in 100 ns
    int64_t skipBefore = 0;  // after a seek: samples before this are dropped

    ~Impl() { swr_free(&resampler); }
};

AudioDecoder::AudioDecoder() = default;
AudioDecoder::~AudioDecoder() = default;

HRESULT AudioDecoder::Open(const std::string& path, int32_t rate, int32_t channels) {
    impl_.reset();
    if (rate <= 0 || (channels != 1 && channels != 2)) return E_INVALIDARG;
    auto d = std::make_unique<Impl>();
    if (HRESULT hr = d->Open(path, AVMEDIA_TYPE_AUDIO); FAILED(hr)) return hr;
    if (d->codec->sample_rate <= 0 || d->codec->ch_layout.nb_channels <= 0) return VFW_E_CANNOT_RENDER;
    AVChannelLayout out{};
    av_channel_layout_default(&out, channels);
    const int made = swr_alloc_set_opts2(&d->resampler, &out, AV_SAMPLE_FMT_S16, rate, &d->codec->ch_layout,
                                         d->codec->sample_fmt, d->codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    if (made < 0 || !d->resampler || swr_init(d->resampler) < 0) return VFW_E_CANNOT_RENDER;
    d->rate = rate;
    d->channels = channels;
    impl_ = std::move(d);
    return S_OK;
}

bool AudioDecoder::Next(std::vector<int16_t>* out) {
    if (!impl_ || !out) return false;
    Impl& d = *impl_;
    out->clear();
    for (;;) {
        if (!d.Decode()) return false;
        AVFrame* f = d.frame;
        const int64_t start = d.Start(d.next);
        const int room = swr_get_out_samples(d.resampler, f->nb_samples);
        if (room <= 0) {
            av_frame_unref(f);
            continue;
        }
        out->resize(static_cast<size_t>(room) * static_cast<size_t>(d.channels));
        uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out->data())};
        const int got = swr_convert(d.resampler, planes, room, const_cast<const uint8_t**>(f->extended_data),
                                    f->nb_samples);
        av_frame_unref(f);
        if (got <= 0) continue;
        out->resize(static_cast<size_t>(got) * static_cast<size_t>(d.channels));
        const int64_t length = int64_t{got} * 10000000 / d.rate;
        d.next = Add(start, length);
        // After a seek the stream starts again before the time asked for: cut up to it.
        if (d.next <= d.skipBefore) continue;
        if (start < d.skipBefore) {
            const int64_t drop = std::clamp<int64_t>(av_rescale(Sub(d.skipBefore, start), d.rate, 10000000), 0, got);
            out->erase(out->begin(), out->begin() + drop * d.channels);
        }
        d.skipBefore = 0;
        if (!out->empty()) return true;
    }
}

bool AudioDecoder::Seek(int64_t t) {
    if (!impl_) return false;
    Impl& d = *impl_;
    if (t < 0) t = 0;
    if (!d.Seek(t)) return false;
    swr_init(d.resampler);  // drops what it held
    d.skipBefore = t;
    d.next = t;
    return true;
}

}  // namespace dshow
