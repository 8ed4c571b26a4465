// AVI first-frame reading with libavformat, libavcodec and libswscale.
#include "AviCodec.h"

#include <dlfcn.h>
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

// FFmpeg's libraries, opened on the first video: loading them costs a process more time than
// most pictures take to decode, and only videos need them.
#define IRIS_FFMPEG_FUNCTIONS(X)                                                                                       \
  X(av_dict_free)                                                                                                      \
  X(av_dict_set) X(av_find_best_stream) X(av_find_input_format) X(av_frame_alloc) X(av_frame_free) X(av_log_set_level) \
      X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_read_frame) X(av_strerror)                          \
          X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_open2) X(avcodec_parameters_to_context)          \
              X(avcodec_receive_frame) X(avcodec_send_packet) X(avformat_close_input) X(avformat_find_stream_info)     \
                  X(avformat_open_input) X(sws_freeContext) X(sws_getCoefficients) X(sws_getColorspaceDetails)         \
                      X(sws_getContext) X(sws_scale) X(sws_setColorspaceDetails)

// One member per name in the list, each typed exactly as the FFmpeg function it points to, so
// calls through it are checked like direct calls; Loaded is true only when every one of them was
// found, and nothing may call a member unless Loaded is true.
struct TFFmpeg {
#define IRIS_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
  IRIS_FFMPEG_FUNCTIONS(IRIS_FFMPEG_POINTER)
#undef IRIS_FFMPEG_POINTER
  bool Loaded = false;
};

// On any library that does not open, returns a default TFFmpeg with every pointer null and Loaded
// false.
TFFmpeg LoadFFmpeg()
{
  // The versions the program was built against.
  const char* const libraries[] = {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                                   "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
                                   "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
                                   "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR)};
  std::vector<void*> handles;
  for (const char* name : libraries) {
    // RTLD_NOW resolves every symbol at open time, so a library with an unmet dependency fails
    // here rather than at its first call; RTLD_LOCAL keeps the symbols out of the global scope,
    // which is why lookups go through these handles.
    void* h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) return {};
    handles.push_back(h);  // kept open for the rest of the run
  }
  TFFmpeg f;
  // Tries each handle in the order the libraries were opened; the first one that has the symbol
  // wins.
  auto find = [&handles](const char* name) -> void* {
    for (void* h : handles)
      if (void* sym = ::dlsym(h, name)) return sym;
    return nullptr;
  };
  // A single symbol that is not found leaves all false, and Read then refuses every video.
  bool all = true;
#define IRIS_FFMPEG_LOOKUP(name)                             \
  f.name = reinterpret_cast<decltype(&::name)>(find(#name)); \
  all = all && f.name;
  IRIS_FFMPEG_FUNCTIONS(IRIS_FFMPEG_LOOKUP)
#undef IRIS_FFMPEG_LOOKUP
  f.Loaded = all;
  return f;
}

const TFFmpeg& Ff()
{
  // A function-local static: the libraries are loaded once, by the first caller, and the language
  // makes that first initialisation thread-safe.
  static const TFFmpeg f = LoadFFmpeg();
  return f;
}

// The FFmpeg free functions take the address of a pointer; each deleter hands over its own
// parameter's address. These only run after Read has seen Loaded.
struct FormatCloser {
  void operator()(AVFormatContext* f) const { Ff().avformat_close_input(&f); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* c) const { Ff().avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { Ff().av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { Ff().av_frame_free(&f); }
};
struct ScalerFreer {
  void operator()(SwsContext* s) const { Ff().sws_freeContext(s); }
};

// Turns an FFmpeg error code into the text that goes into the error messages.
std::string ErrorText(int err)
{
  char buf[AV_ERROR_MAX_STRING_SIZE] = "";
  Ff().av_strerror(err, buf, sizeof buf);
  return buf;
}

// The colour matrix FFmpeg's scaler uses for a frame's colour space.
int ScalerColourSpace(AVColorSpace space)
{
  // Every space not listed, unspecified included, falls back to the BT.601 matrix.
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
  // One packet and one frame are reused for every read and decode below.
  std::unique_ptr<AVPacket, PacketFreer> packet(Ff().av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(Ff().av_frame_alloc());
  if (!packet || !frame) IEThrowFileError(path, "not enough memory to decode the video");
  // True once a frame has come out. EAGAIN (the decoder needs more input) and EOF give false; any
  // other code throws, and a frame flagged as corrupt or with decode errors is refused rather than
  // returned.
  auto receive = [&]() {
    const int rc = Ff().avcodec_receive_frame(codec, frame.get());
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
    const int rc = Ff().av_read_frame(format, packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) IEThrowFileError(path, "cannot read the video (" + ErrorText(rc) + ")");
    if (packet->stream_index == stream) {
      const int sent = Ff().avcodec_send_packet(codec, packet.get());
      // The packet is released as soon as it has been sent, so that the next av_read_frame can
      // reuse it.
      Ff().av_packet_unref(packet.get());
      // EAGAIN is not an error: the decoder has output waiting, which receive below collects.
      if (sent < 0 && sent != AVERROR(EAGAIN))
        IEThrowFileError(path, "cannot decode the video (" + ErrorText(sent) + ")");
      if (receive()) return frame;
    } else {
      // Packets of other streams, such as audio, are dropped unread.
      Ff().av_packet_unref(packet.get());
    }
  }
  // Decoders that hold frames back give them up once told the stream has ended.
  Ff().avcodec_send_packet(codec, nullptr);
  if (receive()) return frame;
  return nullptr;
}

class TAviCodec : public TIECodec {
 public:
  int Read(const std::string& path, TIEBitmap& image, const TIEReadOptions&) const override
  {
    // Checked before any Ff() pointer is used, including the ones the deleters call.
    if (!Ff().Loaded) IEThrowFileError(path, "videos cannot be read: FFmpeg's libraries are missing");
    static std::once_flag quiet;
    // Silences FFmpeg's own logging once per process, whichever thread reads first.
    std::call_once(quiet, [] { Ff().av_log_set_level(AV_LOG_QUIET); });
    ::close(IEOpenForReading(path));

    // Only the AVI demuxer, only the file protocol: the content cannot steer FFmpeg elsewhere.
    AVFormatContext* raw = nullptr;
    AVDictionary* options = nullptr;
    // The dictionary is passed to avformat_open_input; av_dict_free below releases whatever
    // entries it leaves behind.
    Ff().av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened =
        Ff().avformat_open_input(&raw, ("file:" + path).c_str(), Ff().av_find_input_format("avi"), &options);
    Ff().av_dict_free(&options);
    if (opened < 0) IEThrowFileError(path, "not a readable AVI file (" + ErrorText(opened) + ")");
    // The context is owned from here on, once the open has succeeded.
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (Ff().avformat_find_stream_info(format.get(), nullptr) < 0) IEThrowFileError(path, "not a readable AVI file");
    const AVCodec* decoder = nullptr;
    // Asks FFmpeg for the best video stream and its decoder; AVERROR_DECODER_NOT_FOUND means there
    // is a stream but no decoder for it.
    const int stream = Ff().av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder)
      IEThrowFileError(
          path, stream == AVERROR_DECODER_NOT_FOUND ? "the video's codec is unknown" : "the file holds no video");
    const AVCodecParameters* par = format->streams[stream]->codecpar;
    IECheckPictureSize(path, par->width, par->height, 0, 0);

    std::unique_ptr<AVCodecContext, CodecContextFreer> codec(Ff().avcodec_alloc_context3(decoder));
    if (!codec || Ff().avcodec_parameters_to_context(codec.get(), par) < 0)
      IEThrowFileError(path, "not enough memory to decode the video");
    // Decodes on the calling thread only.
    codec->thread_count = 1;
    if (Ff().avcodec_open2(codec.get(), decoder, nullptr) < 0) IEThrowFileError(path, "cannot decode the video");
    const auto frame = FirstFrame(path, format.get(), codec.get(), stream);
    if (!frame) IEThrowFileError(path, "the video has no frame");
    const int w = frame->width, h = frame->height;
    IECheckPictureSize(path, w, h, 0, 0);

    // Input and output sizes are equal, so only the pixel format changes. BGR24 is the byte order
    // ie24RGB rows hold, which is why the copy below needs no channel swap.
    std::unique_ptr<SwsContext, ScalerFreer> scaler(Ff().sws_getContext(
        w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_BGR24,
        SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr));
    if (!scaler) IEThrowFileError(path, "cannot convert the video frame");
    // Source range is full when the frame is tagged JPEG range and otherwise the scaler's own
    // value; the destination is always full range.
    const int* table = Ff().sws_getCoefficients(ScalerColourSpace(frame->colorspace));
    int* inv = nullptr;
    int* tab = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (Ff().sws_getColorspaceDetails(scaler.get(), &inv, &srcRange, &tab, &dstRange, &brightness, &contrast,
                                      &saturation) >= 0)
      Ff().sws_setColorspaceDetails(scaler.get(), table, frame->color_range == AVCOL_RANGE_JPEG ? 1 : srcRange, table,
                                    1, brightness, contrast, saturation);
    // Each row is rounded up to a multiple of 32 bytes: a width of 101 gives 303 bytes, stored in
    // 320. The buffer adds 32 bytes of slack after the last row.
    const int stride = (w * 3 + 31) & ~31;
    std::vector<uint8_t> bgr(size_t(stride) * h + 32);
    uint8_t* dst[4] = {bgr.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    // sws_scale returns the number of output rows; any count other than h counts as failure.
    if (Ff().sws_scale(scaler.get(), frame->data, frame->linesize, 0, h, dst, dstStride) != h)
      IEThrowFileError(path, "cannot convert the video frame");
    image.Allocate(w, h, ie24RGB);
    // Copies w * 3 bytes of each row and leaves out the stride padding.
    for (int y = 0; y < h; ++y) std::memcpy(image.Row(y), bgr.data() + size_t(y) * stride, size_t(w) * 3);
    return 1;
  }

  // Writing is refused for every path.
  void Write(const std::string& path, TIEBitmap&) const override { IEThrowFileError(path, "videos cannot be written"); }
};

}  // namespace

const TIECodec& AviCodec()
{
  // A single codec instance, created on first use and shared by every caller.
  static const TAviCodec codec;
  return codec;
}
