/*
 * Turns values into JSON text without white space, pushed piece by piece into a Sink whose put may
 * refuse. A failed put ends the write at once, and the pieces accepted before it stay in the sink.
 * Containers share an Open state between their begin, separator and end calls, so one state must
 * follow one container from start to close. write_value walks a whole Json tree through these same
 * primitives, recursing for nested arrays and objects.
 */
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace brelvane::json {

// A piece is taken whole or not at all. Comparing with the room left, rather than adding the
// sizes, keeps a huge piece from wrapping the sum.
Status BoundedSink::put(std::string_view piece) {
  if (piece.size() > limit_ - bytes_.size()) {
    overflow_ = true;
    return fail(std::string(kRequestLimitError));
  }
  // Doubling, but never past the limit.
  std::size_t need = bytes_.size() + piece.size();
  // With limit 100, 40 bytes held, capacity 40 and a piece of 10, need is 50 and 80 is reserved;
  // at capacity 60 the doubled 120 would be cut to 100.
  if (need > bytes_.capacity())
    bytes_.reserve(std::min(limit_, std::max(need, 2 * bytes_.capacity())));
  bytes_.append(piece);
  return {};
}

// Returns the failed Status from the enclosing function, so it fits only functions returning
// Status.
#define TRY(expr)            \
  do {                       \
    Status s_ = (expr);      \
    if (!s_.ok()) return s_; \
  } while (0)

// An empty object is complete after this call: both braces go out together and end_object then
// adds nothing. has_members must therefore match what follows.
Status begin_object(Sink& sink, bool has_members, Open& state) {
  state = has_members ? Open::first : Open::empty;
  return sink.put(has_members ? "{" : "{}");
}

Status write_key(Sink& sink, Open& state, std::string_view key) {
  if (state != Open::first) TRY(sink.put(","));
  state = Open::rest;
  TRY(write_string(sink, key));
  return sink.put(":");
}

Status end_object(Sink& sink, Open state) {
  if (state == Open::empty) return {};
  return sink.put("}");
}

Status begin_array(Sink& sink, bool has_elements, Open& state) {
  state = has_elements ? Open::first : Open::empty;
  return sink.put(has_elements ? "[" : "[]");
}

// Call before each element; the first call only moves the state on, later ones write the comma.
Status next_element(Sink& sink, Open& state) {
  if (state == Open::first) {
    state = Open::rest;
    return {};
  }
  return sink.put(",");
}

Status end_array(Sink& sink, Open state) {
  if (state == Open::empty) return {};
  return sink.put("]");
}

Status write_string(Sink& sink, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  TRY(sink.put("\""));
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and fall below 0x20;
    // they pass through unchanged.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the plain bytes gathered since the last escape. For a, line feed, b: "a" goes out at
    // i = 1, run becomes 2, the escape follows, and "b" is left for the put after the loop.
    if (i > run) TRY(sink.put(text.substr(run, i - run)));
    run = i + 1;
    char esc[6] = {'\\', 0, 0, 0, 0, 0};
    std::size_t n = 2;
    switch (c) {
      case '"':
        esc[1] = '"';
        break;
      case '\\':
        esc[1] = '\\';
        break;
      case 0x08:
        esc[1] = 'b';
        break;
      case 0x09:
        esc[1] = 't';
        break;
      case 0x0A:
        esc[1] = 'n';
        break;
      case 0x0C:
        esc[1] = 'f';
        break;
      case 0x0D:
        esc[1] = 'r';
        break;
      default:
        esc[1] = 'u';
        esc[2] = '0';
        esc[3] = '0';
        esc[4] = kHex[c >> 4];
        esc[5] = kHex[c & 15];
        n = 6;
    }
    TRY(sink.put(std::string_view(esc, n)));
  }
  if (text.size() > run) TRY(sink.put(text.substr(run)));
  return sink.put("\"");
}

Status write_u64(Sink& sink, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return sink.put(std::string_view(buf, r.ptr - buf));
}

Status write_u32(Sink& sink, std::uint32_t v) { return write_u64(sink, v); }

Status write_i64(Sink& sink, std::int64_t v) {
  char buf[24];
  char* p = buf;
  std::uint64_t mag = static_cast<std::uint64_t>(v);
  if (v < 0) {
    *p++ = '-';
    // Negating in unsigned arithmetic also works for the lowest value, whose magnitude
    // 9223372036854775808 doesn't fit in int64_t.
    mag = ~mag + 1;
  }
  auto r = std::to_chars(p, buf + sizeof buf, mag);
  return sink.put(std::string_view(buf, r.ptr - buf));
}

Status write_i32(Sink& sink, std::int32_t v) { return write_i64(sink, v); }

// Takes the shortest digits that read back to the same double, then places the point itself. NaN
// and infinities, which JSON can't express, become null.
std::string format_f64(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  // atoi accepts the leading plus sign and zero of an exponent such as "+03".
  int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  int n = static_cast<int>(digits.size());
  if (exp >= -5 && exp <= 15) {
    if (exp >= 0) {
      // All digits lie before the point: 1500 gives digits "15" and exp 3, so two zeros are added.
      // The ".0" makes it read back as floating, not as an integer.
      if (n <= exp + 1) {
        out += digits;
        out.append(exp + 1 - n, '0');
        out += ".0";
      } else {
        // 12.5 gives digits "125" and exp 1, split after two digits.
        out.append(digits, 0, exp + 1);
        out.push_back('.');
        out.append(digits, exp + 1);
      }
    } else {
      out += "0.";
      // 0.0015 has exp -3, hence two zeros between the point and "15".
      out.append(-exp - 1, '0');
      out += digits;
    }
  } else {
    // Outside -5 to 15 the exponent stays, signed but without padding: 1e16 gives "1e+16", 1.5e-7
    // gives "1.5e-7".
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    out += std::to_string(exp < 0 ? -exp : exp);
  }
  return out;
}

Status write_f64(Sink& sink, double v) { return sink.put(format_f64(v)); }

Status write_bool(Sink& sink, bool v) { return sink.put(v ? "true" : "false"); }

Status write_null(Sink& sink) { return sink.put("null"); }

Status write_value(Sink& sink, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return write_null(sink);
    case Json::value_t::boolean:
      return write_bool(sink, value.get<bool>());
    case Json::value_t::number_unsigned:
      return write_u64(sink, value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return write_i64(sink, value.get<std::int64_t>());
    case Json::value_t::number_float:
      return write_f64(sink, value.get<double>());
    case Json::value_t::string:
      // Borrows the stored string instead of copying it.
      return write_string(sink, value.get_ref<const std::string&>());
    case Json::value_t::binary:
      return write_null(sink);
    case Json::value_t::array: {
      Open st;
      TRY(begin_array(sink, !value.empty(), st));
      for (const Json& e : value) {
        TRY(next_element(sink, st));
        TRY(write_value(sink, e));
      }
      return end_array(sink, st);
    }
    case Json::value_t::object: {
      // nlohmann keeps object members in a std::map ordered by std::string, i.e. by bytes.
      Open st;
      TRY(begin_object(sink, !value.empty(), st));
      for (auto it = value.begin(); it != value.end(); ++it) {
        // Same comma rule as write_key, but the colon is left to write_member_value.
        if (st != Open::first) TRY(sink.put(","));
        st = Open::rest;
        TRY(write_string(sink, it.key()));
        TRY(write_member_value(sink, it.value()));
      }
      return end_object(sink, st);
    }
  }
  return write_null(sink);
}

Status write_member_value(Sink& sink, const Json& value) {
  TRY(sink.put(":"));
  return write_value(sink, value);
}

std::string to_text(const Json& value) {
  StringSink sink;
  (void)write_value(sink, value);
  return std::move(sink.text());
}

}  // namespace brelvane::json
