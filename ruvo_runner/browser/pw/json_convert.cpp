// The one converter between nlohmann::ordered_json and Python objects.
//
// Strings: a Python str may hold lone surrogates, which travel as generalised
// UTF-8 (the surrogate encoded in three bytes), so every str has one byte
// form. Towards Python, a byte that begins no valid sequence becomes U+DC00 +
// byte, as 'surrogateescape' decoding does.
//
// Numbers: ints within int64 / uint64 stay exact; a larger int becomes the
// nearest float, the closest a JSON number held in C++ can come. Floats keep
// NaN, infinities and the sign of zero.
//
// Objects keep their key order both ways. Keys that are not str are written
// as json.dumps writes them (True -> "true", None -> "null", 2 -> "2").

#include "ruvo_runner/browser/pw/python_internal.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ruvo_runner::browser::pw::detail {

namespace {

constexpr size_t kMaxDepth = 1000;

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes generalised UTF-8 with the surrogateescape rule for stray bytes.
std::vector<Py_UCS4> decode_lenient(const std::string& s) {
  std::vector<Py_UCS4> out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      out.push_back(b0);
      i += 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < n && is_cont(p[i + 1])) {
      out.push_back(((b0 & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu));
      i += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && i + 2 < n && is_cont(p[i + 1]) && is_cont(p[i + 2]) &&
               (b0 != 0xE0 || p[i + 1] >= 0xA0)) {
      out.push_back(((b0 & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu));
      i += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && i + 3 < n && is_cont(p[i + 1]) && is_cont(p[i + 2]) &&
               is_cont(p[i + 3]) && (b0 != 0xF0 || p[i + 1] >= 0x90) && (b0 != 0xF4 || p[i + 1] <= 0x8F)) {
      out.push_back(((b0 & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                    (p[i + 3] & 0x3Fu));
      i += 4;
    } else {
      out.push_back(0xDC00u + b0);
      i += 1;
    }
  }
  return out;
}

PyObject* new_str(const std::string& s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict");
  if (o != nullptr) return o;
  PyErr_Clear();
  std::vector<Py_UCS4> cps = decode_lenient(s);
  return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cps.data(), static_cast<Py_ssize_t>(cps.size()));
}

py::object steal(PyObject* o) {
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

py::object build(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return py::none();
    case Json::value_t::boolean:
      return py::bool_(v.get<bool>());
    case Json::value_t::number_integer:
      return steal(PyLong_FromLongLong(v.get<std::int64_t>()));
    case Json::value_t::number_unsigned:
      return steal(PyLong_FromUnsignedLongLong(v.get<std::uint64_t>()));
    case Json::value_t::number_float:
      return steal(PyFloat_FromDouble(v.get<double>()));
    case Json::value_t::string:
      return steal(new_str(v.get_ref<const std::string&>()));
    case Json::value_t::array: {
      py::list list(v.size());
      size_t i = 0;
      for (const auto& item : v) list[i++] = build(item);
      return list;
    }
    case Json::value_t::object: {
      py::dict dict;
      for (const auto& [key, item] : v.items()) {
        py::object k = steal(new_str(key));
        if (PyDict_SetItem(dict.ptr(), k.ptr(), build(item).ptr()) != 0) throw py::error_already_set();
      }
      return dict;
    }
    case Json::value_t::binary: {
      const auto& b = v.get_binary();
      return steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()),
                                             static_cast<Py_ssize_t>(b.size())));
    }
    case Json::value_t::discarded:
      break;
  }
  throw py::value_error("a discarded JSON value has no Python form");
}

std::string utf8_of(PyObject* s) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(s, &size)) return std::string(data, static_cast<size_t>(size));
  PyErr_Clear();  // lone surrogates: keep them in their three-byte form
  py::object bytes = steal(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

std::string type_name_of(PyObject* o) {
  return py::str(py::type::handle_of(o).attr("__name__")).cast<std::string>();
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

class Reader {
 public:
  Json read(PyObject* o) {
    if (o == Py_None) return nullptr;
    if (PyBool_Check(o)) return o == Py_True;
    if (PyLong_Check(o)) return read_int(o);
    if (PyFloat_Check(o)) return PyFloat_AS_DOUBLE(o);
    if (PyUnicode_Check(o)) return utf8_of(o);
    if (PyList_Check(o) || PyTuple_Check(o)) {
      Enter guard(*this, o);
      py::object seq = steal(PySequence_Fast(o, "not a sequence"));
      const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
      PyObject** items = PySequence_Fast_ITEMS(seq.ptr());
      Json out = Json::array();
      for (Py_ssize_t i = 0; i < n; ++i) out.push_back(read(items[i]));
      return out;
    }
    if (PyDict_Check(o)) {
      Enter guard(*this, o);
      Json out = Json::object();
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      Py_ssize_t pos = 0;
      while (PyDict_Next(o, &pos, &key, &value)) {
        // Borrowed references: keep them alive across the nested conversion,
        // which may run Python code (a key's repr) that changes the dict.
        py::object k = py::reinterpret_borrow<py::object>(key);
        py::object v = py::reinterpret_borrow<py::object>(value);
        out[key_text(k.ptr())] = read(v.ptr());
      }
      return out;
    }
    raise(PyExc_TypeError, "Object of type " + type_name_of(o) + " is not JSON serializable");
  }

 private:
  struct Enter {
    Enter(Reader& r, PyObject* o) : r(r) {
      for (PyObject* p : r.path) {
        if (p == o) raise(PyExc_ValueError, "Circular reference detected");
      }
      if (r.path.size() >= kMaxDepth) raise(PyExc_RecursionError, "maximum recursion depth exceeded");
      r.path.push_back(o);
    }
    ~Enter() { r.path.pop_back(); }
    Reader& r;
  };

  static Json read_int(PyObject* o) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow == 0) {
      if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
      return static_cast<std::int64_t>(v);
    }
    if (overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(o);
      if (!PyErr_Occurred()) return static_cast<std::uint64_t>(u);
      PyErr_Clear();
    }
    const double d = PyLong_AsDouble(o);  // OverflowError beyond the float range
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
  }

  static std::string key_text(PyObject* k) {
    if (PyUnicode_Check(k)) return utf8_of(k);
    if (k == Py_True) return "true";
    if (k == Py_False) return "false";
    if (k == Py_None) return "null";
    if (PyLong_Check(k) || PyFloat_Check(k)) {
      // json.dumps writes int keys with int.__repr__ and float keys as float
      // values, so inf and nan become Infinity and NaN.
      if (PyFloat_Check(k)) {
        const double d = PyFloat_AS_DOUBLE(k);
        if (std::isnan(d)) return "NaN";
        if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
        return utf8_of(steal(PyFloat_Type.tp_repr(k)).ptr());
      }
      return utf8_of(steal(PyLong_Type.tp_repr(k)).ptr());
    }
    raise(PyExc_TypeError, "keys must be str, int, float, bool or None, not " + type_name_of(k));
  }

  std::vector<PyObject*> path;
};

}  // namespace

py::object to_python(const Json& value) { return build(value); }

Json to_json(const py::handle& value) { return Reader().read(value.ptr()); }

}  // namespace ruvo_runner::browser::pw::detail
