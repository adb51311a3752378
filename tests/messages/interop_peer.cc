// The C++ side of the interop test: one request a line on stdin, one answer
// a line on stdout, so that another implementation can drive it.
//
//   encode <type> <fields>  ->  <hex of our encoding>
//   decode <type> <hex>     ->  ok <fields> <hex of our re-encoding> | fail
//
// <type> is rect, session or frame. <fields> are the field values in field
// number order, in decimal; a frame starts with its rectangle as
// "left,top,width,height", or "-" when it has none.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "meta_frame.pb.h"
#include "meta_session.pb.h"
#include "zoom_rect.pb.h"

namespace {

// Each byte gives two lower-case digits with no separator, so 0xAC becomes "ac". Looping over
// unsigned char matters: where char is signed, a byte from 0x80 up would shift to a negative index
// into kDigits.
std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Takes the digits two at a time. An odd length is refused before *out is touched; a pair that
// fails later leaves the bytes decoded so far in *out, so callers must not use it after false.
// Empty input succeeds with no bytes, which is how an empty message arrives.
bool FromHex(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return false;
    out->push_back(static_cast<char>(value));
  }
  return true;
}

// "-" is the empty hex string, so that every answer has the same fields.
std::string HexOrDash(const std::string& bytes) {
  return bytes.empty() ? "-" : ToHex(bytes);
}

// Formatted extraction stops an integer at the comma, which the following char read then takes.
// The setters run only after the numbers and separators have been checked, so a refused rectangle
// leaves the values in *r as they were.
bool ReadRect(std::istream& in, camera::ZoomRectT* r) {
  int32_t left, top, width, height;
  char c1 = 0, c2 = 0, c3 = 0;
  if (!(in >> left >> c1 >> top >> c2 >> width >> c3 >> height)) return false;
  if (c1 != ',' || c2 != ',' || c3 != ',') return false;
  r->set_left(left);
  r->set_top(top);
  r->set_width(width);
  r->set_height(height);
  return true;
}

// The separator is a space for a bare rectangle, whose values are separate fields, and a comma
// inside a frame, where the rectangle has to stay one token for ReadFields to split the line
// correctly.
std::string RectFields(const camera::ZoomRectT& r, char sep) {
  std::ostringstream out;
  out << r.left() << sep << r.top() << sep << r.width() << sep << r.height();
  return out.str();
}

// Fills one of the three messages the caller owns and points *made at it, without handing over
// ownership. On an unknown type or a missing or unreadable number it returns false and leaves
// *made alone.
bool ReadFields(const std::string& type, std::istream& in,
                google::protobuf::Message** made, camera::ZoomRectT* rect,
                orvex::MetaSession* session, camera::MetaFrame* frame) {
  if (type == "rect") {
    int32_t v[4];
    if (!(in >> v[0] >> v[1] >> v[2] >> v[3])) return false;
    rect->set_left(v[0]);
    rect->set_top(v[1]);
    rect->set_width(v[2]);
    rect->set_height(v[3]);
    *made = rect;
    return true;
  }
  if (type == "session") {
    int32_t id;
    uint32_t w, h, s;
    if (!(in >> id >> w >> h >> s)) return false;
    session->set_cameraid(id);
    session->set_yuvwidth(w);
    session->set_yuvheight(h);
    session->set_yuvstride(s);
    *made = session;
    return true;
  }
  if (type == "frame") {
    std::string first;
    if (!(in >> first)) return false;
    // "-" skips mutable_zoomrect(), because that call alone makes the rectangle present. So "-"
    // and "0,0,0,0" are different requests: the second gives a frame that has a rectangle of
    // zeros.
    if (first != "-") {
      std::istringstream rect_in(first);
      if (!ReadRect(rect_in, frame->mutable_zoomrect())) return false;
    }
    int32_t mount, format, meta, iso, expo;
    uint32_t raw_w, raw_h, raw_s;
    if (!(in >> mount >> format >> raw_w >> raw_h >> raw_s >> meta >> iso >>
          expo)) {
      return false;
    }
    frame->set_mountposition(mount);
    frame->set_imageformat(format);
    frame->set_rawwidth(raw_w);
    frame->set_rawheight(raw_h);
    frame->set_rawstride(raw_s);
    frame->set_metasize(meta);
    frame->set_isospeed(iso);
    frame->set_expotime(expo);
    *made = frame;
    return true;
  }
  return false;
}

// The reverse of ReadFields: the values come out in the order it reads them, zeros included, so
// the number of fields depends only on the type. A type other than "rect" or "session" is taken
// for a frame, which main guarantees by checking the type first.
std::string Fields(const std::string& type, const camera::ZoomRectT& rect,
                   const orvex::MetaSession& session,
                   const camera::MetaFrame& frame) {
  std::ostringstream out;
  if (type == "rect") {
    out << RectFields(rect, ' ');
  } else if (type == "session") {
    out << session.cameraid() << ' ' << session.yuvwidth() << ' '
        << session.yuvheight() << ' ' << session.yuvstride();
  } else {
    out << (frame.has_zoomrect() ? RectFields(frame.zoomrect(), ',') : "-")
        << ' ' << frame.mountposition() << ' ' << frame.imageformat() << ' '
        << frame.rawwidth() << ' ' << frame.rawheight() << ' '
        << frame.rawstride() << ' ' << frame.metasize() << ' '
        << frame.isospeed() << ' ' << frame.expotime();
  }
  return out.str();
}

}  // namespace

// Answers requests until end of input and then returns 0. A request it can't read ends the process
// with 2 and a message on stderr, so stdout carries nothing but answers.
int main() {
  std::string line;
  int line_number = 0;
  while (std::getline(std::cin, line)) {
    ++line_number;
    std::istringstream in(line);
    std::string verb, type;
    in >> verb >> type;
    // Made afresh for each line, so that no field or unknown field of one request shows up in the
    // next answer.
    camera::ZoomRectT rect;
    orvex::MetaSession session;
    camera::MetaFrame frame;
    google::protobuf::Message* m = nullptr;
    // When ReadFields refuses the fields, the verb doesn't match "decode" either, and control
    // falls through to the error at the end of the loop.
    if (verb == "encode" && ReadFields(type, in, &m, &rect, &session, &frame)) {
      // The flush lets a driver wait for this answer before it sends the next line; without it,
      // output to a pipe could sit in the buffer and both sides would wait.
      std::cout << HexOrDash(m->SerializeAsString()) << '\n' << std::flush;
      continue;
    }
    if (verb == "decode" &&
        (type == "rect" || type == "session" || type == "frame")) {
      // The casts give the branches one common pointer type, which the conditional operator needs.
      m = type == "rect" ? static_cast<google::protobuf::Message*>(&rect)
          : type == "session"
              ? static_cast<google::protobuf::Message*>(&session)
              : static_cast<google::protobuf::Message*>(&frame);
      std::string hex, bytes;
      in >> hex;
      if (hex == "-") hex.clear();
      if (!FromHex(hex, &bytes)) {
        std::cerr << "interop_peer: bad hex on line " << line_number << '\n';
        return 2;
      }
      // Bytes that don't parse are a valid question with the answer "fail", and the loop goes on;
      // only text that isn't hex stops the program.
      if (m->ParseFromString(bytes)) {
        std::cout << "ok " << Fields(type, rect, session, frame) << ' '
                  << HexOrDash(m->SerializeAsString()) << '\n';
      } else {
        std::cout << "fail\n";
      }
      std::cout << std::flush;
      continue;
    }
    std::cerr << "interop_peer: cannot read line " << line_number << ": "
              << line << '\n';
    return 2;
  }
  return 0;
}
