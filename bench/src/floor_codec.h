// The practical floor: a codec written by hand for exactly these two
// records. It knows every field number, skips fields it does not know and
// keeps nothing else. Anything general-purpose pays for more than this.
#ifndef ORVEX_BENCH_FLOOR_CODEC_H_
#define ORVEX_BENCH_FLOOR_CODEC_H_

#include <cstddef>
#include <cstdint>

namespace floor_codec {

// A hand-written codec inlines its varint helpers; forced, so that the floor
// does not depend on how much else the compiler inlines in the same program.
#define ORVEX_FLOOR_INLINE inline __attribute__((always_inline))

struct Zoom {
  int32_t left, top, width, height;
};

// has_zoom records presence separately from the contents, so a zoom of all zeros can still be told
// from no zoom. The scalar fields have no such flag: zero and absent are the same for them, on the
// wire and after decoding.
struct Frame {
  bool has_zoom;
  Zoom zoom;
  int32_t mount_position, image_format;
  uint32_t raw_width, raw_height, raw_stride;
  int32_t meta_size, iso_speed, expo_time;
};

struct Session {
  int32_t camera_id;
  uint32_t yuv_width, yuv_height, yuv_stride;
};

// A negative int32 goes on the wire as its 64-bit sign extension.
inline uint64_t Widen(int32_t v) {
  // The detour through int64_t does the sign extension. -1 becomes 0xffffffffffffffff and takes
  // ten varint bytes, while 1 takes one.
  return static_cast<uint64_t>(static_cast<int64_t>(v));
}

// Counts seven-bit groups, giving 1 to 10. Zero still counts as one byte, so leaving out zero
// fields is up to FieldSize.
ORVEX_FLOOR_INLINE size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Writes the lowest seven bits first, with the top bit set on every byte but the last: 300 becomes
// 0xac 0x02. There is no bounds check, so the buffer must already have room for VarintSize(v)
// bytes.
ORVEX_FLOOR_INLINE uint8_t* PutVarint(uint8_t* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}

// Returns nullptr on a truncated or over-long varint.
ORVEX_FLOOR_INLINE const uint8_t* GetVarint(const uint8_t* p,
                                            const uint8_t* end, uint64_t* v) {
  // Values below 128 fit in one byte and skip the loop; with these records that covers every known
  // key.
  if (p < end && *p < 0x80) {
    *v = *p;
    return p + 1;
  }
  uint64_t result = 0;
  // The shifts run from 0 to 63, which allows ten bytes. The loop ends without a result when input
  // runs out or the tenth byte still has its top bit set, and both cases reach the nullptr below.
  for (int shift = 0; shift < 70 && p < end; shift += 7) {
    const uint8_t byte = *p++;
    result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) {
      *v = result;
      return p;
    }
  }
  return nullptr;
}

// The 1 is the key byte, which is enough because every field number here is below 16. The rule
// that zero takes no space must match PutField, or Size and Encode disagree.
ORVEX_FLOOR_INLINE size_t FieldSize(uint64_t v) {
  return v ? 1 + VarintSize(v) : 0;
}

ORVEX_FLOOR_INLINE uint8_t* PutField(uint8_t* p, uint8_t key, uint64_t v) {
  if (!v) return p;
  *p++ = key;
  return PutVarint(p, v);
}

// Steps over the value after a key, going by the wire type in the key's low three bits. Group
// markers (3 and 4) and the undefined types count as malformed input and give nullptr.
inline const uint8_t* SkipField(const uint8_t* p, const uint8_t* end,
                                uint64_t key) {
  uint64_t len = 0;
  switch (key & 7) {
    case 0:
      return GetVarint(p, end, &len);
    case 1:
      return end - p >= 8 ? p + 8 : nullptr;
    case 2:
      p = GetVarint(p, end, &len);
      // The length is compared with the bytes left before it is added to p, so a huge length
      // cannot move the pointer out of the buffer.
      return p && len <= static_cast<uint64_t>(end - p) ? p + len : nullptr;
    case 5:
      return end - p >= 4 ? p + 4 : nullptr;
    default:
      return nullptr;
  }
}

inline size_t ZoomSize(const Zoom& z) {
  return FieldSize(Widen(z.left)) + FieldSize(Widen(z.top)) +
         FieldSize(Widen(z.width)) + FieldSize(Widen(z.height));
}

inline size_t Size(const Frame& f) {
  size_t n = 0;
  if (f.has_zoom) {
    const size_t z = ZoomSize(f.zoom);
    // Key byte, length varint, then the payload. A present zoom of all zeros has z = 0 and still
    // costs two bytes, 0x0a 0x00.
    n += 1 + VarintSize(z) + z;
  }
  return n + FieldSize(Widen(f.mount_position)) +
         FieldSize(Widen(f.image_format)) + FieldSize(f.raw_width) +
         FieldSize(f.raw_height) + FieldSize(f.raw_stride) +
         FieldSize(Widen(f.meta_size)) + FieldSize(Widen(f.iso_speed)) +
         FieldSize(Widen(f.expo_time));
}

inline size_t Size(const Session& s) {
  return FieldSize(Widen(s.camera_id)) + FieldSize(s.yuv_width) +
         FieldSize(s.yuv_height) + FieldSize(s.yuv_stride);
}

// The caller provides Size() bytes.
inline uint8_t* Encode(const Frame& f, uint8_t* p) {
  if (f.has_zoom) {
    *p++ = 0x0a;
    // The length goes out before the payload, so ZoomSize must count exactly what the next four
    // PutField calls write. A field added to one has to be added to the other.
    p = PutVarint(p, ZoomSize(f.zoom));
    p = PutField(p, 0x08, Widen(f.zoom.left));
    p = PutField(p, 0x10, Widen(f.zoom.top));
    p = PutField(p, 0x18, Widen(f.zoom.width));
    p = PutField(p, 0x20, Widen(f.zoom.height));
  }
  p = PutField(p, 0x10, Widen(f.mount_position));
  p = PutField(p, 0x18, Widen(f.image_format));
  p = PutField(p, 0x20, f.raw_width);
  p = PutField(p, 0x28, f.raw_height);
  p = PutField(p, 0x30, f.raw_stride);
  p = PutField(p, 0x38, Widen(f.meta_size));
  p = PutField(p, 0x40, Widen(f.iso_speed));
  return PutField(p, 0x48, Widen(f.expo_time));
}

inline uint8_t* Encode(const Session& s, uint8_t* p) {
  p = PutField(p, 0x08, Widen(s.camera_id));
  p = PutField(p, 0x10, s.yuv_width);
  p = PutField(p, 0x18, s.yuv_height);
  return PutField(p, 0x20, s.yuv_stride);
}

// Starts from a cleared record, so fields missing from the input read as zero and empty input
// succeeds. When a field repeats, the last value wins. After a false return the record may be
// partly filled.
inline bool Decode(const uint8_t* p, const uint8_t* end, Zoom* z) {
  *z = Zoom{};
  while (p < end) {
    uint64_t key, v;
    if (!(p = GetVarint(p, end, &key))) return false;
    // Compares the whole key, field number and wire type together. A known number with an
    // unexpected wire type therefore lands in default and is skipped as unknown.
    switch (key) {
      case 0x08:
        p = GetVarint(p, end, &v);
        z->left = int32_t(v);
        break;
      case 0x10:
        p = GetVarint(p, end, &v);
        z->top = int32_t(v);
        break;
      case 0x18:
        p = GetVarint(p, end, &v);
        z->width = int32_t(v);
        break;
      case 0x20:
        p = GetVarint(p, end, &v);
        z->height = int32_t(v);
        break;
      default:
        // Field number 0 is not legal in protobuf, so such a key fails the parse instead of being
        // skipped.
        p = key >> 3 ? SkipField(p, end, key) : nullptr;
    }
    // One check serves every case above, since the varint reads and the skip all report failure as
    // a null p.
    if (!p) return false;
  }
  return true;
}

inline bool Decode(const uint8_t* p, const uint8_t* end, Frame* f) {
  *f = Frame{};
  while (p < end) {
    uint64_t key, v;
    if (!(p = GetVarint(p, end, &key))) return false;
    switch (key) {
      case 0x0a:
        // The length is checked against the remaining input before p + v is formed. The nested
        // Decode then gets p + v as its end, so a zoom field cannot read into the frame fields
        // behind it.
        if (!(p = GetVarint(p, end, &v)) ||
            v > static_cast<uint64_t>(end - p) || !Decode(p, p + v, &f->zoom)) {
          return false;
        }
        f->has_zoom = true;
        // The nested Decode advanced its own copy of the pointer, so p still stands at the start
        // of the payload here.
        p += v;
        break;
      case 0x10:
        p = GetVarint(p, end, &v);
        f->mount_position = int32_t(v);
        break;
      case 0x18:
        p = GetVarint(p, end, &v);
        f->image_format = int32_t(v);
        break;
      case 0x20:
        p = GetVarint(p, end, &v);
        f->raw_width = uint32_t(v);
        break;
      case 0x28:
        p = GetVarint(p, end, &v);
        f->raw_height = uint32_t(v);
        break;
      case 0x30:
        p = GetVarint(p, end, &v);
        f->raw_stride = uint32_t(v);
        break;
      case 0x38:
        p = GetVarint(p, end, &v);
        f->meta_size = int32_t(v);
        break;
      case 0x40:
        p = GetVarint(p, end, &v);
        f->iso_speed = int32_t(v);
        break;
      case 0x48:
        p = GetVarint(p, end, &v);
        f->expo_time = int32_t(v);
        break;
      default:
        p = key >> 3 ? SkipField(p, end, key) : nullptr;
    }
    if (!p) return false;
  }
  return true;
}

inline bool Decode(const uint8_t* p, const uint8_t* end, Session* s) {
  *s = Session{};
  while (p < end) {
    uint64_t key, v;
    if (!(p = GetVarint(p, end, &key))) return false;
    switch (key) {
      case 0x08:
        p = GetVarint(p, end, &v);
        s->camera_id = int32_t(v);
        break;
      case 0x10:
        p = GetVarint(p, end, &v);
        s->yuv_width = uint32_t(v);
        break;
      case 0x18:
        p = GetVarint(p, end, &v);
        s->yuv_height = uint32_t(v);
        break;
      case 0x20:
        p = GetVarint(p, end, &v);
        s->yuv_stride = uint32_t(v);
        break;
      default:
        p = key >> 3 ? SkipField(p, end, key) : nullptr;
    }
    if (!p) return false;
  }
  return true;
}

#undef ORVEX_FLOOR_INLINE

}  // namespace floor_codec

#endif  // ORVEX_BENCH_FLOOR_CODEC_H_
