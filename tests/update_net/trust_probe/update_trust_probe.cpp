// A small program for the trust-record tests: the tests copy it into a private
// folder beside their own "update_trust.json". It prints the first trusted
// origin and asks that origin for "/probe" only when it is on this machine, so
// the built-in record never makes it reach out.

#include "update/net/http_client.h"
#include "update/net/service_origins.h"

#include <iostream>

int main() {
  const std::vector<std::string> origins = qor::net::trusted_service_origins();
  const std::string origin = origins.empty() ? std::string() : origins.front();
  std::cout << "origin " << origin << std::endl;
  std::string host;
  if (!qor::net::https_url_host(origin, host) || host != "127.0.0.1") return 0;
  qor::net::HttpRequest request;
  request.url = qor::net::join_url_path(origin, "/probe");
  const qor::net::HttpResponse response = qor::net::send_http_request(request);
  std::cout << "status " << response.status_code << "\nerror " << response.error << std::endl;
  return 0;
}
