// Checks of https addresses: a light prefix check for configured addresses and a parser by
// the WHATWG URL Standard, limited to the https scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvane {

struct HttpsUrl {
  std::string scheme;                   // always "https"
  std::string host;                     // serialised: ASCII domain, dotted IPv4 or [IPv6]
  std::optional<std::uint16_t> port;    // none for the default port 443
  std::string path;                     // serialised, begins with "/"
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"
  std::string href;                     // the whole serialisation

  std::uint16_t port_or_default() const { return port.value_or(443); }
};

// Same scheme, host and port (443 when none is given).
bool same_origin(const HttpsUrl& a, const HttpsUrl& b);

// Trimmed copy of `text` when it begins with "https://" and holds no white space; else none.
std::optional<std::string> configured_https_url(std::optional<std::string_view> text);

// Parses `text` (not trimmed; any white space refuses it) and accepts it only as an https URL
// with a host and without user name or password. Non-ASCII domains go through IDNA (libidn2).
std::optional<HttpsUrl> parse_https_url(std::string_view text);

}  // namespace brelvane
