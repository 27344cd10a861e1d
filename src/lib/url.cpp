/*
 * Parses and normalises absolute https URLs along the lines of the WHATWG URL Standard, but
 * refuses white space and credentials. parse_https_url walks the text from left to right through
 * scheme, authority, path, query and fragment, with p carrying the position between steps.
 * parse_host chooses between IPv6, IPv4 and a domain name. href is put together last from the
 * normalised parts, so different spellings can end in the same text. configured_https_url is a
 * lighter check that returns the trimmed text without parsing it.
 */
#include "lib/url.h"

#include <idn2.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "base/utf8.h"
#include "lib/text.h"

namespace brelvane {

namespace {

using Bytes = std::string_view;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Needs a character that passed is_hex. F is folded to f and gives 5 + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

enum class EncodeSet { kPath, kQuery, kFragment };

// The percent-encode sets for the https scheme (the query set is the special-query set).
bool needs_encoding(unsigned char b, EncodeSet set) {
  // Controls, DEL and every byte of a multi-byte character are encoded in all three sets, so the
  // output is pure ASCII.
  if (b <= 0x1F || b > 0x7E) return true;
  switch (b) {
    case ' ':
    case '"':
    case '<':
    case '>':
      return true;
    case '#':
      return set != EncodeSet::kFragment;
    case '`':
      return set != EncodeSet::kQuery;
    case '\'':
      return set == EncodeSet::kQuery;
    case '?':
    case '^':
    case '{':
    case '}':
      return set == EncodeSet::kPath;
    default:
      return false;
  }
}

// Works byte by byte, so é, the bytes C3 A9, becomes %C3%A9. The percent sign is in none of the
// sets: existing escapes pass through and are not encoded twice.
void percent_encode(Bytes in, EncodeSet set, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    if (needs_encoding(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(Bytes in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Incomplete or non-hex escapes stay as text: %4 and %zz come out unchanged, while %41 becomes
    // A.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Saturates far above any valid value so that huge numbers still fail the range checks.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;

// Reads one part as decimal, as octal after 0 or as hex after 0x: 10, 012 and 0xA all give 10. A
// bare 0x gives 0. An empty part or a digit outside the radix, as in 08, gives none.
std::optional<std::uint64_t> parse_ipv4_number(Bytes in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : in) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix != 16 && is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping after each digit keeps the next step, at most 2^40 * 16 + 15, well inside 64 bits.
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

// Gives at least one part even for empty input, so callers may use back(). A trailing dot yields a
// final empty part. The parts are views into the input and must not outlive it.
std::vector<Bytes> split_dots(Bytes in) {
  std::vector<Bytes> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= in.size(); ++i) {
    if (i == in.size() || in[i] == '.') {
      parts.push_back(in.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool ends_in_number(Bytes domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const Bytes last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts. All but the last are single bytes, and the last fills the bytes that
// remain. For 127.1, n is 2, so the last part must be below 2^24, and 1 + (127 << 24) is written
// as 127.0.0.1.
std::optional<std::string> parse_ipv4(Bytes in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (Bytes part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t n = numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Parses the text between the brackets into eight 16-bit pieces and returns the normalised form
// with brackets. piece is the next index to fill; compress is the index where the pieces after
// "::" begin.
std::optional<std::string> parse_ipv6(Bytes in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Past the end this gives NUL, which matches no test, so the look-ahead needs no length check.
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto eof = [&] { return p >= in.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      // A second "::" would leave it open how many zeros each one stands for.
      if (compress) return std::nullopt;
      ++p;
      // Stepping over one index leaves a zero piece there, so "::" stands for at least one.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && is_hex(in[p])) {
      value = value * 16 + hex_value(in[p]);
      ++p;
      ++length;
    }
    if (!eof() && in[p] == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are the first decimal part, so go back and read them again.
      // The IPv4 tail needs two free pieces, hence the limit of 6 below.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is_digit(in[p])) return std::nullopt;
        while (!eof() && is_digit(in[p])) {
          const unsigned digit = in[p] - '0';
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            // A part may be 0, but no digit may follow a leading zero: 01 is refused.
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share a piece: 192 then 168 give 192 * 256 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The tail has stored its own pieces and ends the address, so the assignment after this
      // chain must be skipped.
      break;
    } else if (!eof() && in[p] == ':') {
      ++p;
      // A single colon at the very end, as in 1:2:, is refused. In 1:: the second colon is still
      // there and is handled at the top of the loop.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end and leaves zeros between. For 1::2, piece is 3
    // and compress is 2, so one swap exchanges pieces 7 and 2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> run_start;
  std::size_t run_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_len) run_start = i, run_len = j - i;
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (run_start && i >= *run_start && i < *run_start + run_len) {
      // The piece before the run has already written one colon, so a second completes "::". A run
      // at the start has no such piece and writes both.
      if (i == *run_start) out += (i == 0) ? "::" : ":";
      continue;
    }
    std::string hex;
    // The hex.empty() test makes a zero outside the run print as 0 rather than as nothing.
    for (unsigned v = address[i]; v != 0 || hex.empty(); v >>= 4)
      hex.insert(hex.begin(), kHex[v & 0xF]);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool is_forbidden_domain_byte(unsigned char b) {
  if (b <= 0x20 || b == 0x7F) return true;
  switch (b) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A plain ASCII name is only lowercased. Names with non-ASCII bytes or a label starting with xn--
// go through libidn2, and none comes back when it refuses them.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain) {
    for (Bytes label : split_dots(domain)) {
      if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' &&
          label[2] == '-' && label[3] == '-') {
        plain = false;
      }
    }
  }
  if (plain) {
    std::string out = domain;
    for (char& c : out) c = lower(c);
    return out;
  }
  // Percent-decoding can produce ill-formed bytes although the URL text was valid UTF-8, for
  // example from %FF.
  if (!is_utf8(domain)) return std::nullopt;
  char* ascii = nullptr;
  if (idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()),
                     reinterpret_cast<std::uint8_t**>(&ascii), IDN2_NONTRANSITIONAL) != IDN2_OK) {
    return std::nullopt;
  }
  std::string out = ascii;
  idn2_free(ascii);
  for (char& c : out) c = lower(c);
  return out;
}

// Forbidden bytes are checked after decoding and conversion, so a slash written as %2F is refused
// too. A name that ends in a number must be a valid IPv4 address or the host fails.
std::optional<std::string> parse_host(Bytes in) {
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return std::nullopt;
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  const std::string domain = percent_decode(in);
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_single_dot(Bytes s) { return s == "." || s == "%2e" || s == "%2E"; }

// An escaped dot counts as a dot, because percent_encode leaves escapes alone. Four bytes are one
// dot and one escape, as in .%2e; six bytes are two escapes.
bool is_double_dot(Bytes s) {
  if (s == "..") return true;
  if (s.size() == 4)
    return (s[0] == '.' && is_single_dot(s.substr(1))) ||
           (s[3] == '.' && is_single_dot(s.substr(0, 3)));
  return s.size() == 6 && is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
}

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool same_origin(const HttpsUrl& a, const HttpsUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

std::optional<std::string> configured_https_url(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.size() < 8 || trimmed.substr(0, 8) != "https://") return std::nullopt;
  if (contains_white_space(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<HttpsUrl> parse_https_url(std::string_view text) {
  if (contains_white_space(text) || !is_utf8(text)) return std::nullopt;
  // Leading and trailing C0 controls are stripped (blanks are already refused).
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);

  // Scheme.
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  std::size_t p = 0;
  std::string scheme;
  while (p < text.size() && (is_alpha(text[p]) || is_digit(text[p]) || text[p] == '+' ||
                             text[p] == '-' || text[p] == '.')) {
    scheme += lower(text[p++]);
  }
  if (p >= text.size() || text[p] != ':' || scheme != "https") return std::nullopt;
  ++p;

  // Any run of slashes or backslashes leads to the authority.
  while (p < text.size() && is_path_separator(text[p])) ++p;
  std::size_t end = p;
  while (end < text.size() && !is_path_separator(text[end]) && text[end] != '?' &&
         text[end] != '#') {
    ++end;
  }
  Bytes authority = text.substr(p, end - p);
  p = end;

  const std::size_t at = authority.rfind('@');
  if (at != Bytes::npos) {
    // User name and password are both empty only for "" and ":".
    const Bytes userinfo = authority.substr(0, at);
    if (!userinfo.empty() && userinfo != ":") return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  if (authority.empty()) return std::nullopt;

  // Colons inside brackets belong to the IPv6 address, so [::1]:8443 splits at the colon after the
  // bracket. Without a port, colon stays npos and the whole authority is the host.
  std::size_t colon = Bytes::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const Bytes host_text = authority.substr(0, colon);
  if (host_text.empty()) return std::nullopt;

  HttpsUrl url;
  url.scheme = "https";
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = *host;

  if (colon != Bytes::npos) {
    const Bytes port_text = authority.substr(colon + 1);
    std::uint32_t port = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + (c - '0');
      // Checked after each digit, so port cannot overflow however long the text is.
      if (port > 65535) return std::nullopt;
    }
    if (!port_text.empty() && port != 443) url.port = static_cast<std::uint16_t>(port);
  }

  // Path.
  std::vector<std::string> segments;
  if (p < text.size() && is_path_separator(text[p])) ++p;
  std::string buffer;
  // Encoded bytes gather in buffer until a separator, ?, # or the end closes the segment. For
  // /a/../b/. the loop adds a, removes it, adds b and then an empty segment, which makes the path
  // /b/ in the end.
  for (;; ++p) {
    const bool at_end = p >= text.size();
    const char c = at_end ? '\0' : text[p];
    if (at_end || is_path_separator(c) || c == '?' || c == '#') {
      const bool separator = !at_end && is_path_separator(c);
      if (is_double_dot(buffer)) {
        // At the root there is nothing to remove, and a surplus ".." is dropped.
        if (!segments.empty()) segments.pop_back();
        // A dot segment at the end names a directory; the empty segment keeps the trailing slash.
        if (!separator) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!separator) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (!separator) break;
    } else {
      percent_encode(text.substr(p, 1), EncodeSet::kPath, buffer);
    }
  }
  for (const auto& segment : segments) url.path += "/" + segment;

  // Query and fragment.
  if (p < text.size() && text[p] == '?') {
    const std::size_t hash = text.find('#', p + 1);
    // Set even when nothing follows the question mark, so an empty query stays distinct from none
    // and href keeps the mark.
    url.query.emplace();
    percent_encode(text.substr(p + 1, hash == Bytes::npos ? Bytes::npos : hash - p - 1),
                   EncodeSet::kQuery, *url.query);
    p = hash == Bytes::npos ? text.size() : hash;
  }
  if (p < text.size() && text[p] == '#') {
    url.fragment.emplace();
    percent_encode(text.substr(p + 1), EncodeSet::kFragment, *url.fragment);
  }

  url.href = "https://" + url.host;
  if (url.port) url.href += ":" + std::to_string(*url.port);
  url.href += url.path;
  if (url.query) url.href += "?" + *url.query;
  if (url.fragment) url.href += "#" + *url.fragment;
  return url;
}

}  // namespace brelvane
