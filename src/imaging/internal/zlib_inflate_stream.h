#pragma once

// zlib's inflate stream, ended on every path; for the decoders of this folder.

#include <zlib.h>

namespace qor {

class ZlibInflateStream {
 public:
  ZlibInflateStream() { ok_ = inflateInit(&z_) == Z_OK; }
  ~ZlibInflateStream() {
    if (ok_) inflateEnd(&z_);
  }
  ZlibInflateStream(const ZlibInflateStream&) = delete;
  ZlibInflateStream& operator=(const ZlibInflateStream&) = delete;
  bool ok() const { return ok_; }
  z_stream& z() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace qor
