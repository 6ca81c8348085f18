#pragma once

// The update check: one signed-answer request with a fresh nonce to
// "/v1/update/check" under the trusted origins in turn, moving on only when the
// transport fails; the first answer is verified before its status is judged.

#include "update/signed_manifest.h"
#include "update/update_version.h"

#include <string>
#include <vector>

namespace qor::update {

struct UpdateCheckRequest {
  std::string current_version;
  std::string channel;
  std::string platform;
  std::string arch;
  std::string build_id;           // may be empty
  std::string distribution_mode;  // may be empty
};

std::vector<std::string> update_api_default_origins(const net::UpdateTrust& trust = net::process_update_trust());

class UpdateApiClient {
 public:
  // An override is followed only when it is one of the trusted origins; it
  // then pins the client to that origin alone. The record and the clock are
  // for tests: production passes neither.
  explicit UpdateApiClient(const std::string& override_base_url = {},
                           const net::UpdateTrust& trust = net::process_update_trust(), UnixSecondsClock clock = {});

  const std::string& base_url() const { return base_url_; }
  const std::vector<std::string>& origins() const { return origins_; }

  // Never throws for network, HTTP or answer problems.
  UpdateCheckResult check_for_update(const UpdateCheckRequest& request) const;

 private:
  bool is_trusted_origin(const std::string& url, std::string& matched) const;

  std::string base_url_;
  std::vector<std::string> origins_;
  net::UpdateTrust trust_;
  UnixSecondsClock clock_;
};

}  // namespace qor::update
