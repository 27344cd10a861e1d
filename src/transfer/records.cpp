/*
 * Supplies the JSON reading and writing that plain field tables cannot express: an integer given
 * as text or number, a glyph class as a two-element array, and the empty-array case of a face.
 * Each reader returns false once the reader holds an error, and callers have to stop there.
 */
#include "transfer/records.h"

namespace brelvane::json {

bool Codec<DecimalIntegerString>::read(Reader& r, DecimalIntegerString& out) {
  Kind k;
  if (!r.peek(k)) return false;
  if (k == Kind::string) {
    std::string text;
    if (!r.read_string(text)) return false;
    // Starts from non-empty, as the loop alone would accept "". "007" passes unchanged, while "+7"
    // and "7 " fail.
    bool digits = !text.empty();
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    if (!digits) return r.fail(std::string(kDecimalIntegerStringError));
    out.digits = std::move(text);
    return true;
  }
  if (k == Kind::number) {
    Number n;
    if (!r.read_number(n)) return false;
    // Negative and fractional numbers such as -1 or 1.5 have another form and end here.
    if (n.form != Number::unsigned_int) return r.fail(std::string(kDecimalIntegerStringError));
    out.digits = std::to_string(n.u);
    return true;
  }
  // Steps over the value first, so a syntax error inside it is reported in place of the type
  // error.
  if (!r.skip_value()) return false;
  return r.fail(std::string(kDecimalIntegerStringError));
}

bool Codec<GdefGlyphClass>::read(Reader& r, GdefGlyphClass& out) {
  static constexpr std::string_view kTuple = "a tuple of size 2";
  Kind k;
  if (!r.peek(k)) return false;
  if (k != Kind::array) return r.invalid_type(kTuple);
  if (!r.begin_array()) return false;
  bool first = true, more = true;
  if (!r.next_element(first, more)) return false;
  if (!more) return r.fail("invalid length 0, expected " + std::string(kTuple));
  if (!Codec<std::string>::read(r, out.glyph)) return false;
  if (!r.next_element(first, more)) return false;
  if (!more) return r.fail("invalid length 1, expected " + std::string(kTuple));
  if (!Codec<std::uint32_t>::read(r, out.glyph_class)) return false;
  if (!r.next_element(first, more)) return false;
  if (!more) return true;
  // Two elements are read and a third is known to exist, so ["A",1,5,6] counts up to 4 for the
  // message.
  std::size_t total = 2;
  do {
    ++total;
    if (!r.skip_value()) return false;
  } while (r.next_element(first, more) && more);
  // The loop also ends on a syntax error, which must not be overwritten by the length message.
  if (r.failed()) return false;
  return r.fail("invalid length " + std::to_string(total) + ", expected fewer elements in array");
}

Status Codec<GdefGlyphClass>::write(Sink& s, const GdefGlyphClass& v) {
  Open st;
  if (Status e = begin_array(s, true, st); !e) return e;
  if (Status e = next_element(s, st); !e) return e;
  if (Status e = write_string(s, v.glyph); !e) return e;
  if (Status e = next_element(s, st); !e) return e;
  if (Status e = write_u32(s, v.glyph_class); !e) return e;
  return end_array(s, st);
}

bool Codec<TransferFaceFacts>::read(Reader& r, TransferFaceFacts& out) {
  Kind k;
  if (!r.peek(k)) return false;
  if (k == Kind::array) {
    // Looks ahead on a copy. Only an empty array adopts the copy's position; otherwise the record
    // codec starts from the untouched reader.
    Reader probe = r;
    bool first = true, more = true;
    if (probe.begin_array() && probe.next_element(first, more) && !more) {
      r = std::move(probe);
      return r.fail("invalid length 1, expected " + expected() + " with " + std::to_string(count) +
                    " elements");
    }
  }
  return RecordCodec<TransferFaceFacts>::read(r, out);
}

}  // namespace brelvane::json
