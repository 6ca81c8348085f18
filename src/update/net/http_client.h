#pragma once

// The strict HTTPS client every update-related request goes through: one
// request record in, one response record out, synchronously. Only HTTPS is
// spoken, TLS is always verified (peer and host name) against the trust
// record's CA file or the system store, and every network or protocol failure
// is reported in the response, never thrown.

#include "update/net/http_url.h"
#include "update/net/update_trust.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qor::net {

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResponse request(const HttpRequest& request) = 0;
};

// Milliseconds on a monotonic scale; the send and receive time-outs are
// measured on it.
using MillisecondClock = std::function<std::int64_t()>;

// The name is kept from the original design; the client runs on libcurl. It
// verifies against `update_tls_ca_file(trust)` (the system store when empty).
// An empty clock means the steady clock.
std::unique_ptr<HttpClient> make_winhttp_client(const UpdateTrust& trust = process_update_trust(),
                                                MillisecondClock clock = {});

// One request through a fresh client; "HTTP transport unavailable" when no
// client could be made. `clock` as for make_winhttp_client.
HttpResponse send_http_request(const HttpRequest& request, const UpdateTrust& trust = process_update_trust(),
                               MillisecondClock clock = {});

}  // namespace qor::net
