// Reading and writing the layouts of ProtocolToClient.h and ProtocolToServer.h, and
// their one-line text form (kvtool proto, hand-written test streams):
//   NUMBER NAME field=value ...
// Numbers are decimal; texts are double-quoted with \\ \" \n \t \0 \xNN escapes;
// raw bytes are hex:0a1b...; lists are [a b c] and entries {field=value ...}.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/ByteReader.h"
#include "common/Protocol.h"
#include "common/ProtocolToClient.h"
#include "common/ProtocolToServer.h"

namespace kv::proto {

// Reads a layout's fields from R. Returns false (R failed) when the body is short or
// holds a value without a layout. Nothing else is changed on failure but T.
class CDecodeVisitor {
 public:
  explicit CDecodeVisitor(CByteReader& r) : m_r(r) {}
  void U8(const char*, uint8_t& x) { x = m_r.U8(); }
  void U16(const char*, uint16_t& x) { x = m_r.U16(); }
  void U32(const char*, uint32_t& x) { x = m_r.U32(); }
  void S8(const char*, int8_t& x) { x = m_r.S8(); }
  void S16(const char*, int16_t& x) { x = m_r.S16(); }
  void U16Wide(const char*, uint32_t& x) { x = m_r.U16(); }
  void U16s(const char*, uint16_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = m_r.U16();
  }
  void FixedText(const char*, uint8_t* p, size_t n) { m_r.Bytes(p, n); }
  void Raw(const char*, uint8_t* p, size_t n) { m_r.Bytes(p, n); }
  void RawN(const char*, std::vector<uint8_t>& v, size_t n) {
    const uint8_t* p = m_r.Take(n);
    if (p)
      v.assign(p, p + n);
    else
      v.clear();
  }
  void Bytes16(const char*, std::vector<uint8_t>& v, bool) {
    size_t n = m_r.U16();
    RawN(nullptr, v, n);
  }
  template <class T>
  void List8(const char*, std::vector<T>& v) {
    ReadList(v, m_r.U8());
  }
  template <class T>
  void List16(const char*, std::vector<T>& v) {
    ReadList(v, m_r.U16());
  }
  template <class T>
  void ListBytes16(const char*, std::vector<T>& v) {
    size_t len = m_r.U16();
    ReadList(v, len / T::kSize);
    m_r.Skip(len % T::kSize);
  }
  template <class T>
  void Array(const char*, T* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i].Fields(*this);
  }
  template <class F>
  void Region16(const char*, F&& inner, std::vector<uint8_t>& extra) {
    size_t len = m_r.U16();
    if (!m_r.Ok()) return;
    if (len > m_r.Remaining()) {
      m_r.Fail();
      return;
    }
    CByteReader sub(m_r.Cursor(), len);
    CDecodeVisitor sv(sub);
    inner(sv);
    if (!sub.Ok()) {
      m_r.Fail();
      return;
    }
    const uint8_t* rest = sub.Cursor();
    extra.assign(rest, rest + sub.Remaining());
    m_r.Skip(len);
  }
  void Invalid() { m_r.Fail(); }

 private:
  template <class T>
  void ReadList(std::vector<T>& v, size_t n) {
    if (!m_r.Ok()) return;
    // A count that cannot fit in the rest of the body is refused before anything
    // is allocated for it.
    size_t each = 0;
    if constexpr (std::is_arithmetic_v<T>)
      each = sizeof(T);
    else
      each = T::kSize;
    if (n * each > m_r.Remaining()) {
      m_r.Fail();
      v.clear();
      return;
    }
    v.resize(n);
    for (auto& e : v) {
      if constexpr (std::is_same_v<T, uint16_t>)
        e = m_r.U16();
      else
        e.Fields(*this);
    }
  }
  CByteReader& m_r;
};

// Writes a layout's fields to W; W fails when a value has no layout or a list or
// text is longer than its length field can say.
class CEncodeVisitor {
 public:
  explicit CEncodeVisitor(CByteWriter& w) : m_w(w) {}
  void U8(const char*, const uint8_t& x) { m_w.U8(x); }
  void U16(const char*, const uint16_t& x) { m_w.U16(x); }
  void U32(const char*, const uint32_t& x) { m_w.U32(x); }
  void S8(const char*, const int8_t& x) { m_w.S8(x); }
  void S16(const char*, const int16_t& x) { m_w.S16(x); }
  void U16Wide(const char*, const uint32_t& x) {
    if (x > 0xFFFF) return m_w.Fail();
    m_w.U16(static_cast<uint16_t>(x));
  }
  void U16s(const char*, const uint16_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) m_w.U16(p[i]);
  }
  void FixedText(const char*, const uint8_t* p, size_t n) { m_w.Bytes(p, n); }
  void Raw(const char*, const uint8_t* p, size_t n) { m_w.Bytes(p, n); }
  void RawN(const char*, const std::vector<uint8_t>& v, size_t n) {
    size_t k = v.size() < n ? v.size() : n;
    m_w.Bytes(v.data(), k);
    m_w.Zeros(n - k);
  }
  void Bytes16(const char*, const std::vector<uint8_t>& v, bool) {
    if (v.size() > 0xFFFF) return m_w.Fail();
    m_w.U16(static_cast<uint16_t>(v.size()));
    m_w.Bytes(v.data(), v.size());
  }
  template <class T>
  void List8(const char*, const std::vector<T>& v) {
    if (v.size() > 0xFF) return m_w.Fail();
    m_w.U8(static_cast<uint8_t>(v.size()));
    WriteList(v);
  }
  template <class T>
  void List16(const char*, const std::vector<T>& v) {
    if (v.size() > 0xFFFF) return m_w.Fail();
    m_w.U16(static_cast<uint16_t>(v.size()));
    WriteList(v);
  }
  template <class T>
  void ListBytes16(const char*, const std::vector<T>& v) {
    if (v.size() * T::kSize > 0xFFFF) return m_w.Fail();
    m_w.U16(static_cast<uint16_t>(v.size() * T::kSize));
    WriteList(v);
  }
  template <class T>
  void Array(const char*, const T* p, size_t n) {
    for (size_t i = 0; i < n; ++i) const_cast<T&>(p[i]).Fields(*this);
  }
  template <class F>
  void Region16(const char*, F&& inner, const std::vector<uint8_t>& extra) {
    size_t at = m_w.Size();
    m_w.U16(0);
    inner(*this);
    m_w.Bytes(extra.data(), extra.size());
    size_t len = m_w.Size() - at - 2;
    if (len > 0xFFFF) return m_w.Fail();
    m_w.PatchU16(at, static_cast<uint16_t>(len));
  }
  void Invalid() { m_w.Fail(); }

 private:
  template <class T>
  void WriteList(const std::vector<T>& v) {
    for (const auto& e : v) {
      if constexpr (std::is_same_v<T, uint16_t>)
        m_w.U16(e);
      else
        const_cast<T&>(e).Fields(*this);
    }
  }
  CByteWriter& m_w;
};

// Reads the body of layout T from R (the bytes after the command byte).
template <class T>
bool Decode(CByteReader& r, T& m) {
  CDecodeVisitor v(r);
  m.Fields(v);
  return r.Ok();
}

// Appends command byte and body of M to W.
template <class T>
bool Encode(const T& m, CByteWriter& w) {
  w.U8(T::kCmd);
  CEncodeVisitor v(w);
  // Fields only reads the members when writing.
  const_cast<T&>(m).Fields(v);
  return w.Ok();
}

template <class T>
std::vector<uint8_t> EncodeToBytes(const T& m) {
  std::vector<uint8_t> out;
  CByteWriter w(out);
  if (!Encode(m, w)) out.clear();
  return out;
}

// Calls f(T{}) with the layout of command CMD in direction DIR; false when there is none.
template <class F, class... Ts>
bool WithLayout(TypeList<Ts...>, int cmd, F&& f) {
  return ((Ts::kCmd == cmd ? (f(Ts{}), true) : false) || ...);
}
template <class F>
bool WithLayout(EDir dir, int cmd, F&& f) {
  if (dir == EDir::ToClient) return WithLayout(sc::Layouts{}, cmd, f);
  return WithLayout(cs::Layouts{}, cmd, f);
}

// One complete command (command byte first) as a text line without a newline.
// False, with a description in *line, when the body does not match its layout.
bool FormatCommand(EDir dir, const uint8_t* cmd, size_t size, std::string* line);

// Parses one text line into command bytes appended to OUT. False with *error set when
// the line does not follow the layout of its command.
bool ParseCommandLine(EDir dir, std::string_view line, std::vector<uint8_t>* out, std::string* error);

// Texts in the text form: bytes as they stand (printable ASCII), escapes for the rest.
// Until the code conversion lands, non-ASCII bytes show as \xNN.
std::string QuoteBytes(const uint8_t* p, size_t n);

}  // namespace kv::proto
