// What a client does first with a protobuf library, behind a C interface so
// that the probe itself links no protobuf at all. Built once against the
// SDK and once against the distribution's libprotobuf.
#include <google/protobuf/descriptor.h>

#include <cstddef>

#include "meta_frame.pb.h"
#include "values.h"

extern "C" {

__attribute__((visibility("default"))) int probe_find_frame() {
  return google::protobuf::DescriptorPool::generated_pool()
             ->FindMessageTypeByName("camera.MetaFrame") != nullptr;
}

__attribute__((visibility("default"))) size_t probe_debug_string() {
  using namespace bench_values;
  camera::MetaFrame frame;
  camera::ZoomRectT* zoom = frame.mutable_zoomrect();
  zoom->set_left(kZoomLeft);
  zoom->set_top(kZoomTop);
  zoom->set_width(kZoomWidth);
  zoom->set_height(kZoomHeight);
  frame.set_mountposition(kMountPosition);
  frame.set_imageformat(kImageFormat);
  frame.set_rawwidth(kRawWidth);
  frame.set_rawheight(kRawHeight);
  frame.set_rawstride(kRawStride);
  frame.set_metasize(kMetaSize);
  frame.set_isospeed(kIsoSpeed);
  frame.set_expotime(kExpoTime);
  return frame.DebugString().size();
}

}  // extern "C"
