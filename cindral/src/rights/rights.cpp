#include "rights/rights.h"

#include "naming/name_table.h"
#include "outline/redraw.h"

namespace cindral {

namespace {

const char* name_kind(std::uint16_t id) {
  switch (id) {
    case 0:
      return "copyright";
    case 7:
      return "trademark";
    case 8:
      return "manufacturer";
    case 9:
      return "designer";
    case 10:
      return "description";
    case 11:
      return "manufacturer_url";
    case 12:
      return "designer_url";
    case 13:
      return "licence";
    case 14:
      return "licence_url";
    default:
      // Null tells read_rights to leave the name record out.
      return nullptr;
  }
}

// Cuts UTF-8 text to the limit at a character boundary.
bool cut_text(std::string& text) {
  if (text.size() <= kMaxRightsText) return false;
  // text[n] is the first byte to be dropped. While it is a continuation byte the cut moves back,
  // so a three-byte character starting at 16383 goes as a whole and 16383 bytes remain.
  std::size_t n = kMaxRightsText;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return true;
}

// Bytes that are not valid UTF-8 are taken as Latin-1, each byte being its own code point: a lone
// A9 becomes C2 A9. Decoding therefore has no failure case.
std::string latin_or_utf8(ByteSpan b) {
  if (valid_utf8(b)) return std::string(b.begin(), b.end());
  std::string out;
  for (auto c : b) append_utf8(out, c);
  return out;
}

// The items are views into the table, valid only as long as its bytes. `end` is the offset just
// past the INDEX, where the next structure starts.
struct Index {
  std::vector<ByteSpan> items;
  std::size_t end = 0;
};

bool read_index(ByteSpan data, std::size_t at, Index& out) {
  Reader r(data, at);
  std::uint16_t count = r.u16();
  if (!r.ok()) return false;
  // An empty INDEX is its two-byte count alone, with no offset size or offsets after it.
  if (count == 0) {
    out.end = at + 2;
    return true;
  }
  std::uint8_t off_size = r.u8();
  if (off_size < 1 || off_size > 4) return false;
  // One offset more than there are items, the last marking the end of the last item.
  std::vector<std::uint32_t> offsets(count + 1);
  for (auto& o : offsets) {
    o = 0;
    for (int k = 0; k < off_size; ++k) o = (o << 8) | r.u8();
  }
  if (!r.ok()) return false;
  // Offsets count from the byte before the data. With count 2 and offset size 1 at position 4, the
  // data starts at 10 and base is 9, so offsets 1, 4, 6 give items at 10 and 13 and end 15.
  std::size_t base = r.pos() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    // Falling offsets are refused before the subtraction below, which would wrap to a huge length.
    if (offsets[i] < 1 || offsets[i + 1] < offsets[i]) return false;
    auto s = slice(data, base + offsets[i], offsets[i + 1] - offsets[i]);
    if (!s) return false;
    out.items.push_back(*s);
  }
  out.end = base + offsets[count];
  return out.end <= data.size();
}

}  // namespace

std::string to_hex(ByteSpan bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Runs through the first Top DICT, gathering operands until an operator uses them. A font with
// neither string succeeds with empty fields; damage gives an error.
Result<CffNotices> read_cff_notices(ByteSpan cff) {
  auto bad = [] {
    return make_error("corrupt_table", Json{{"table", "CFF "}, {"reason", "top_dict"}});
  };
  Reader h(cff);
  h.u8();
  h.u8();
  std::uint8_t header_size = h.u8();
  if (!h.ok()) return bad();
  Index names, tops, strings;
  // The three INDEXes lie back to back, so each must be read to learn where the next one starts.
  if (!read_index(cff, header_size, names) || !read_index(cff, names.end, tops) ||
      !read_index(cff, tops.end, strings) || tops.items.empty())
    return bad();
  CffNotices out;
  Reader d(tops.items[0]);
  std::vector<std::int32_t> operands;
  auto lookup = [&](std::int32_t sid, std::optional<std::string>& text, Bytes& raw) {
    // String ids below 391 are the standard strings of CFF and are not in the font, so id 393 is
    // item 2 here. An id outside the table's own strings leaves the text unset.
    if (sid >= 391 && std::size_t(sid - 391) < strings.items.size()) {
      ByteSpan s = strings.items[sid - 391];
      raw.assign(s.begin(), s.end());
      text = latin_or_utf8(s);
    }
  };
  while (d.remaining() > 0) {
    std::uint8_t b0 = d.u8();
    if (b0 <= 21) {
      std::uint16_t op = b0 == 12 ? 1200 + d.u8() : b0;
      if (!operands.empty()) {
        if (op == 1) lookup(operands.back(), out.notice, out.notice_raw);
        if (op == 1200) lookup(operands.back(), out.copyright, out.copyright_raw);
      }
      operands.clear();
    } else if (b0 == 28) {
      operands.push_back(d.i16());
    } else if (b0 == 29) {
      operands.push_back(d.i32());
    } else if (b0 == 30) {
      // A real number is packed as nibbles up to an F nibble. Its value is not needed, so a zero
      // holds its place among the operands.
      while (d.remaining() > 0) {
        std::uint8_t n = d.u8();
        if ((n & 0x0F) == 0x0F || (n >> 4) == 0x0F) break;
      }
      operands.push_back(0);
    } else if (b0 >= 32 && b0 <= 246) {
      // One byte covers -107 to 107, with 139 as zero. The two-byte forms below continue from
      // there: 247 0 is 108 and 251 0 is -108.
      operands.push_back(b0 - 139);
    } else if (b0 >= 247 && b0 <= 250) {
      operands.push_back((b0 - 247) * 256 + d.u8() + 108);
    } else if (b0 >= 251 && b0 <= 254) {
      operands.push_back(-(b0 - 251) * 256 - d.u8() - 108);
    } else {
      return bad();
    }
    // Tested after each token, so an operand or operator cut off by the end of the DICT is an
    // error.
    if (!d.ok()) return bad();
    if (operands.size() > 48) return bad();
  }
  return out;
}

Rights read_rights(const Face& face) {
  Rights out;
  auto add = [&](RightRecord rec) {
    // Records past the cap are only counted. They are not stored, so they do not affect the status
    // computed at the end.
    if (out.records.size() >= kMaxRightsRecords) {
      ++out.omitted;
      return;
    }
    out.records.push_back(std::move(rec));
  };
  auto text_record = [](std::string kind, std::string source, ByteSpan raw,
                        std::optional<std::string> text) {
    RightRecord r;
    r.kind = std::move(kind);
    r.source = std::move(source);
    // The hex is taken from the whole raw value, so it stays complete when the text is cut. A text
    // that could not be decoded still gives a record, with its bytes and no text.
    r.raw_hex = to_hex(raw);
    r.status = text ? "present" : "unreadable";
    if (text) r.truncated = cut_text(*text);
    r.text = std::move(text);
    return r;
  };

  auto names = read_names(face);
  if (!names) {
    out.checks.push_back({"name", "unreadable"});
  } else {
    out.checks.push_back({"name", face.has("name") ? "checked" : "absent"});
    for (const auto& n : *names) {
      const char* kind = name_kind(n.name_id);
      if (!kind) continue;
      RightRecord r = text_record(kind, "name", n.bytes, decode_name(n));
      r.name_id = n.name_id;
      r.platform_id = n.platform_id;
      r.encoding_id = n.encoding_id;
      r.language_id = n.language_id;
      add(std::move(r));
    }
  }

  // CFF2 does not count here, so a CFF2 font is reported as "not_applicable" like a TrueType one.
  if (face.has("CFF ")) {
    auto notices = read_cff_notices(face.table("CFF "));
    if (!notices) {
      out.checks.push_back({"cff", "unreadable"});
    } else {
      out.checks.push_back({"cff", "checked"});
      // An absent string and an empty one both leave the raw bytes empty, and neither makes a
      // record.
      if (!notices->copyright_raw.empty())
        add(text_record("copyright", "cff_copyright", notices->copyright_raw, notices->copyright));
      if (!notices->notice_raw.empty())
        add(text_record("notice", "cff_notice", notices->notice_raw, notices->notice));
    }
  } else {
    out.checks.push_back({"cff", "not_applicable"});
  }

  // Without a meta table no check is added at all; "absent" means that meta exists but holds no
  // such entry.
  if (face.has("meta")) {
    auto bvrn = outline::read_bvrn(face.table("meta"));
    if (!bvrn.ok()) {
      out.checks.push_back({"meta_bvrn", "unreadable"});
    } else {
      out.checks.push_back({"meta_bvrn", *bvrn ? "checked" : "absent"});
      auto bytes = [](const std::string& s) {
        return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
      };
      if (*bvrn && (*bvrn)->copyright)
        add(text_record("copyright", "meta_bvrn_copyright", bytes(*(*bvrn)->copyright),
                        *(*bvrn)->copyright));
      if (*bvrn && (*bvrn)->notice)
        add(text_record("notice", "meta_bvrn_notice", bytes(*(*bvrn)->notice), *(*bvrn)->notice));
    }
  }

  bool unreadable_check = false;
  for (const auto& c : out.checks) unreadable_check |= c.status == "unreadable";
  bool unreadable_record = false;
  for (const auto& r : out.records) unreadable_record |= r.status == "unreadable";
  // With no records, one unreadable source turns "missing" into "unreadable", since texts may
  // exist there. With records, any unreadable source or text makes the result "partial".
  if (out.records.empty())
    out.status = unreadable_check ? "unreadable" : "missing";
  else
    out.status = unreadable_check || unreadable_record ? "partial" : "present";
  return out;
}

Json rights_json(const Rights& rights) {
  // Unset ids become null, so every record has the same members.
  auto opt = [](const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(nullptr); };
  Json records = Json::array();
  for (const auto& r : rights.records)
    records.push_back(Json{{"kind", r.kind},
                           {"source", r.source},
                           {"name_id", opt(r.name_id)},
                           {"platform_id", opt(r.platform_id)},
                           {"encoding_id", opt(r.encoding_id)},
                           {"language_id", opt(r.language_id)},
                           {"status", r.status},
                           {"text", r.text ? Json(*r.text) : Json(nullptr)},
                           {"truncated", r.truncated}});
  Json checks = Json::array();
  for (const auto& c : rights.checks)
    checks.push_back(Json{{"source", c.source}, {"status", c.status}});
  return Json{{"status", rights.status},
              {"records", records},
              {"checks", checks},
              {"omitted", rights.omitted}};
}

Json rights_group_json(const Rights& rights, bool cff) {
  std::string status = "checked";
  // `cff` false selects the name check, true all the others. "absent" and "not_applicable" still
  // count as "checked".
  for (const auto& c : rights.checks)
    if ((c.source == "name") != cff && c.status == "unreadable") status = "unreadable";
  Json records = Json::array();
  for (const auto& r : rights.records) {
    if ((r.source == "name") == cff) continue;
    Json j{{"kind", r.kind},
           {"source", r.source},
           {"text", r.text ? Json(*r.text) : Json(nullptr)},
           {"raw_hex", r.raw_hex}};
    if (r.source == "name") {
      // Dereferenced without a test because read_rights sets all four ids on every record whose
      // source is "name".
      j["name_id"] = *r.name_id;
      j["platform_id"] = *r.platform_id;
      j["encoding_id"] = *r.encoding_id;
      j["language_id"] = *r.language_id;
    }
    records.push_back(j);
  }
  return Json{{"status", status}, {"records", records}};
}

}  // namespace cindral
