/*
 * Turns the bytes of a Type 1 font program into a Type1Font, with parse_type1 as the driver. The
 * container is split into a cleartext and an encrypted part; the first yields names, metrics and
 * encoding, the second, once decrypted, the hint values and the glyph programs. Both parts are
 * read through a Lexer whose position is shared: a helper called after a key takes over the tokens
 * of that key's value. Glyph programs are decrypted after the whole private part has been read,
 * because that step needs its lenIV. Type1Font's matrix methods then relate glyph coordinates to
 * font units. Input that cannot be used ends in an error value with a code.
 */
#include "formats/type1_font.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "util/numeric.h"

namespace cindral {
namespace {

// The code stays the same for all these failures; the reason parameter tells them apart.
FaceError rebuild_failed(std::string reason) {
  return face_error("rebuild_failed", {{"reason", std::move(reason)}});
}

// NUL counts as white space, as PostScript defines it. split_pfa also relies on this set when it
// trims the trailer and skips breaks between hex digits.
bool is_space(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}
bool is_delim(std::uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}
// Returns -1 for a byte that is not a hex digit, so callers test the sign before they use the
// value.
int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class Tok { end, number, literal, name, string, hexstring, open, close };

// A default Token has kind end. Besides marking the end of input, it serves as a "no token" filler
// in the look-behind windows of parse_encoding and parse_private.
struct Token {
  Tok kind = Tok::end;
  std::string text;  // name (without '/'), string contents, or the bracket
  double number = 0;
  // True for 12 and 16#C, false for 12.0 and 1e2. Character codes and charstring lengths are
  // accepted only when this is set.
  bool integer = false;
};

// A PostScript tokenizer for font programs; total over any bytes.
class Lexer {
 public:
  explicit Lexer(ByteSpan data) : data_(data) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= data_.size(); }

  // The n raw bytes after the single separator that follows RD; none when they do not fit.
  std::optional<ByteSpan> raw_after_separator(std::size_t n) {
    if (pos_ >= data_.size()) return std::nullopt;
    // Exactly one byte is skipped, whatever it is. Skipping a run of white space would eat the
    // start of a charstring, whose encrypted bytes can have any value.
    std::size_t start = pos_ + 1;
    // Comparing n with the remaining size, instead of adding start and n, keeps a huge length from
    // wrapping around. The position has not moved yet when this fails.
    if (start > data_.size() || n > data_.size() - start) return std::nullopt;
    pos_ = start + n;
    return data_.subspan(start, n);
  }

  // Each call either consumes at least one byte or returns an end token, so loops over next()
  // finish. It stops right behind the token without taking the following separator, which is what
  // raw_after_separator counts on after RD.
  Token next() {
    Token t;
    // Loops because white space may follow a comment and another comment may follow that.
    for (;;) {
      while (pos_ < data_.size() && is_space(data_[pos_])) ++pos_;
      if (pos_ < data_.size() && data_[pos_] == '%') {
        while (pos_ < data_.size() && data_[pos_] != '\r' && data_[pos_] != '\n') ++pos_;
        continue;
      }
      break;
    }
    if (pos_ >= data_.size()) return t;
    std::uint8_t c = data_[pos_];
    if (c == '(') {
      t.kind = Tok::string;
      read_string(t.text);
      return t;
    }
    if (c == '<') {
      // The double bracket must be tested before the hex string, since both begin with the same
      // byte. It gets its own text so that read_array_value can refuse a dictionary.
      if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
        pos_ += 2;
        t.kind = Tok::open;
        t.text = "<<";
        return t;
      }
      ++pos_;
      t.kind = Tok::hexstring;
      int hi = -1;
      while (pos_ < data_.size() && data_[pos_] != '>') {
        int v = hex_value(data_[pos_++]);
        // Anything that is not a hex digit is passed over, white space and stray characters alike.
        if (v < 0) continue;
        if (hi < 0) {
          hi = v;
        } else {
          t.text.push_back(static_cast<char>(hi * 16 + v));
          hi = -1;
        }
      }
      // An odd last digit is padded with a zero: <416> gives the bytes 0x41 and 0x60.
      if (hi >= 0) t.text.push_back(static_cast<char>(hi * 16));
      if (pos_ < data_.size()) ++pos_;
      return t;
    }
    if (c == '>' && pos_ + 1 < data_.size() && data_[pos_ + 1] == '>') {
      pos_ += 2;
      t.kind = Tok::close;
      t.text = ">>";
      return t;
    }
    if (c == '[' || c == '{') {
      ++pos_;
      t.kind = Tok::open;
      t.text = std::string(1, static_cast<char>(c));
      return t;
    }
    if (c == ']' || c == '}') {
      ++pos_;
      t.kind = Tok::close;
      t.text = std::string(1, static_cast<char>(c));
      return t;
    }
    // From here the token is a name, a literal name or a number. A lone slash yields a literal
    // with empty text, which is legal PostScript.
    bool literal = false;
    if (c == '/') {
      literal = true;
      ++pos_;
      if (pos_ < data_.size() && data_[pos_] == '/') ++pos_;  // immediately evaluated name
    }
    std::size_t start = pos_;
    while (pos_ < data_.size() && !is_space(data_[pos_]) && !is_delim(data_[pos_])) ++pos_;
    // Without this step a delimiter that opens nothing would be neither consumed nor reported, and
    // the caller would see the same position forever.
    if (pos_ == start && !literal) {
      ++pos_;  // a stray delimiter such as ')' or '>'
      t.kind = Tok::name;
      t.text = std::string(1, static_cast<char>(c));
      return t;
    }
    t.text.assign(reinterpret_cast<const char*>(data_.data()) + start, pos_ - start);
    t.kind = literal ? Tok::literal : Tok::name;
    // A literal such as /12 stays a name; the number test applies to bare tokens only.
    if (!literal) parse_number(t);
    return t;
  }

 private:
  // Reads from the opening parenthesis to its partner. Balanced inner parentheses are kept as
  // text: (a(b)c) gives a(b)c. If the input ends first, what was gathered so far is the result.
  void read_string(std::string& out) {
    ++pos_;
    std::size_t depth = 1;
    while (pos_ < data_.size()) {
      std::uint8_t c = data_[pos_++];
      if (c == '\\') {
        if (pos_ >= data_.size()) break;
        std::uint8_t e = data_[pos_++];
        switch (e) {
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          // A backslash before a line break joins the lines, so nothing is added. CR LF counts as
          // one break.
          case '\r':
            if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
            break;
          case '\n':
            break;
          default:
            // Takes up to three octal digits and keeps the low eight bits: \101 gives 65, and \477
            // gives 319, cut down to 63. Any other escaped character stands for itself, which
            // covers the backslash and both parentheses.
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              for (int i = 0;
                   i < 2 && pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '7'; ++i)
                v = v * 8 + (data_[pos_++] - '0');
              out.push_back(static_cast<char>(v & 0xff));
            } else {
              out.push_back(static_cast<char>(e));
            }
        }
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return;
      out.push_back(static_cast<char>(c));
    }
  }

  // Turns a name token into a number when the whole text is one; otherwise the token stays a name.
  // The name "-|" depends on this: it starts like a number, strtod rejects it, and parse_private
  // later matches it by its text.
  static void parse_number(Token& t) {
    const std::string& s = t.text;
    if (s.empty() || s.size() > 64) return;
    // Radix notation: 16#FF is 255. An empty or invalid radix, missing digits or leftover
    // characters leave the token a name.
    std::size_t hash = s.find('#');
    if (hash != std::string::npos) {
      char* end = nullptr;
      std::string prefix = s.substr(0, hash);
      long radix = std::strtol(prefix.c_str(), &end, 10);
      if (*end || radix < 2 || radix > 36 || hash + 1 >= s.size()) return;
      long v = std::strtol(s.c_str() + hash + 1, &end, static_cast<int>(radix));
      if (*end) return;
      t.kind = Tok::number;
      t.number = static_cast<double>(v);
      t.integer = true;
      return;
    }
    char c0 = s[0];
    // The first character is checked because strtod would also accept words such as inf and nan,
    // which are ordinary names here.
    if (!(c0 == '+' || c0 == '-' || c0 == '.' || (c0 >= '0' && c0 <= '9'))) return;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (*end || end == s.c_str() || !std::isfinite(v)) return;
    t.kind = Tok::number;
    t.number = v;
    t.integer = s.find_first_of(".eE") == std::string::npos;
  }

  // A view, not a copy. The spans from raw_after_separator point into the same bytes, so the
  // buffer has to outlive both the lexer and those spans.
  ByteSpan data_;
  std::size_t pos_ = 0;
};

bool starts_with(ByteSpan data, std::string_view prefix) {
  return data.size() >= prefix.size() &&
         std::string_view(reinterpret_cast<const char*>(data.data()), prefix.size()) == prefix;
}

std::size_t find_text(ByteSpan data, std::string_view needle, std::size_t from = 0) {
  std::string_view hay(reinterpret_cast<const char*>(data.data()), data.size());
  return hay.find(needle, from);
}

// Walks the records of a PFB: the byte 0x80, a type, then for types 1 and 2 a four-byte
// little-endian length and the body. Bodies of the same type are joined, because a font may spread
// one part over several records.
FaceResult<Type1Segments> split_pfb(ByteSpan data) {
  Type1Segments seg;
  seg.container = Type1Container::pfb;
  std::size_t pos = 0;
  bool seen_binary = false;
  while (true) {
    if (pos + 2 > data.size()) return rebuild_failed("truncated_segment");
    if (data[pos] != 0x80) return rebuild_failed("bad_segment_marker");
    std::uint8_t type = data[pos + 1];
    // The end record has no length field, so it must be recognised before the six-byte header is
    // required.
    if (type == 3) break;
    if (pos + 6 > data.size()) return rebuild_failed("truncated_segment");
    // The low byte comes first: 00 10 00 00 is 4096. The top byte is widened to unsigned before
    // the shift so that it cannot land in an int's sign bit.
    std::uint32_t len = data[pos + 2] | (data[pos + 3] << 8) | (data[pos + 4] << 16) |
                        (static_cast<std::uint32_t>(data[pos + 5]) << 24);
    pos += 6;
    if (len > data.size() - pos) return rebuild_failed("truncated_segment");
    ByteSpan body = data.subspan(pos, len);
    pos += len;
    if (type == 1) {
      // Text after the binary part is the trailer of zeros and cleartomark; it holds no font data
      // and is dropped.
      if (!seen_binary) seg.cleartext.insert(seg.cleartext.end(), body.begin(), body.end());
    } else if (type == 2) {
      seen_binary = true;
      seg.encrypted.insert(seg.encrypted.end(), body.begin(), body.end());
    } else {
      return rebuild_failed("bad_segment_type");
    }
    if (pos == data.size()) break;  // a missing end record is tolerated
  }
  if (!seen_binary) return rebuild_failed("no_eexec_section");
  return seg;
}

FaceResult<Type1Segments> split_pfa(ByteSpan data) {
  Type1Segments seg;
  seg.container = Type1Container::pfa;
  std::size_t at = find_text(data, "eexec");
  if (at == std::string_view::npos) return rebuild_failed("no_eexec_section");
  std::size_t start = at + 5;
  // The cleartext keeps the word eexec itself, and parse_cleartext stops on it.
  seg.cleartext.assign(data.begin(), data.begin() + start);
  // White space between eexec and the data is not part of the encryption; decrypting it would put
  // the key sequence out of step for everything that follows.
  while (start < data.size() &&
         (data[start] == ' ' || data[start] == '\t' || data[start] == '\r' || data[start] == '\n'))
    ++start;
  // The encrypted part ends before the trailer of zeros and `cleartomark`.
  std::size_t end = data.size();
  std::string_view hay(reinterpret_cast<const char*>(data.data()), data.size());
  // The search runs from the back, since the trailer is the last thing in the file and the same
  // letters could occur earlier. A match before the data starts is ignored.
  std::size_t mark = hay.rfind("cleartomark");
  if (mark != std::string_view::npos && mark >= start) {
    end = mark;
    std::size_t zeros = 0;
    // Walks back over zeros and white space. The standard trailer has 512 zeros, so 64 is a
    // lenient threshold; with fewer, the zeros may be data and the cut moves back to the mark.
    while (end > start && (data[end - 1] == '0' || is_space(data[end - 1]))) {
      if (data[end - 1] == '0') ++zeros;
      --end;
    }
    if (zeros < 64) end = mark;  // no real trailer: keep everything before the mark
  }
  // The Type 1 format tells the two forms apart by the first four bytes: all hex digits means hex
  // text, anything else means binary.
  bool hex = end - start >= 4;
  for (std::size_t i = start; hex && i < start + 4; ++i) hex = hex_value(data[i]) >= 0;
  if (hex) {
    int hi = -1;
    for (std::size_t i = start; i < end; ++i) {
      int v = hex_value(data[i]);
      if (v < 0) {
        // White space between digits is layout. Any other non-digit ends the data, and a single
        // digit left without a partner is dropped.
        if (is_space(data[i])) continue;
        break;
      }
      if (hi < 0) {
        hi = v;
      } else {
        seg.encrypted.push_back(static_cast<std::uint8_t>(hi * 16 + v));
        hi = -1;
      }
    }
  } else {
    seg.encrypted.assign(data.begin() + start, data.begin() + end);
  }
  if (seg.encrypted.size() < 4) return rebuild_failed("no_eexec_section");
  return seg;
}

// Reads up to `limit` numbers of an array or procedure whose opening token was just read.
std::vector<double> read_number_array(Lexer& lx, std::size_t limit = 96) {
  std::vector<double> out;
  // Stops at the first closing bracket of any kind or after 4096 tokens, which bounds the work on
  // an array that is never closed. Tokens that are not numbers, and numbers beyond the limit, are
  // consumed but not kept.
  for (std::size_t i = 0; i < 4096; ++i) {
    Token t = lx.next();
    if (t.kind == Tok::end || t.kind == Tok::close) break;
    if (t.kind == Tok::number && out.size() < limit) out.push_back(t.number);
  }
  return out;
}

// Accepts both [ ] and { }, since fonts write values such as FontBBox either way. When the next
// token opens neither, that token is still consumed.
std::optional<std::vector<double>> read_array_value(Lexer& lx) {
  Token t = lx.next();
  if (t.kind != Tok::open || t.text == "<<") return std::nullopt;
  return read_number_array(lx);
}

std::optional<double> read_number_value(Lexer& lx) {
  Token t = lx.next();
  if (t.kind == Tok::number) return t.number;
  return std::nullopt;
}

void parse_encoding(Lexer& lx, Type1Font& font) {
  Token t = lx.next();
  // A bare name is a predefined encoding. With any name other than StandardEncoding the font's
  // encoding is left as it was.
  if (t.kind == Tok::name) {
    if (t.text == "StandardEncoding") {
      font.standard_encoding = true;
      font.encoding = standard_encoding_names();
    }
    return;
  }
  // `256 array ... dup <code> /<name> put ... readonly def`
  Token prev[3];
  for (std::size_t i = 0; i < 8192; ++i) {
    Token cur = lx.next();
    if (cur.kind == Tok::end) return;
    if (cur.kind == Tok::name && cur.text == "def") return;
    if (cur.kind == Tok::name && cur.text == "put" && prev[0].kind == Tok::name &&
        prev[0].text == "dup" && prev[1].kind == Tok::number && prev[1].integer &&
        prev[2].kind == Tok::literal && prev[1].number >= 0 && prev[1].number <= 255) {
      std::string& slot = font.encoding[static_cast<std::size_t>(prev[1].number)];
      // An empty string marks an unencoded slot, the same convention as in
      // standard_encoding_names. A later entry for the same code replaces an earlier one.
      slot = prev[2].text == ".notdef" ? std::string() : prev[2].text;
    }
    prev[0] = std::move(prev[1]);
    prev[1] = std::move(prev[2]);
    prev[2] = std::move(cur);
  }
}

// Looks for known keys at any nesting depth, without tracking dictionaries, so FontInfo entries
// and top-level ones are found alike. A value of the wrong type leaves the field unchanged. The
// guard bounds the number of tokens examined.
void parse_cleartext(ByteSpan text, Type1Font& font) {
  Lexer lx(text);
  bool have_name = false;
  for (std::size_t guard = 0; guard < 1000000; ++guard) {
    Token t = lx.next();
    if (t.kind == Tok::end) break;
    if (t.kind == Tok::name && t.text == "eexec") break;
    if (t.kind != Tok::literal) continue;
    const std::string& key = t.text;
    auto string_value = [&](std::string& out) {
      Token v = lx.next();
      if (v.kind == Tok::string || v.kind == Tok::hexstring) out = v.text;
    };
    // The first usable FontName wins, while the other keys take their last value.
    if (key == "FontName" && !have_name) {
      Token v = lx.next();
      if (v.kind == Tok::literal || v.kind == Tok::string) {
        font.font_name = v.text;
        have_name = true;
      }
    } else if (key == "FullName") {
      string_value(font.full_name);
    } else if (key == "FamilyName") {
      string_value(font.family_name);
    } else if (key == "Weight") {
      string_value(font.weight);
    } else if (key == "version") {
      string_value(font.version);
    } else if (key == "Notice") {
      string_value(font.notice);
    } else if (key == "Copyright") {
      string_value(font.copyright);
    } else if (key == "ItalicAngle") {
      if (auto v = read_number_value(lx)) font.italic_angle = *v;
    } else if (key == "UnderlinePosition") {
      if (auto v = read_number_value(lx)) font.underline_position = *v;
    } else if (key == "UnderlineThickness") {
      if (auto v = read_number_value(lx)) font.underline_thickness = *v;
    } else if (key == "isFixedPitch") {
      Token v = lx.next();
      if (v.kind == Tok::name) font.fixed_pitch = v.text == "true";
    } else if (key == "FontType") {
      // A number that does not convert to int becomes -1, which parse_type1 then rejects as a
      // wrong font type.
      if (auto v = read_number_value(lx)) font.font_type = to_integer<int>(*v).value_or(-1);
    } else if (key == "PaintType") {
      if (auto v = read_number_value(lx)) font.paint_type = to_integer<int>(*v).value_or(-1);
    } else if (key == "UniqueID") {
      if (auto v = read_number_value(lx)) font.unique_id = to_integer<std::int64_t>(*v);
    } else if (key == "FontBBox") {
      // Arrays of any other length are ignored as a whole, so a box or matrix is never half
      // replaced.
      if (auto v = read_array_value(lx); v && v->size() == 4)
        for (int i = 0; i < 4; ++i) font.font_bbox[i] = (*v)[i];
    } else if (key == "FontMatrix") {
      if (auto v = read_array_value(lx); v && v->size() == 6)
        for (int i = 0; i < 6; ++i) font.font_matrix[i] = (*v)[i];
    } else if (key == "Encoding") {
      parse_encoding(lx, font);
    }
  }
}

// A glyph as it stands in the private part, its charstring still encrypted. The span points into
// the buffer given to parse_private, so that buffer must stay alive until the glyphs have been
// converted.
struct RawGlyph {
  std::string name;
  ByteSpan data;
};

FaceResult<std::vector<RawGlyph>> parse_private(ByteSpan text, Type1Font& font) {
  Lexer lx(text);
  Type1Private& p = font.private_dict;
  std::vector<RawGlyph> glyphs;
  bool in_charstrings = false;
  bool seen_charstrings = false;
  // Together they tell what a charstring belongs to: `/A 120 RD` leaves the length 120 in prev1
  // and the glyph name in prev2, while `dup 5 30 RD` leaves 30 and the subroutine number 5.
  Token prev1, prev2;  // the two tokens before the current one
  for (std::size_t guard = 0; guard < 10000000; ++guard) {
    Token t = lx.next();
    if (t.kind == Tok::end) break;
    // Two usual names for the operator that reads binary data. Their definitions, such as `/RD
    // {...}`, arrive as literals and do not match. The bytes must be taken raw here, or the lexer
    // would read charstring data as tokens.
    if (t.kind == Tok::name && (t.text == "RD" || t.text == "-|")) {
      if (prev1.kind != Tok::number || !prev1.integer || prev1.number < 0)
        return rebuild_failed("bad_charstring_length");
      auto bytes = lx.raw_after_separator(static_cast<std::size_t>(prev1.number));
      if (!bytes) return rebuild_failed("truncated_charstring");
      if (in_charstrings && prev2.kind == Tok::literal) {
        glyphs.push_back({prev2.text, *bytes});
      } else if (!in_charstrings && prev2.kind == Tok::number) {
        // Subroutines are counted but their bytes are not kept.
        ++font.subr_count;
      }
      // Clears the window so that a used length or name cannot be paired with a later token.
      prev1 = prev2 = Token{};
      continue;
    }
    if (t.kind == Tok::name && t.text == "closefile") break;
    // Leaves the glyph dictionary at the first end after a glyph. An earlier end does not count,
    // and named charstrings after this point are no longer collected.
    if (t.kind == Tok::name && t.text == "end" && in_charstrings && !glyphs.empty()) {
      in_charstrings = false;
    }
    if (t.kind == Tok::literal) {
      const std::string& key = t.text;
      if (key == "CharStrings") {
        in_charstrings = true;
        seen_charstrings = true;
      } else if (key == "lenIV") {
        Token v = lx.next();
        // A number that does not fit an int becomes the largest int, so the upper limit in
        // parse_type1 refuses it.
        if (v.kind == Tok::number) p.len_iv = to_integer<int>(v.number).value_or(std::numeric_limits<int>::max());
        // The value replaces the key as the current token, so the window below records the token
        // that was really read last. As key refers to t.text, this has to come after the last use
        // of key.
        t = v;
      } else if (!in_charstrings) {
        std::vector<double>* arr = nullptr;
        std::optional<double>* num = nullptr;
        if (key == "BlueValues")
          arr = &p.blue_values;
        else if (key == "OtherBlues")
          arr = &p.other_blues;
        else if (key == "FamilyBlues")
          arr = &p.family_blues;
        else if (key == "FamilyOtherBlues")
          arr = &p.family_other_blues;
        else if (key == "StemSnapH")
          arr = &p.stem_snap_h;
        else if (key == "StemSnapV")
          arr = &p.stem_snap_v;
        else if (key == "StdHW")
          num = &p.std_hw;
        else if (key == "StdVW")
          num = &p.std_vw;
        else if (key == "BlueScale")
          num = &p.blue_scale;
        else if (key == "BlueShift")
          num = &p.blue_shift;
        else if (key == "BlueFuzz")
          num = &p.blue_fuzz;
        else if (key == "ExpansionFactor")
          num = &p.expansion_factor;
        if (arr) {
          if (auto v = read_array_value(lx)) *arr = *v;
          t = Token{};
        } else if (num && (key == "StdHW" || key == "StdVW")) {
          if (auto v = read_array_value(lx); v && !v->empty()) *num = (*v)[0];
          t = Token{};
        } else if (num) {
          Token v = lx.next();
          if (v.kind == Tok::number) *num = v.number;
          t = v;
        } else if (key == "ForceBold") {
          Token v = lx.next();
          p.force_bold = v.kind == Tok::name && v.text == "true";
          t = v;
        } else if (key == "LanguageGroup") {
          Token v = lx.next();
          if (v.kind == Tok::number)
            p.language_group = to_integer<int>(v.number).value_or(p.language_group);
          t = v;
        }
      }
    }
    prev2 = std::move(prev1);
    prev1 = std::move(t);
  }
  // An opened CharStrings dictionary without any glyph is refused too, so a successful result is
  // never empty.
  if (!seen_charstrings || glyphs.empty()) return rebuild_failed("no_charstrings");
  return glyphs;
}

// Reads the side bearing and advance from the hsbw or sbw that opens a charstring.
bool read_width(ByteSpan cs, double& lsb, double& advance) {
  // Numbers pile up until an operator arrives. The charstring must already be decrypted. For the
  // bytes 189 248 236 13 the stack holds 50 and 600, and hsbw makes them side bearing and advance.
  // On failure neither output is touched.
  double stack[8];
  int n = 0;
  for (std::size_t i = 0; i < cs.size();) {
    std::uint8_t v = cs[i++];
    double num;
    if (v >= 32 && v <= 246) {
      num = v - 139;
    } else if (v >= 247 && v <= 250) {
      // Two-byte numbers continue where the one-byte range of -107 to 107 ends: this form covers
      // 108 to 1131, the next one -108 to -1131. For 248 236 the sum is 256 + 236 + 108 = 600.
      if (i >= cs.size()) return false;
      num = (v - 247) * 256 + cs[i++] + 108;
    } else if (v >= 251 && v <= 254) {
      if (i >= cs.size()) return false;
      num = -(v - 251) * 256 - cs[i++] - 108;
    } else if (v == 255) {
      if (cs.size() - i < 4) return false;
      std::int32_t x = static_cast<std::int32_t>((std::uint32_t(cs[i]) << 24) | (cs[i + 1] << 16) |
                                                 (cs[i + 2] << 8) | cs[i + 3]);
      i += 4;
      num = x;
    } else if (v == 13) {
      if (n < 2) return false;
      lsb = stack[n - 2];
      advance = stack[n - 1];
      return true;
    } else if (v == 12) {
      // The two-byte operator 12 7 is sbw, with the operands sbx, sby, wx and wy. The horizontal
      // values are therefore the fourth and the second from the top.
      if (i >= cs.size() || cs[i] != 7 || n < 4) return false;
      lsb = stack[n - 4];
      advance = stack[n - 2];
      return true;
    } else {
      // Any other operator before the width ends the attempt, and the glyph is then marked as
      // having no known width.
      return false;
    }
    // Keeps a long run of numbers from writing past the array.
    if (n == 8) return false;
    stack[n++] = num;
  }
  return false;
}

}  // namespace

// Undoes Type 1 encryption, used for both the private part and the charstrings with different
// keys. The first `skip` bytes of plain text are random filler and are left out; data no longer
// than that gives an empty result.
Bytes type1_decrypt(ByteSpan data, std::uint16_t key, std::size_t skip) {
  Bytes out;
  if (data.size() > skip) out.reserve(data.size() - skip);
  std::uint16_t r = key;
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::uint8_t c = data[i];
    std::uint8_t p = static_cast<std::uint8_t>(c ^ (r >> 8));
    // The next key depends on the cipher byte, so the skipped bytes must pass through here as
    // well. With r = 0x1234 and c = 0x56 the plain byte is 0x56 ^ 0x12 = 0x44, and r becomes 18817
    // after reduction to 16 bits.
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    if (i >= skip) out.push_back(p);
  }
  return out;
}

FaceResult<Type1Segments> split_type1_segments(ByteSpan data) {
  if (data.empty()) return face_error("empty_file");
  if (data[0] == 0x80) return split_pfb(data);
  if (starts_with(data, "%!")) return split_pfa(data);
  return face_error("unsupported_format");
}

// Derives the em size from the vertical scale: 0.001 gives 1000. Zero means the matrix is
// unusable, and parse_type1 refuses such a font.
int Type1Font::units_per_em() const {
  const auto& m = font_matrix;
  for (double v : m)
    if (!std::isfinite(v)) return 0;
  double scale = std::fabs(m[3]);
  if (!(scale > 0)) return 0;
  double upem = std::round(1.0 / scale);
  // This range check also bounds the divisor in unit_matrix, so it comes before that call.
  if (upem < 16 || upem > 16384) return 0;
  std::array<double, 6> u = unit_matrix();
  // Relative to the em, no other coefficient may exceed 16, and a determinant near zero would
  // flatten glyphs to a line. The fourth coefficient needs no check, being 1 or -1 after the
  // division.
  double det = u[0] * u[3] - u[1] * u[2];
  for (int i = 0; i < 3; ++i)
    if (std::fabs(u[i]) > 16) return 0;
  if (std::fabs(det) < 1.0 / 16) return 0;
  if (std::fabs(m[4]) > 16 || std::fabs(m[5]) > 16) return 0;  // offsets beyond 16 em
  return static_cast<int>(upem);
}

// The font matrix with the em size taken out, so that it maps glyph coordinates to font units:
// 0.001 0 0 0.001 0 0 becomes the identity. A negative vertical scale stays negative, since the
// divisor is an absolute value. Without a usable scale the identity is returned.
std::array<double, 6> Type1Font::unit_matrix() const {
  const auto& m = font_matrix;
  double scale = std::fabs(m[3]);
  if (!(scale > 0)) return {1, 0, 0, 1, 0, 0};
  // Offsets are rounded down to whole units. The small addend keeps a quotient such as
  // 49.9999999999, meant as 50, from dropping to 49.
  return {m[0] / scale, m[1] / scale, m[2] / scale, m[3] / scale, std::floor(m[4] / scale + 1e-9),
          std::floor(m[5] / scale + 1e-9)};
}

bool Type1Font::transformed() const {
  std::array<double, 6> u = unit_matrix();
  // The horizontal scale gets a tolerance because it comes from dividing two separately parsed
  // numbers. The vertical one is a number divided by its own absolute value, hence exactly 1 or
  // -1.
  return std::fabs(u[0] - 1) > 1e-9 || u[1] != 0 || u[2] != 0 || u[3] != 1 || u[4] != 0 ||
         u[5] != 0;
}

// Points are row vectors, as in PostScript. With a slant of 0.212 the point (100, 500) moves to
// (206, 500).
std::array<double, 2> Type1Font::to_units(double x, double y) const {
  std::array<double, 6> u = unit_matrix();
  return {u[0] * x + u[2] * y + u[4], u[1] * x + u[3] * y + u[5]};
}

// A linear search; when a name occurs twice, the first glyph is returned. The pointer refers into
// the glyphs vector and is invalid once that vector reallocates.
const Type1Glyph* Type1Font::find_glyph(std::string_view name) const {
  for (const Type1Glyph& g : glyphs)
    if (g.name == name) return &g;
  return nullptr;
}

FaceResult<Type1Font> parse_type1(ByteSpan data) {
  auto seg = split_type1_segments(data);
  if (!seg) return seg.error();
  Type1Font font;
  font.container = seg->container;
  // A PFB was recognised by its marker byte alone, so its text still has to prove itself. For a
  // PFA this repeats a check already passed.
  if (!starts_with(seg->cleartext, "%!")) return face_error("unsupported_format");
  parse_cleartext(seg->cleartext, font);
  if (font.font_type != 1) return rebuild_failed("font_type");
  if (font.font_name.empty()) return rebuild_failed("no_font_name");
  if (font.units_per_em() == 0) return rebuild_failed("font_matrix");
  // The plain text must live to the end of this function, since the raw glyphs are spans into it.
  Bytes priv = type1_decrypt(seg->encrypted, kEexecKey, 4);
  auto raw = parse_private(priv, font);
  if (!raw) return raw.error();
  int len_iv = font.private_dict.len_iv;
  if (len_iv > 64) return rebuild_failed("len_iv");
  font.glyphs.reserve(raw->size());
  for (const RawGlyph& r : raw.value()) {
    Type1Glyph g;
    g.name = r.name;
    // A negative lenIV means the charstrings are not encrypted at all, so they are copied
    // unchanged. Otherwise it is the number of filler bytes, and a shorter charstring cannot be
    // valid.
    if (len_iv < 0) {
      g.charstring.assign(r.data.begin(), r.data.end());
    } else {
      if (r.data.size() < static_cast<std::size_t>(len_iv))
        return rebuild_failed("truncated_charstring");
      g.charstring = type1_decrypt(r.data, kCharstringKey, static_cast<std::size_t>(len_iv));
    }
    g.width_known = read_width(g.charstring, g.lsb, g.advance);
    font.glyphs.push_back(std::move(g));
  }
  return font;
}

// Maps codes to the glyph names of Adobe StandardEncoding; codes without a glyph have an empty
// string. The table is built on the first call, and the reference stays valid for the rest of the
// program.
const std::array<std::string, 256>& standard_encoding_names() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    const char* ascii[] = {
        "space",      "exclam",    "quotedbl",   "numbersign", "dollar", "percent", "ampersand",
        "quoteright", "parenleft", "parenright", "asterisk",   "plus",   "comma",   "hyphen",
        "period",     "slash",     "zero",       "one",        "two",    "three",   "four",
        "five",       "six",       "seven",      "eight",      "nine",   "colon",   "semicolon",
        "less",       "equal",     "greater",    "question",   "at"};
    // Covers codes 32 to 64. Code 39 is quoteright, and code 96 below is quoteleft, where ASCII
    // has the straight apostrophe and the grave accent.
    for (int i = 0; i < 33; ++i) t[32 + i] = ascii[i];
    for (int i = 0; i < 26; ++i) {
      t['A' + i] = std::string(1, static_cast<char>('A' + i));
      t['a' + i] = std::string(1, static_cast<char>('a' + i));
    }
    const char* mid[] = {"bracketleft", "backslash",  "bracketright",
                         "asciicircum", "underscore", "quoteleft"};
    for (int i = 0; i < 6; ++i) t[91 + i] = mid[i];
    t[123] = "braceleft";
    t[124] = "bar";
    t[125] = "braceright";
    t[126] = "asciitilde";
    // The upper half has gaps, such as 176 and 181, so the codes are written out instead of being
    // counted from a base.
    const std::pair<int, const char*> high[] = {{161, "exclamdown"},
                                                {162, "cent"},
                                                {163, "sterling"},
                                                {164, "fraction"},
                                                {165, "yen"},
                                                {166, "florin"},
                                                {167, "section"},
                                                {168, "currency"},
                                                {169, "quotesingle"},
                                                {170, "quotedblleft"},
                                                {171, "guillemotleft"},
                                                {172, "guilsinglleft"},
                                                {173, "guilsinglright"},
                                                {174, "fi"},
                                                {175, "fl"},
                                                {177, "endash"},
                                                {178, "dagger"},
                                                {179, "daggerdbl"},
                                                {180, "periodcentered"},
                                                {182, "paragraph"},
                                                {183, "bullet"},
                                                {184, "quotesinglbase"},
                                                {185, "quotedblbase"},
                                                {186, "quotedblright"},
                                                {187, "guillemotright"},
                                                {188, "ellipsis"},
                                                {189, "perthousand"},
                                                {191, "questiondown"},
                                                {193, "grave"},
                                                {194, "acute"},
                                                {195, "circumflex"},
                                                {196, "tilde"},
                                                {197, "macron"},
                                                {198, "breve"},
                                                {199, "dotaccent"},
                                                {200, "dieresis"},
                                                {202, "ring"},
                                                {203, "cedilla"},
                                                {205, "hungarumlaut"},
                                                {206, "ogonek"},
                                                {207, "caron"},
                                                {208, "emdash"},
                                                {225, "AE"},
                                                {227, "ordfeminine"},
                                                {232, "Lslash"},
                                                {233, "Oslash"},
                                                {234, "OE"},
                                                {235, "ordmasculine"},
                                                {241, "ae"},
                                                {245, "dotlessi"},
                                                {248, "lslash"},
                                                {249, "oslash"},
                                                {250, "oe"},
                                                {251, "germandbls"}};
    for (const auto& [code, name] : high) t[code] = name;
    return t;
  }();
  return table;
}

}  // namespace cindral
