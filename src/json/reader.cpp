/*
 * Reads JSON in one forward pass over the text and reports a failure with its line and column.
 * peek names the kind of the next value without consuming it; the typed readers check that kind
 * and then consume. Containers are opened with begin_object or begin_array and walked with
 * next_member or next_element until more is false. The first failure is kept and later reads
 * return false, so calls can be chained. finish comes after the last value and refuses trailing
 * text.
 */
#include "json/reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "json/writer.h"

namespace brelvane::json {

std::string ReadError::with_position() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Bytes that a string may hold as they are: no control byte, quote, backslash or non-ASCII.
constexpr auto kPlain = [] {
  // DEL (0x7F) counts as plain. Bytes from 0x80 up stay false so that they go through the UTF-8
  // check.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The escape reader passes no surrogates and nothing above 0x10FFFF. The lead byte tells the
// length and each further byte carries six bits: 0x20AC gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at s (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* s, std::size_t avail) {
  const Utf8Sequence seq = next_utf8(std::string_view(reinterpret_cast<const char*>(s), avail));
  return seq.code_point ? seq.length : 0;
}

std::string debug_string(std::string_view s) {
  std::string out = "string \"";
  for (char ch : s) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(ch));
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string describe(const Number& n) {
  switch (n.form) {
    case Number::unsigned_int:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::negative_int:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::floating:
      break;
  }
  return "floating point `" + format_f64(n.f) + "`";
}

// Keeps the first error, so a failure reported by an outer reader after an inner one changes
// nothing. The result is false in every case, which lets callers return it directly. Newlines are
// counted only here, up to pos_, so reading itself needs no line count.
bool Reader::fail(std::string message) {
  if (failed()) return false;
  error_.message = std::move(message);
  std::size_t line = 1, line_start = 0;
  const char* base = text_.data();
  const char* end = base + pos_;
  for (const char* p = base; p < end;) {
    const void* nl = std::memchr(p, '\n', end - p);
    if (!nl) break;
    p = static_cast<const char*>(nl) + 1;
    ++line;
    line_start = p - base;
  }
  error_.line = line;
  // Counts bytes, not characters. A caller that has stepped past the offending byte gets a column
  // counted from 1: in [1 2] the 2 is at offset 3, pos_ is 4 and so is the column.
  error_.column = pos_ - line_start;
  return false;
}

void Reader::skip_ws() {
  while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_]))) ++pos_;
}

// Consumes only white space on success, so a second call gives the same answer. The kind rests on
// the first byte alone: a t promises a boolean, but the word is checked later by expect_word.
bool Reader::peek(Kind& kind) {
  if (failed()) return false;
  skip_ws();
  if (pos_ >= text_.size()) return fail("EOF while parsing a value");
  switch (text_[pos_]) {
    case 'n':
      kind = Kind::null;
      return true;
    case 't':
    case 'f':
      kind = Kind::boolean;
      return true;
    case '"':
      kind = Kind::string;
      return true;
    case '[':
      kind = Kind::array;
      return true;
    case '{':
      kind = Kind::object;
      return true;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      kind = Kind::number;
      return true;
    default:
      ++pos_;
      return fail("expected value");
  }
}

// On a mismatch the matching bytes are passed over to place the error: the text nul reports EOF,
// while nulx stops on the x and reports column 4.
bool Reader::expect_word(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) {
    std::size_t n = 0;
    while (pos_ + n < text_.size() && n < word.size() && text_[pos_ + n] == word[n]) ++n;
    pos_ += n;
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    ++pos_;
    return fail("expected ident");
  }
  pos_ += word.size();
  return true;
}

bool Reader::read_null() {
  Kind k;
  if (!peek(k)) return false;
  if (k != Kind::null) return invalid_type("unit");
  return expect_word("null");
}

bool Reader::read_bool(bool& out) {
  Kind k;
  if (!peek(k)) return false;
  if (k != Kind::boolean) return invalid_type("a boolean");
  out = text_[pos_] == 't';
  return expect_word(out ? "true" : "false");
}

// Checks the JSON grammar by hand before converting, since from_chars would also take forms such
// as 01. Whole numbers stay exact while they fit in 64 bits, unsigned without a minus sign and
// signed with one; the rest become doubles.
bool Reader::read_number(Number& out) {
  Kind k;
  if (!peek(k)) return false;
  if (k != Kind::number) return invalid_type("a number");
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  auto digit = [&](std::size_t p) { return p < n && text_[p] >= '0' && text_[p] <= '9'; };
  if (!digit(pos_)) {
    if (pos_ >= n) return fail("EOF while parsing a value");
    ++pos_;
    return fail("invalid number");
  }
  const std::size_t int_start = pos_;
  // A leading zero must stand alone: 0 and 0.5 pass, 01 fails.
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit(pos_)) {
      ++pos_;
      return fail("invalid number");
    }
  } else {
    while (digit(pos_)) ++pos_;
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  if (pos_ < n && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (!digit(pos_)) {
      if (pos_ >= n) return fail("EOF while parsing a value");
      ++pos_;
      return fail("invalid number");
    }
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) {
      if (pos_ >= n) return fail("EOF while parsing a value");
      ++pos_;
      return fail("invalid number");
    }
    while (digit(pos_)) ++pos_;
  }
  if (!is_float) {
    std::uint64_t mag = 0;
    auto r = std::from_chars(text_.data() + int_start, text_.data() + int_end, mag);
    // Too large a number, such as 18446744073709551616, fails this test and goes on to the double
    // conversion.
    if (r.ec == std::errc()) {
      if (!negative) {
        out.form = Number::unsigned_int;
        out.u = mag;
        return true;
      }
      // The magnitude may reach 2^63, one more than the signed maximum, for -9223372036854775808.
      // Negating in unsigned arithmetic avoids signed overflow. One lower, -9223372036854775809,
      // becomes a double.
      if (mag <= (std::uint64_t{1} << 63)) {
        out.form = Number::negative_int;
        out.i = static_cast<std::int64_t>(~mag + 1);
        return true;
      }
    }
  }
  out.form = Number::floating;
  const char* b = text_.data() + start;
  const char* e = text_.data() + pos_;
  auto r = std::from_chars(b, e, out.f);
  // from_chars reports overflow and underflow alike, so strtod tells them apart: 1e400 gives
  // infinity and is refused, while 1e-400 gives zero and is accepted. The copy supplies the
  // terminator that strtod needs.
  if (r.ec == std::errc::result_out_of_range) {
    std::string copy(b, e);
    out.f = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(out.f)) return fail("number out of range");
  } else if (r.ec != std::errc()) {
    return fail("invalid number");
  }
  return true;
}

bool Reader::parse_hex4(unsigned& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    char c = text_[pos_++];
    unsigned v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return fail("invalid escape");
    out = out * 16 + v;
  }
  return true;
}

// At the opening quote. With `direct`, a string without escapes is given as a view of the text
// and `out` is left alone; `out` null validates only.
bool Reader::read_string_raw(std::string& out, std::string_view* direct) {
  ++pos_;
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  // Start of the bytes not yet copied to out. They are copied as a block at the next escape or at
  // the closing quote.
  std::size_t run = pos_;
  bool escaped = false;
  for (;;) {
    while (pos_ < n && kPlain[s[pos_]]) ++pos_;
    if (pos_ >= n) return fail("EOF while parsing a string");
    unsigned char c = s[pos_];
    if (c == '"') {
      // Without escapes the view points into the text and nothing is copied. After an escape it
      // points into out, so it holds only while out is unchanged.
      if (direct && !escaped) {
        *direct = text_.substr(run, pos_ - run);
      } else {
        out.append(text_.data() + run, pos_ - run);
        if (direct) *direct = out;
      }
      ++pos_;
      return true;
    }
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(s + pos_, n - pos_);
      if (len == 0) {
        ++pos_;
        return fail("invalid unicode code point");
      }
      pos_ += len;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // backslash
    if (!escaped && direct) out.clear();
    escaped = true;
    out.append(text_.data() + run, pos_ - run);
    ++pos_;
    if (pos_ >= n) return fail("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        unsigned cp;
        if (!parse_hex4(cp)) return false;
        // A low half may only follow a high half. Refusing it here keeps append_utf8 from encoding
        // a surrogate.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            if (pos_ >= n) return fail("EOF while parsing a string");
            return fail("unexpected end of hex escape");
          }
          pos_ += 2;
          unsigned lo;
          if (!parse_hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
          // Each half gives ten bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200, which is
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return fail("invalid escape");
    }
    run = pos_;
  }
}

// The text is appended to out, so a caller that wants this string alone passes an empty one.
bool Reader::read_string(std::string& out) {
  Kind k;
  if (!peek(k)) return false;
  if (k != Kind::string) return invalid_type("a string");
  return read_string_raw(out, nullptr);
}

// Steps over the opening bracket and counts a level. next_member and next_element take the level
// off again at the closing bracket, so a container must be walked to its end. The limit bounds the
// recursion of skip_value and read_value.
bool Reader::enter() {
  ++pos_;
  if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
  return true;
}

bool Reader::begin_object() {
  Kind k;
  if (!peek(k)) return false;
  if (k != Kind::object) return invalid_type("a map");
  return enter();
}

bool Reader::begin_array() {
  Kind k;
  if (!peek(k)) return false;
  if (k != Kind::array) return invalid_type("a sequence");
  return enter();
}

// Start with first true, and read or skip exactly one value after each call that sets more. The
// colon is consumed here. The key is a view of the text or, if it had escapes, of key_scratch_,
// which the next call or skip_value may overwrite, so copy it to keep it.
bool Reader::next_member(bool& first, bool& more, std::string_view& key) {
  if (failed()) return false;
  skip_ws();
  if (pos_ >= text_.size()) return fail("EOF while parsing an object");
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  if (!first) {
    if (c != ',') {
      ++pos_;
      return fail("expected `,` or `}`");
    }
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    c = text_[pos_];
    if (c == '}') {
      ++pos_;
      return fail("trailing comma");
    }
  }
  if (c != '"') {
    ++pos_;
    return fail("key must be a string");
  }
  key_scratch_.clear();
  if (!read_string_raw(key_scratch_, &key)) return false;
  skip_ws();
  if (pos_ >= text_.size()) return fail("EOF while parsing an object");
  if (text_[pos_] != ':') {
    ++pos_;
    return fail("expected `:`");
  }
  ++pos_;
  first = false;
  more = true;
  return true;
}

// Follows the protocol of next_member. A comma at the very end of the text passes here, and the
// reader of the element then reports the EOF.
bool Reader::next_element(bool& first, bool& more) {
  if (failed()) return false;
  skip_ws();
  if (pos_ >= text_.size()) return fail("EOF while parsing a list");
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  if (!first) {
    if (c != ',') {
      ++pos_;
      return fail("expected `,` or `]`");
    }
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return fail("trailing comma");
    }
  }
  first = false;
  more = true;
  return true;
}

// Checks a value as strictly as read_value does, but builds no Json from it.
bool Reader::skip_value() {
  Kind k;
  if (!peek(k)) return false;
  switch (k) {
    case Kind::null:
      return expect_word("null");
    case Kind::boolean:
      return expect_word(text_[pos_] == 't' ? "true" : "false");
    case Kind::number: {
      Number n;
      return read_number(n);
    }
    case Kind::string: {
      std::string_view unused;
      key_scratch_.clear();
      return read_string_raw(key_scratch_, &unused);
    }
    case Kind::array: {
      if (!enter()) return false;
      bool first = true, more = true;
      while (next_element(first, more) && more)
        if (!skip_value()) return false;
      // The loop also ends when next_element fails, so the error state tells a closed array from a
      // broken one.
      return !failed();
    }
    case Kind::object: {
      if (!enter()) return false;
      bool first = true, more = true;
      std::string_view key;
      while (next_member(first, more, key) && more)
        if (!skip_value()) return false;
      return !failed();
    }
  }
  return false;
}

bool Reader::read_value(Json& out) {
  Kind k;
  if (!peek(k)) return false;
  switch (k) {
    case Kind::null:
      out = nullptr;
      return expect_word("null");
    case Kind::boolean: {
      bool b;
      if (!read_bool(b)) return false;
      out = b;
      return true;
    }
    case Kind::number: {
      Number n;
      if (!read_number(n)) return false;
      if (n.form == Number::unsigned_int)
        out = n.u;
      else if (n.form == Number::negative_int)
        out = n.i;
      else
        out = n.f;
      return true;
    }
    case Kind::string: {
      std::string s;
      if (!read_string_raw(s, nullptr)) return false;
      out = std::move(s);
      return true;
    }
    case Kind::array: {
      if (!enter()) return false;
      // Set before the loop so that an empty array comes out as an array and does not keep the old
      // value of out.
      out = Json::array();
      bool first = true, more = true;
      while (next_element(first, more) && more) {
        Json e;
        if (!read_value(e)) return false;
        out.push_back(std::move(e));
      }
      return !failed();
    }
    case Kind::object: {
      if (!enter()) return false;
      out = Json::object();
      bool first = true, more = true;
      std::string_view key;
      while (next_member(first, more, key) && more) {
        // Copied before the value is read, since keys of nested objects may overwrite the scratch
        // buffer that the view points to.
        std::string name(key);
        Json v;
        if (!read_value(v)) return false;
        out[std::move(name)] = std::move(v);  // a repeated key keeps its last value
      }
      return !failed();
    }
  }
  return false;
}

bool Reader::finish() {
  if (failed()) return false;
  skip_ws();
  if (pos_ < text_.size()) {
    ++pos_;
    return fail("trailing characters");
  }
  return true;
}

// Scalars are consumed before the failure, so a malformed one gives its own error and the position
// is the value's end. An array or object is not entered and the position stays before its bracket.
// For 5 where a boolean is wanted, the message names the integer 5 and the column is 1.
bool Reader::invalid_type(std::string_view expected) {
  Kind k;
  if (!peek(k)) return false;
  std::string what;
  switch (k) {
    case Kind::null:
      if (!expect_word("null")) return false;
      what = "null";
      break;
    case Kind::boolean: {
      bool b = text_[pos_] == 't';
      if (!expect_word(b ? "true" : "false")) return false;
      what = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::number: {
      Number n;
      if (!read_number(n)) return false;
      what = describe(n);
      break;
    }
    case Kind::string: {
      std::string s;
      if (!read_string_raw(s, nullptr)) return false;
      what = debug_string(s);
      break;
    }
    case Kind::array:
      what = "sequence";
      break;
    case Kind::object:
      what = "map";
      break;
  }
  return fail("invalid type: " + what + ", expected " + std::string(expected));
}

// On failure out may hold part of the value; error is written only then.
bool parse_value(std::string_view text, Json& out, ReadError& error) {
  Reader r(text);
  if (r.read_value(out) && r.finish()) return true;
  error = r.error();
  return false;
}

}  // namespace brelvane::json
