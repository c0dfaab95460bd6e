// The bytes of a file's words, paths and messages as Python str and back: UTF-8, every other
// byte kept as a lone surrogate U+DC80..U+DCFF (Python's "surrogateescape", as os.fsdecode
// does for file names), so no name is lost on the way and none raises UnicodeDecodeError.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace korvan::python {

inline pybind11::str text_of(std::string_view bytes) {
  PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  if (s == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::str>(s);
}

// The bytes text_of gave the str from (bytes are taken as they are).
inline std::string bytes_of(const pybind11::handle& text) {
  if (!PyUnicode_Check(text.ptr())) return text.cast<std::string>();
  const auto b =
      pybind11::reinterpret_steal<pybind11::bytes>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape"));
  if (!b) throw pybind11::error_already_set();
  return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

}  // namespace korvan::python
