// AVI first-frame reading with libavformat, libavcodec and libswscale.
#include "AviCodec.h"

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "CodecSupport.h"

namespace {

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScalerFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

std::string ErrorText(int err)
{
  char buf[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// The colour matrix FFmpeg's scaler uses for a frame's colour space.
int ScalerColourSpace(AVColorSpace space)
{
  switch (space) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    default:
      return SWS_CS_ITU601;
  }
}

// Decodes packets of stream until the first frame comes out; nullptr when the file has none.
std::unique_ptr<AVFrame, FrameFreer> FirstFrame(const std::string& path, AVFormatContext* format, AVCodecContext* codec,
                                                int stream)
{
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame) IEThrowFileError(path, "not enough memory to decode the video");
  auto receive = [&]() {
    const int rc = avcodec_receive_frame(codec, frame.get());
    if (rc == 0) {
      if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags)
        IEThrowFileError(path, "the first video frame is damaged");
      return true;
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
      IEThrowFileError(path, "cannot decode the video (" + ErrorText(rc) + ")");
    return false;
  };
  for (;;) {
    const int rc = av_read_frame(format, packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) IEThrowFileError(path, "cannot read the video (" + ErrorText(rc) + ")");
    if (packet->stream_index == stream) {
      const int sent = avcodec_send_packet(codec, packet.get());
      av_packet_unref(packet.get());
      if (sent < 0 && sent != AVERROR(EAGAIN))
        IEThrowFileError(path, "cannot decode the video (" + ErrorText(sent) + ")");
      if (receive()) return frame;
    } else {
      av_packet_unref(packet.get());
    }
  }
  // Decoders that hold frames back give them up once told the stream has ended.
  avcodec_send_packet(codec, nullptr);
  if (receive()) return frame;
  return nullptr;
}

class TAviCodec : public TIECodec {
 public:
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions&) const override
  {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    ::close(IEOpenForReading(path));

    // Only the AVI demuxer, only the file protocol: the content cannot steer FFmpeg elsewhere.
    AVFormatContext* raw = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&raw, ("file:" + path).c_str(), av_find_input_format("avi"), &options);
    av_dict_free(&options);
    if (opened < 0) IEThrowFileError(path, "not a readable AVI file (" + ErrorText(opened) + ")");
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) IEThrowFileError(path, "not a readable AVI file");
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder)
      IEThrowFileError(
          path, stream == AVERROR_DECODER_NOT_FOUND ? "the video's codec is unknown" : "the file holds no video");
    const AVCodecParameters* par = format->streams[stream]->codecpar;
    IECheckPictureSize(path, par->width, par->height, 0, 0);

    std::unique_ptr<AVCodecContext, CodecContextFreer> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), par) < 0)
      IEThrowFileError(path, "not enough memory to decode the video");
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) IEThrowFileError(path, "cannot decode the video");
    const auto frame = FirstFrame(path, format.get(), codec.get(), stream);
    if (!frame) IEThrowFileError(path, "the video has no frame");
    const int w = frame->width, h = frame->height;
    IECheckPictureSize(path, w, h, 0, 0);

    std::unique_ptr<SwsContext, ScalerFreer> scaler(sws_getContext(
        w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_BGR24,
        SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr));
    if (!scaler) IEThrowFileError(path, "cannot convert the video frame");
    const int* table = sws_getCoefficients(ScalerColourSpace(frame->colorspace));
    int* inv = nullptr;
    int* tab = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler.get(), &inv, &srcRange, &tab, &dstRange, &brightness, &contrast, &saturation) >=
        0)
      sws_setColorspaceDetails(scaler.get(), table, frame->color_range == AVCOL_RANGE_JPEG ? 1 : srcRange, table, 1,
                               brightness, contrast, saturation);
    const int stride = (w * 3 + 31) & ~31;
    std::vector<uint8_t> bgr(size_t(stride) * h + 32);
    uint8_t* dst[4] = {bgr.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, h, dst, dstStride) != h)
      IEThrowFileError(path, "cannot convert the video frame");
    image.Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) std::memcpy(image.Row(y), bgr.data() + size_t(y) * stride, size_t(w) * 3);
    return 1;
  }

  void Write(const std::string& path, TIEBitmap&) const override { IEThrowFileError(path, "videos cannot be written"); }
};

}  // namespace

const TIECodec& AviCodec()
{
  static const TAviCodec codec;
  return codec;
}
