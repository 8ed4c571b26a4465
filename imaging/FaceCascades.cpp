// The face and cat-face cascades of the automatic eye finder, in a module of their own: OpenCV's
// libraries are loaded when the finder first looks for faces, not at every start of the programs.
#include <algorithm>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <vector>

namespace {

// The cascades of opencv-data, loaded once per thread (a classifier is not shared between
// threads); an empty classifier where the file is missing.
// The improved face cascade looks through a window of 45 pixels: the older one, with a window
// of 24, finds the smaller faces of a group photo.
struct TCascades {
  cv::CascadeClassifier face, smallFace, cat;
  TCascades()
  {
    face.load(std::string(IRIS_CASCADE_DIR) + "/lbpcascades/lbpcascade_frontalface_improved.xml");
    smallFace.load(std::string(IRIS_CASCADE_DIR) + "/lbpcascades/lbpcascade_frontalface.xml");
    cat.load(std::string(IRIS_CASCADE_DIR) + "/haarcascades/haarcascade_frontalcatface.xml");
  }
};

}  // namespace

// Finds human and cat faces on a grey picture of w x h bytes (rows packed); writes up to
// maxFaces rectangles as x, y, width, height into faces and returns how many it wrote. Never
// throws: an OpenCV error gives no faces.
extern "C" __attribute__((visibility("default"))) int IrisFindFaces(const uint8_t* grey, int w, int h, int* faces,
                                                                    int maxFaces)
{
  try {
    thread_local TCascades cascades;
    cv::Mat m(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) std::copy(grey + size_t(y) * w, grey + size_t(y + 1) * w, m.ptr<uint8_t>(y));
    cv::equalizeHist(m, m);
    int n = 0;
    for (cv::CascadeClassifier* c : {&cascades.face, &cascades.smallFace, &cascades.cat}) {
      if (c->empty()) continue;
      std::vector<cv::Rect> found;
      if (c == &cascades.smallFace)
        c->detectMultiScale(m, found, 1.15, 3, 0, cv::Size(24, 24), cv::Size(64, 64));
      else
        c->detectMultiScale(m, found, 1.15, 3, 0, cv::Size(20, 20));
      for (const cv::Rect& r : found) {
        if (n == maxFaces) return n;
        faces[4 * n] = r.x, faces[4 * n + 1] = r.y, faces[4 * n + 2] = r.width, faces[4 * n + 3] = r.height;
        ++n;
      }
    }
    return n;
  } catch (...) {
    return 0;
  }
}
