// Typed reading and writing on top of Reader and the writer primitives.
//
// A record declares its JSON form inside its type:
//   struct Size {
//     std::uint32_t width = 0;
//     std::optional<std::string> unit;
//     static constexpr std::string_view json_name = "Size";
//     static constexpr auto json_fields() {
//       return std::make_tuple(json::field("width", &Size::width), json::field("unit",
//       &Size::unit));
//     }
//   };
// It is read from an object (members in any order, unknown ones skipped, a repeated one refused,
// the first missing required one reported in declaration order, optional ones absent or null) or
// from an array of exactly its values in declaration order; it is written as an object in
// declaration order. Other types get their own Codec specialisation.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/reader.h"
#include "json/writer.h"

namespace brelvane::json {

template <class T, class = void>
struct Codec;

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  bool omit_when_absent = false;  // optional members: left out instead of written as null
  // A member whose own reader takes the member's JSON value; its failure ends the record's read.
  Result<M> (*read_value)(const Json&) = nullptr;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member, false};
}

template <class T, class M>
constexpr Field<T, M> field_omitted_when_absent(std::string_view name, M T::*member) {
  return {name, member, true};
}

template <class T, class M>
constexpr Field<T, M> field_read_by(std::string_view name, M T::*member,
                                    Result<M> (*read_value)(const Json&)) {
  return {name, member, false, read_value};
}

template <class T>
concept JsonRecord = requires {
  T::json_name;
  T::json_fields();
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

namespace detail {

template <class Tuple, class F, std::size_t... I>
bool all_fields(const Tuple& t, F&& f, std::index_sequence<I...>) {
  return (f(std::get<I>(t), std::integral_constant<std::size_t, I>{}) && ...);
}

template <class Tuple, class F>
bool all_fields(const Tuple& t, F&& f) {
  return all_fields(t, f, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class Int>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<Int>;
  switch (sizeof(Int)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

}  // namespace detail

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static Status write(Sink& s, bool v) { return write_bool(s, v); }
};

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) {
    out.clear();
    return r.read_string(out);
  }
  static Status write(Sink& s, const std::string& v) { return write_string(s, v); }
};

// Integers: only a JSON integer without fraction or exponent, within the type's range.
template <class Int>
struct Codec<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>>> {
  static bool read(Reader& r, Int& out) {
    constexpr std::string_view name = detail::int_name<Int>();
    Kind k;
    if (!r.peek(k)) return false;
    if (k != Kind::number) return r.invalid_type(name);
    Number n;
    if (!r.read_number(n)) return false;
    if (n.form == Number::floating) return refuse(r, "invalid type: ", n, name);
    if (n.form == Number::unsigned_int) {
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        return refuse(r, "invalid value: ", n, name);
      out = static_cast<Int>(n.u);
      return true;
    }
    if constexpr (std::is_unsigned_v<Int>) {
      if (n.i != 0) return refuse(r, "invalid value: ", n, name);
      out = 0;
    } else {
      if (n.i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()))
        return refuse(r, "invalid value: ", n, name);
      out = static_cast<Int>(n.i);
    }
    return true;
  }
  static bool refuse(Reader& r, std::string_view what, const Number& n, std::string_view name) {
    return r.fail(std::string(what) + describe(n) + ", expected " + std::string(name));
  }
  static Status write(Sink& s, Int v) {
    if constexpr (std::is_signed_v<Int>)
      return write_i64(s, v);
    else
      return write_u64(s, v);
  }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out) {
    Kind k;
    if (!r.peek(k)) return false;
    if (k != Kind::number) return r.invalid_type("f64");
    Number n;
    if (!r.read_number(n)) return false;
    out = n.form == Number::unsigned_int   ? static_cast<double>(n.u)
          : n.form == Number::negative_int ? static_cast<double>(n.i)
                                           : n.f;
    return true;
  }
  static Status write(Sink& s, double v) { return write_f64(s, v); }
};

template <>
struct Codec<Json> {
  static bool read(Reader& r, Json& out) { return r.read_value(out); }
  static Status write(Sink& s, const Json& v) { return write_value(s, v); }
};

// null reads as absent; absent writes as null.
template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    Kind k;
    if (!r.peek(k)) return false;
    if (k == Kind::null) {
      out.reset();
      return r.read_null();
    }
    out.emplace();
    return Codec<T>::read(r, *out);
  }
  static Status write(Sink& s, const std::optional<T>& v) {
    return v ? Codec<T>::write(s, *v) : write_null(s);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    out.clear();
    if (!r.begin_array()) return false;
    bool first = true, more = true;
    while (r.next_element(first, more) && more) {
      out.emplace_back();
      if (!Codec<T>::read(r, out.back())) return false;
    }
    return !r.failed();
  }
  static Status write(Sink& s, const std::vector<T>& v) {
    Open st;
    if (Status e = begin_array(s, !v.empty(), st); !e) return e;
    for (const T& x : v) {
      if (Status e = next_element(s, st); !e) return e;
      if (Status e = Codec<T>::write(s, x); !e) return e;
    }
    return end_array(s, st);
  }
};

// String-keyed maps: a repeated key keeps its last value; written in ascending byte order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static bool read(Reader& r, std::map<std::string, T>& out) {
    out.clear();
    if (!r.begin_object()) return false;
    bool first = true, more = true;
    std::string_view key;
    while (r.next_member(first, more, key) && more) {
      T& slot = out[std::string(key)];
      if (!Codec<T>::read(r, slot)) return false;
    }
    return !r.failed();
  }
  static Status write(Sink& s, const std::map<std::string, T>& v) {
    Open st;
    if (Status e = begin_object(s, !v.empty(), st); !e) return e;
    for (const auto& [k, x] : v) {
      if (Status e = write_key(s, st, k); !e) return e;
      if (Status e = Codec<T>::write(s, x); !e) return e;
    }
    return end_object(s, st);
  }
};

// The reading and writing of a record; Codec<T> is this unless T specialises it to adjust a rule.
template <JsonRecord T>
struct RecordCodec {
  static constexpr auto fields = T::json_fields();
  static constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;

  static std::string expected() { return "struct " + std::string(T::json_name); }

  template <class F, class M>
  static bool read_member(Reader& r, const F& f, M& out) {
    if (!f.read_value) return Codec<M>::read(r, out);
    Json value;
    if (!r.read_value(value)) return false;
    Result<M> got = f.read_value(value);
    if (!got) return r.fail(got.error());
    out = std::move(*got);
    return true;
  }

  static bool read(Reader& r, T& out) {
    Kind k;
    if (!r.peek(k)) return false;
    if (k == Kind::object) return read_object(r, out);
    if (k == Kind::array) return read_array(r, out);
    return r.invalid_type(expected());
  }

  // `tag`: a member name outside the record (a union's tag) that is skipped but may occur once.
  static bool read_object(Reader& r, T& out, std::string_view tag = {}) {
    if (!r.begin_object()) return false;
    bool tag_seen = false;
    std::array<bool, count> seen{};
    bool first = true, more = true;
    std::string_view key;
    while (r.next_member(first, more, key) && more) {
      bool matched = false;
      bool ok = detail::all_fields(fields, [&](const auto& f, auto index) {
        if (matched || f.name != key) return true;
        matched = true;
        if (seen[index]) return r.fail("duplicate field `" + std::string(f.name) + "`");
        seen[index] = true;
        return read_member(r, f, out.*(f.member));
      });
      if (!ok) return false;
      if (!matched && !tag.empty() && key == tag) {
        if (tag_seen) return r.fail("duplicate field `" + std::string(tag) + "`");
        tag_seen = true;
      }
      if (!matched && !r.skip_value()) return false;
    }
    if (r.failed()) return false;
    return detail::all_fields(fields, [&](const auto& f, auto index) {
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      if (seen[index] || is_optional<M>::value) return true;
      return r.fail("missing field `" + std::string(f.name) + "`");
    });
  }

  static bool read_array(Reader& r, T& out) {
    if (!r.begin_array()) return false;
    bool first = true, more = true;
    std::size_t got = 0;
    bool ok = detail::all_fields(fields, [&](const auto& f, auto) {
      if (!r.next_element(first, more)) return false;
      if (!more)
        return r.fail("invalid length " + std::to_string(got) + ", expected " + expected() +
                      " with " + std::to_string(count) + " elements");
      ++got;
      return read_member(r, f, out.*(f.member));
    });
    if (!ok) return false;
    if (!r.next_element(first, more)) return false;
    if (!more) return true;
    // Records of some engine answers refuse surplus values the way a second document is refused.
    if constexpr (requires { T::json_surplus_values_trail; }) return r.fail("trailing characters");
    std::size_t total = count;
    do {
      ++total;
      if (!r.skip_value()) return false;
    } while (r.next_element(first, more) && more);
    if (r.failed()) return false;
    return r.fail("invalid length " + std::to_string(total) + ", expected fewer elements in array");
  }

  static Status write(Sink& s, const T& v) {
    Open st;
    if (Status e = begin_object(s, count > 0, st); !e) return e;
    if (Status e = write_members(s, v, st); !e) return e;
    return end_object(s, st);
  }

  // The members into an open object.
  static Status write_members(Sink& s, const T& v, Open& st) {
    Status result;
    detail::all_fields(fields, [&](const auto& f, auto) {
      using M = std::remove_cvref_t<decltype(v.*(f.member))>;
      if constexpr (is_optional<M>::value) {
        if (f.omit_when_absent && !(v.*(f.member))) return true;
      }
      if (Status e = write_key(s, st, f.name); !e) {
        result = e;
        return false;
      }
      if (Status e = Codec<M>::write(s, v.*(f.member)); !e) {
        result = e;
        return false;
      }
      return true;
    });
    return result;
  }
};

template <JsonRecord T>
struct Codec<T> : RecordCodec<T> {};

template <class T>
bool read(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}

template <class T>
Status write(Sink& s, const T& v) {
  return Codec<T>::write(s, v);
}

// One document holding a T and nothing after it; the error carries its position.
template <class T>
bool parse(std::string_view text, T& out, ReadError& error) {
  Reader r(text);
  if (Codec<T>::read(r, out) && r.finish()) return true;
  error = r.error();
  return false;
}

// Same, with the failure as "<message> at line L column C".
template <class T>
Result<T> parse(std::string_view text) {
  T out{};
  ReadError error;
  if (!parse(text, out, error)) return fail(error.with_position());
  return out;
}

// A T from an already parsed value (command arguments); the failure is the bare message.
template <class T>
Result<T> from_value(const Json& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else {
    std::string text = to_text(value);
    T out{};
    ReadError error;
    if (!parse(text, out, error)) return fail(error.message);
    return out;
  }
}

template <class T>
std::string to_text(const T& v) {
  StringSink s;
  (void)Codec<T>::write(s, v);
  return std::move(s.text());
}

}  // namespace brelvane::json
