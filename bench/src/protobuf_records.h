// SPDX-FileCopyrightText: The liborvex_proto authors
// SPDX-License-Identifier: BSD-3-Clause

// The benchmark records as protoc's classes, filled from the shared values.
// Used by every program that measures a protobuf runtime, so that the
// library and the distribution's runtime see exactly the same records.
#ifndef ORVEX_BENCH_PROTOBUF_RECORDS_H_
#define ORVEX_BENCH_PROTOBUF_RECORDS_H_

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "values.h"

namespace bench_values {

inline camera::MetaFrame MakeFrame() {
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
  return frame;
}

inline orvex::MetaSession MakeSession() {
  orvex::MetaSession session;
  session.set_cameraid(kCameraId);
  session.set_yuvwidth(kYuvWidth);
  session.set_yuvheight(kYuvHeight);
  session.set_yuvstride(kYuvStride);
  return session;
}

}  // namespace bench_values

#endif  // ORVEX_BENCH_PROTOBUF_RECORDS_H_
