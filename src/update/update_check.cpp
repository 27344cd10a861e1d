/*
 * Fetches the update manifest over https with libcurl and compares its release with the running
 * version. The two callbacks judge the answer while it arrives and share an Exchange with the
 * caller, which holds the body and any early verdict. Once the transfer has succeeded, the body
 * goes through parsing, consistency checks and a numeric version comparison. Every outcome,
 * failures included, becomes an UpdateCheckResult, which is finally written as JSON text.
 */
#include "update/update_check.h"

#include <curl/curl.h>

#include <array>
#include <memory>

#include "build_settings.h"
#include "json/writer.h"
#include "lib/text.h"
#include "lib/url.h"
#include "update/manifest.h"

namespace brelvane {

namespace {

constexpr std::size_t kBodyLimit = 16384;
constexpr long kTimeoutMs = 10000;

const char* const kUnavailable = "update_check_unavailable";
const char* const kNetworkFailed = "update_network_failed";
const char* const kServiceRejected = "update_service_rejected";
const char* const kResponseInvalid = "update_response_invalid";

// Three parts of ASCII digits without leading zeros, each fitting 64 bits.
std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text) {
  std::array<std::uint64_t, 3> parts{};
  std::size_t index = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.') continue;
    if (index == 3) return std::nullopt;
    const std::string_view part = text.substr(start, i - start);
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      const std::uint64_t digit = c - '0';
      // Tested before multiplying, as unsigned overflow would wrap silently. With value
      // 1844674407370955161, digit 5 just reaches UINT64_MAX and passes, while digit 6 is refused.
      if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    parts[index++] = value;
    start = i + 1;
  }
  if (index != 3) return std::nullopt;
  return parts;
}

// Passed to both callbacks as user data, so it must outlive the transfer.
struct Exchange {
  std::string body;
  std::optional<const char*> verdict;  // a code decided inside a callback
  CURL* curl = nullptr;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  // libcurl delivers one header line per call; only the blank line that closes a block is of
  // interest.
  if (line != "\r\n" && line != "\n") return length;
  // End of one header block: interim answers (1xx) are followed by the real one; without a
  // status yet, the check after the transfer decides.
  long status = 0;
  curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status <= 199) return length;
  // Redirects are not followed, so a 3xx answer ends here as rejected too.
  if (!is_success(status)) {
    ex.verdict = kServiceRejected;
    // Returning a count other than `length` makes libcurl abort the transfer; the verdict set
    // beforehand tells the caller why.
    return 0;
  }
  // The length stays -1 when the server announces none; such a body passes here and is limited in
  // on_body instead.
  curl_off_t announced = -1;
  if (curl_easy_getinfo(ex.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced > static_cast<curl_off_t>(kBodyLimit)) {
    ex.verdict = kResponseInvalid;
    return 0;
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  // Checked before appending, so the body never grows beyond the limit. Exactly 16384 bytes are
  // accepted; with 16000 held, a chunk of 385 is refused.
  if (ex.body.size() + length > kBodyLimit) {
    ex.verdict = kResponseInvalid;
    return 0;
  }
  ex.body.append(data, length);
  return length;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Sets up libcurl's global state once, before any handle exists.
bool curl_ready() {
  // A function-local static is initialised once even with concurrent callers. A failure is
  // remembered too, so later checks do not retry it.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

// The three factories fill only the fields their status uses and leave the rest empty, so results
// compare equal by meaning.
UpdateCheckResult UpdateCheckResult::current(std::string version) {
  return {Status::kCurrent, std::move(version), {}, {}};
}

UpdateCheckResult UpdateCheckResult::available(std::string version, std::string download_url) {
  return {Status::kAvailable, std::move(version), std::move(download_url), {}};
}

UpdateCheckResult UpdateCheckResult::failed(std::string code) {
  return {Status::kFailed, {}, {}, std::move(code)};
}

std::string update_check_result_json(const UpdateCheckResult& result) {
  using Status = UpdateCheckResult::Status;
  json::StringSink out;
  json::Open state;
  const auto member = [&](std::string_view key, std::string_view value) {
    (void)json::write_key(out, state, key);
    (void)json::write_string(out, value);
  };
  (void)json::begin_object(out, true, state);
  // There is no default: a new status needs its own case, or the object would be written empty.
  switch (result.status) {
    case Status::kCurrent:
      member("status", "current");
      member("version", result.version);
      break;
    case Status::kAvailable:
      member("status", "available");
      member("version", result.version);
      member("download_url", result.download_url);
      break;
    case Status::kFailed:
      member("status", "failed");
      member("code", result.code);
      break;
  }
  (void)json::end_object(out, state);
  return std::move(out.text());
}

std::string format_version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

UpdateCheckResult evaluate_update_manifest(std::string_view body, std::string_view manifest_url,
                                           const Version& running) {
  const auto invalid = UpdateCheckResult::failed(kResponseInvalid);
  const auto manifest = read_update_manifest(body);
  if (!manifest || manifest->schema != 1 || manifest->product != "brelvane") return invalid;

  const UpdateRelease* release = nullptr;
  // Other majors are skipped, but the loop runs to the end because a second entry for major 1
  // makes the manifest ambiguous and therefore invalid.
  for (const auto& r : manifest->releases) {
    if (r.major != 1) continue;
    if (release) return invalid;
    release = &r;
  }
  if (!release) return invalid;

  const auto version = parse_version(release->version);
  // The version text must agree with the entry's major: major 1 with version "2.0.0" is invalid.
  if (!version || (*version)[0] != 1) return invalid;

  const auto manifest_address = parse_https_url(manifest_url);
  const auto download = parse_https_url(release->download_url);
  // The download must share the manifest's origin, so a manifest cannot send the user to another
  // host.
  if (!manifest_address || !download || !same_origin(*manifest_address, *download)) return invalid;

  const std::array<std::uint64_t, 3> current{running.major, running.minor, running.patch};
  // Arrays compare element by element as numbers, so 1.10.0 is newer than 1.9.5, which a text
  // comparison would get wrong. An equal or older release counts as current, and the running
  // version is reported.
  if (*version > current) {
    return UpdateCheckResult::available(format_version(1, (*version)[1], (*version)[2]),
                                        download->href);
  }
  return UpdateCheckResult::current(format_version(running.major, running.minor, running.patch));
}

UpdateCheckResult run_update_check(std::string_view manifest_setting, const UpdateTrust& trust,
                                   const Version& running) {
  const std::string_view address = trim_white_space(manifest_setting);
  const auto url = parse_https_url(address);
  // update_check_available applies the same trim and parse, so an address it turns down ends here,
  // before libcurl is touched.
  if (!url) return UpdateCheckResult::failed(kUnavailable);

  const auto network_failed = UpdateCheckResult::failed(kNetworkFailed);
  if (!curl_ready()) return network_failed;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return network_failed;
  Exchange ex;
  ex.curl = curl.get();

  curl_slist* raw_headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);
  if (!headers) return network_failed;

  CURL* c = curl.get();
  // The chain stops at the first refused option, and then nothing is sent. libcurl keeps the
  // header list and `ex` by pointer, so both must live until the transfer ends. Suppressing
  // CONNECT headers keeps a proxy's tunnel reply away from on_header, which would otherwise judge
  // it as the service's answer.
  const bool set_up =
      curl_easy_setopt(c, CURLOPT_URL, url->href.c_str()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTimeoutMs) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_USERAGENT, "Brelvane") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex) == CURLE_OK &&
      (!trust.ca_file || curl_easy_setopt(c, CURLOPT_CAINFO, trust.ca_file->c_str()) == CURLE_OK);
  if (!set_up) return network_failed;

  const CURLcode done = curl_easy_perform(c);
  // The verdict comes first: an abort from a callback also makes `done` an error, which would
  // otherwise be reported as a network failure.
  if (ex.verdict) return UpdateCheckResult::failed(*ex.verdict);
  if (done != CURLE_OK) return network_failed;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Catches a final status that on_header let through because no status was known at that point.
  if (!is_success(status)) return UpdateCheckResult::failed(kServiceRejected);
  return evaluate_update_manifest(ex.body, address, running);
}

bool update_check_available() {
  return parse_https_url(trim_white_space(build::kUpdateManifestUrl)).has_value();
}

std::string update_check(const Version& running) {
  return update_check_result_json(run_update_check(build::kUpdateManifestUrl, {}, running));
}

std::string update_check(const AppHandle& app) {
  return update_check(app.context().config.version);
}

}  // namespace brelvane
