// AVI: the first frame of hand-made and FFmpeg-made files (raw, lossless and lossy codecs),
// files without video, damaged files.
#include "codecs/avi/AviCodec.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "CodecTestKit.h"

namespace {

using kit::PutLe16;
using kit::PutLe32;

// Appends exactly four characters from tag, with no terminator, so tag must hold at least four
// characters.
void PutTag(std::vector<uint8_t>& b, const char* tag)
{
  b.insert(b.end(), tag, tag + 4);
}

// A chunk or list: tag, little-endian size, body (padded to even).
std::vector<uint8_t> Chunk(const char* tag, const std::vector<uint8_t>& body, const char* listType = nullptr)
{
  // The size field counts the list type and the body, but not the pad byte. For example, a LIST
  // with a 5-byte body gets size 9 and one pad byte, 18 bytes in all.
  std::vector<uint8_t> b;
  PutTag(b, tag);
  PutLe32(b, static_cast<uint32_t>(body.size() + (listType ? 4 : 0)));
  if (listType) PutTag(b, listType);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more)
{
  to.insert(to.end(), more.begin(), more.end());
}

// An AVI with one stream of uncompressed bottom-up 24-bit frames (video), or of PCM (audio).
std::vector<uint8_t> HandMadeAvi(const std::vector<kit::Rgba>& frames, bool audioOnly = false)
{
  // Each row is rounded up to a multiple of 4 bytes: for w = 37 that is 111 bytes, and (111 + 3) &
  // ~3 = 112.
  const int w = frames[0].width, h = frames[0].height, stride = (w * 3 + 3) & ~3;
  std::vector<uint8_t> avih;
  // The main header: 40000 µs per frame (25 fps), flag 0x10 (an index is present), the total frame
  // count, one stream, the buffer size of one frame, the width and height, then four reserved
  // words.
  for (uint32_t v : {40000u, 0u, 0u, 0x10u, uint32_t(frames.size()), 0u, 1u, uint32_t(stride * h), uint32_t(w),
                     uint32_t(h), 0u, 0u, 0u, 0u})
    PutLe32(avih, v);
  std::vector<uint8_t> strh;
  PutTag(strh, audioOnly ? "auds" : "vids");
  PutLe32(strh, 0);
  // Stream header after the type and handler: flags, priority and language, initial frames, scale
  // 1 and rate 25 (25 fps), start, length in frames, buffer size, quality 0xFFFFFFFF (the default)
  // and sample size 0.
  for (uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, uint32_t(frames.size()), uint32_t(stride * h), 0xFFFFFFFFu, 0u})
    PutLe32(strh, v);
  // rcFrame: left, top, right and bottom, as 16-bit values.
  for (int v : {0, 0, w, h}) PutLe16(strh, v);
  std::vector<uint8_t> strf;
  if (audioOnly) {
    // WAVEFORMATEX: PCM with one channel, 8000 samples and 8000 bytes per second, a block align of
    // 1 and 8 bits per sample.
    for (int v : {1, 1}) PutLe16(strf, v);  // PCM, mono
    PutLe32(strf, 8000);
    PutLe32(strf, 8000);
    for (int v : {1, 8}) PutLe16(strf, v);
  } else {
    // BITMAPINFOHEADER: a size of 40 and a positive height (bottom-up rows), then one plane, 24
    // bits, compression 0 (uncompressed), the image size, resolutions and palette counts.
    PutLe32(strf, 40);
    PutLe32(strf, static_cast<uint32_t>(w));
    PutLe32(strf, static_cast<uint32_t>(h));
    PutLe16(strf, 1);
    PutLe16(strf, 24);
    for (uint32_t v : {0u, uint32_t(stride * h), 0u, 0u, 0u, 0u}) PutLe32(strf, v);
  }
  std::vector<uint8_t> strl = Chunk("strh", strh);
  Append(strl, Chunk("strf", strf));
  std::vector<uint8_t> hdrl = Chunk("avih", avih);
  Append(hdrl, Chunk("LIST", strl, "strl"));

  std::vector<uint8_t> movi, idx;
  for (const auto& f : frames) {
    std::vector<uint8_t> data(size_t(stride) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = f.At(x, y);
        // Picture row y is stored as file row h - 1 - y, with the bytes written in BGR order.
        uint8_t* d = &data[size_t(h - 1 - y) * stride + 3 * x];
        d[0] = p[2];
        d[1] = p[1];
        d[2] = p[0];
      }
    // Each idx1 entry holds the chunk id, the keyframe flag 0x10, the chunk's offset counted from
    // the "movi" type field (hence the 4), and the data size.
    PutTag(idx, audioOnly ? "01wb" : "00db");
    PutLe32(idx, 0x10);
    PutLe32(idx, static_cast<uint32_t>(4 + movi.size()));
    PutLe32(idx, static_cast<uint32_t>(data.size()));
    Append(movi, Chunk(audioOnly ? "01wb" : "00db", data));
  }
  // The RIFF "AVI " body consists of the hdrl list, the movi list and then idx1.
  std::vector<uint8_t> riff = Chunk("LIST", hdrl, "hdrl");
  Append(riff, Chunk("LIST", movi, "movi"));
  Append(riff, Chunk("idx1", idx));
  return Chunk("RIFF", riff, "AVI ");
}

// Encodes frames into an AVI with FFmpeg's muxer and the given encoder.
void MuxedAvi(const std::string& path, AVCodecID id, AVPixelFormat format, const std::vector<kit::Rgba>& frames)
{
  const int w = frames[0].width, h = frames[0].height;
  AVFormatContext* fmt = nullptr;
  // ASSERT_* inside this void helper ends only the helper, and the calling test then carries on.
  ASSERT_GE(avformat_alloc_output_context2(&fmt, nullptr, "avi", path.c_str()), 0);
  const AVCodec* encoder = avcodec_find_encoder(id);
  ASSERT_NE(encoder, nullptr) << avcodec_get_name(id);
  AVStream* stream = avformat_new_stream(fmt, nullptr);
  AVCodecContext* c = avcodec_alloc_context3(encoder);
  c->width = w;
  c->height = h;
  // A time base of 1/25 with pts equal to the frame index gives one frame per tick.
  c->time_base = {1, 25};
  c->framerate = {25, 1};
  c->pix_fmt = format;
  c->gop_size = 12;
  // Only MPEG-4 uses B-frames, so its packets are stored out of display order and the first frame
  // still has to come out first.
  c->max_b_frames = id == AV_CODEC_ID_MPEG4 ? 2 : 0;
  // global_quality of 2 × FF_QP2LAMBDA together with AV_CODEC_FLAG_QSCALE fixes the quantiser at
  // 2, which keeps the lossy error within the bounds used by the cases.
  c->global_quality = FF_QP2LAMBDA * 2;
  c->flags |= AV_CODEC_FLAG_QSCALE;
  ASSERT_GE(avcodec_open2(c, encoder, nullptr), 0);
  avcodec_parameters_from_context(stream->codecpar, c);
  stream->time_base = c->time_base;
  ASSERT_GE(avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(fmt, nullptr), 0);
  // Converts the packed RGBA frames to the encoder's pixel format, with accurate rounding and full
  // chroma interpolation to keep the conversion error small.
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, format,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  AVPacket* pkt = av_packet_alloc();
  // Writes every packet the encoder has ready. Timestamps are rescaled because the muxer may
  // change the stream's time base in avformat_write_header.
  auto drain = [&]() {
    while (avcodec_receive_packet(c, pkt) == 0) {
      av_packet_rescale_ts(pkt, c->time_base, stream->time_base);
      pkt->stream_index = stream->index;
      av_interleaved_write_frame(fmt, pkt);
    }
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    const uint8_t* src[1] = {frames[i].px.data()};
    const int srcStride[1] = {4 * w};
    sws_scale(sws, src, srcStride, 0, h, f->data, f->linesize);
    f->pts = static_cast<int64_t>(i);
    avcodec_send_frame(c, f);
    av_frame_free(&f);
    drain();
  }
  // A null frame flushes the encoder, and the final drain collects the delayed packets, such as
  // the B-frames.
  avcodec_send_frame(c, nullptr);
  drain();
  av_write_trailer(fmt);
  av_packet_free(&pkt);
  sws_freeContext(sws);
  avcodec_free_context(&c);
  avio_closep(&fmt->pb);
  avformat_free_context(fmt);
}

// Two frames of smooth content that lossy codecs keep well; the second has red inverted.
std::vector<kit::Rgba> TwoFrames(int w, int h)
{
  // Gradients with opaque alpha: for w = 64, red runs from 20 up to 20 + 63 × 200 / 64 = 216.
  kit::Rgba first{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      first.px.insert(first.px.end(), {static_cast<uint8_t>(20 + x * 200 / w), static_cast<uint8_t>(30 + y * 180 / h),
                                       static_cast<uint8_t>(90 + (x + y) / 4), 255});
  kit::Rgba second = first;
  // Only red is inverted, so reading the second frame instead of the first fails the comparison.
  for (size_t i = 0; i < second.px.size(); i += 4) second.px[i] = static_cast<uint8_t>(255 - second.px[i]);
  return {first, second};
}

}  // namespace

TEST(AviCodec, ReadsTheFirstFrameOfUncompressedVideo)
{
  const auto frames = TwoFrames(37, 21);  // rows of 111 bytes, padded to 112
  const std::string path = kit::TempPath("raw.avi");
  kit::WriteBytes(path, HandMadeAvi(frames));
  TIEPixelKind kind = ieNone;
  // Uncompressed frames have to come back exactly, with the 24-bit RGB kind.
  EXPECT_TRUE(kit::SamePixels(frames[0], kit::ReadWith(AviCodec(), path, &kind)));
  EXPECT_EQ(kind, ie24RGB);
}

TEST(AviCodec, ReadsTheFirstFrameOfCompressedVideo)
{
  const auto frames = TwoFrames(64, 48);
  // meanBound and maxBound limit the mean and the largest difference from the source. FFV1 with
  // BGR0 is lossless, so both are 0.
  struct Case {
    const char* name;
    AVCodecID id;
    AVPixelFormat format;
    double meanBound;
    int maxBound;
  } cases[] = {
      {"ffv1.avi", AV_CODEC_ID_FFV1, AV_PIX_FMT_BGR0, 0.0, 0},
      {"mjpeg.avi", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ444P, 1.5, 12},
      {"mpeg4.avi", AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, 2.0, 24},
  };
  for (const auto& c : cases) {
    const std::string path = kit::TempPath(c.name);
    MuxedAvi(path, c.id, c.format, frames);
    const kit::Rgba got = kit::ReadWith(AviCodec(), path);
    EXPECT_LE(kit::MeanDifference(frames[0], got), c.meanBound) << c.name;
    EXPECT_TRUE(kit::SamePixels(frames[0], got, c.maxBound)) << c.name;
  }
}

TEST(AviCodec, FilesWithoutVideoOrDamagedFailCleanly)
{
  // At 16 × 8 pixels, each row takes 48 bytes and each frame 384 bytes.
  const auto frames = TwoFrames(16, 8);
  const std::vector<uint8_t> good = HandMadeAvi(frames);
  // The audio-only file carries a stream but no video.
  EXPECT_TRUE(kit::FailsCleanly(AviCodec(), HandMadeAvi(frames, true), "audio.avi"));
  // The header lists end at byte 212 (a 12-byte RIFF head plus a 200-byte hdrl list), so a cut at
  // 200 loses the last 12 bytes of the bitmap header.
  EXPECT_TRUE(kit::FailsCleanly(AviCodec(), std::vector<uint8_t>(good.begin(), good.begin() + 200), "header.avi"));
  // Cut inside the first frame.
  EXPECT_TRUE(kit::FailsCleanly(AviCodec(), std::vector<uint8_t>(good.begin(), good.end() - 480), "frame.avi"));
  // 600 bytes of 'A' have no RIFF signature.
  EXPECT_TRUE(kit::FailsCleanly(AviCodec(), std::vector<uint8_t>(600, 0x41), "noise.avi"));
  // A PNG signature and other formats are not probed: only AVI content is read.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The PNG signature is padded with zeros to 300 bytes.
  png.resize(300, 0);
  EXPECT_TRUE(kit::FailsCleanly(AviCodec(), png, "png.avi"));
  const std::string playlist = "#EXTM3U\n#EXTINF:1,\n/etc/passwd\n";
  EXPECT_TRUE(kit::FailsCleanly(AviCodec(), std::vector<uint8_t>(playlist.begin(), playlist.end()), "playlist.avi"));
  // kit's corruption checks are run on the intact file.
  kit::ExpectCorruptionsHandled(AviCodec(), good, "corrupt.avi", 150);
}
