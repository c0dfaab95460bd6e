// korvan._korvan: the record-file API (recfile/) for Python. A Reader and a Writer by path,
// the time sum, and the translation of every Status into a Python exception.
//
// Decoding, packing and file work run with the GIL released: a Reader is safe on several
// threads at once, so Dask's threads decode records in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/progress.h"
#include "recfile/label.h"
#include "recfile/reader.h"
#include "recfile/status.h"
#include "recfile/timesum.h"
#include "recfile/writer.h"
#include "text.h"

namespace py = pybind11;

namespace korvan::python {
namespace {

using recfile::ErrorKind;
using recfile::Label;
using recfile::Status;
using recfile::ValueKind;

// A failed Status on its way to Python; the translator below turns it into the exception
// of its kind, with the file, the pair and the reason as attributes.
struct StatusError {
  Status status;
};

[[noreturn]] void raise(Status status) { throw StatusError{std::move(status)}; }

void check(Status status) {
  if (!status.ok()) raise(std::move(status));
}

template <typename T>
T take(recfile::Result<T> result) {
  if (!result.ok()) raise(result.status());
  return std::move(result).value();
}

// The exception classes live in korvan/_errors.py, a plain module, so that Python code
// catches and raises them without the extension.
void translate(const StatusError& e) {
  const Status& s = e.status;
  py::module_ errors = py::module_::import("korvan._errors");
  const char* cls = "Error";
  switch (s.kind()) {
    case ErrorKind::system: {
      // OSError's constructor picks the subclass of the errno (FileNotFoundError, ...).
      py::object err =
          py::module_::import("builtins").attr("OSError")(s.errnum(), text_of(s.message()), text_of(s.file()));
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
      return;
    }
    case ErrorKind::format: cls = "FormatError"; break;
    case ErrorKind::argument: cls = "ArgumentError"; break;
    case ErrorKind::refused: cls = "RefusedError"; break;
    case ErrorKind::none: break;
  }
  py::object type = errors.attr(cls);
  py::object pair = s.pair() == recfile::NO_PAIR ? py::object(py::none()) : py::object(py::int_(s.pair()));
  py::object err = type(text_of(s.message()), text_of(s.file()), pair, text_of(s.reason()), s.run_status());
  PyErr_SetObject(type.ptr(), err.ptr());
}

py::tuple label_tuple(const Label& l) {
  return py::make_tuple(
      text_of(l.kind_text()), l.step(), text_of(l.name_text()), l.level(), l.dim1(), l.dim2(), l.shape(), l.density());
}

Label label_from(const py::sequence& t) {
  if (py::len(t) != 8) throw py::value_error("a label is 8 items: kind, step, name, level, dim1, dim2, word7, density");
  return Label::make(bytes_of(t[0]), t[1].cast<Word>(), bytes_of(t[2]), t[3].cast<Word>(), t[4].cast<Word>(),
      t[5].cast<Word>(), t[6].cast<Word>(), t[7].cast<Word>());
}

// The kind as a message shows it: Python's repr, every byte outside printable text escaped.
std::string shown(const Label& l) { return py::repr(text_of(l.kind_text())).cast<std::string>(); }

// The array's shape: (dim2, dim1) when the dimensions account for the values (the first
// dimension varies fastest in the file), else flat.
std::vector<py::ssize_t> field_shape(const Label& l, Word count) {
  if (l.dim1() > 0 && l.dim2() > 0 && l.dim1() * l.dim2() == count)
    return {static_cast<py::ssize_t>(l.dim2()), static_cast<py::ssize_t>(l.dim1())};
  return {static_cast<py::ssize_t>(count)};
}

// A vector handed to numpy without a copy: the capsule owns it and frees it with the array.
template <typename T>
py::array_t<T> adopt(std::vector<T>&& v, const std::vector<py::ssize_t>& shape) {
  auto* owned = new std::vector<T>(std::move(v));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, owned->data(), owner);
}

class PyReader {
 public:
  explicit PyReader(const std::string& path) : path_(path) {
    py::gil_scoped_release free;
    reader_ = std::make_shared<recfile::Reader>(take(recfile::Reader::open(path)));
  }

  const std::string& path() const { return path_; }
  std::size_t size() const { return live()->size(); }
  bool closed() const { return !reader_; }
  // Lets the descriptor go; a read running on another thread keeps its own reference to the
  // reader and finishes first.
  void close() { reader_.reset(); }
  std::uint64_t decoded() const { return decoded_.load(std::memory_order_relaxed); }

  // The reader, or a ValueError once closed; held by the caller for the length of a read.
  std::shared_ptr<const recfile::Reader> live() const {
    if (!reader_) throw py::value_error(path_ + ": the file is closed");
    return reader_;
  }

  const recfile::PairInfo& info(const recfile::Reader& r, py::ssize_t i) const {
    const std::size_t size = r.size();
    if (i < 0) i += static_cast<py::ssize_t>(size);
    if (i < 0 || static_cast<std::size_t>(i) >= size)
      throw py::index_error(
          path() + ": no pair " + std::to_string(i) + " (the file holds " + std::to_string(size) + ")");
    return r.pair(static_cast<std::size_t>(i));
  }
  static std::size_t index(const recfile::Reader& r, const recfile::PairInfo& p) {
    return static_cast<std::size_t>(&p - r.pairs().data());
  }

  // Every pair's label words and place, one numpy column each.
  py::dict labels() const {
    const auto r = live();
    const auto pairs = r->pairs();
    const auto n = static_cast<py::ssize_t>(pairs.size());
    py::list kinds, names;
    const char* columns[] = {"step", "level", "dim1", "dim2", "word7", "density", "values", "offset"};
    std::vector<py::array_t<std::int64_t>> cols;
    for (std::size_t c = 0; c < 8; ++c) cols.emplace_back(n);
    std::vector<std::int64_t*> at;
    at.reserve(cols.size());
    for (auto& c : cols) at.push_back(c.mutable_data());
    for (py::ssize_t i = 0; i < n; ++i) {
      const auto& p = pairs[static_cast<std::size_t>(i)];
      kinds.append(text_of(p.label.kind_text()));
      names.append(text_of(p.label.name_text()));
      const std::int64_t row[] = {p.label.step(), p.label.level(), p.label.dim1(), p.label.dim2(), p.label.shape(),
          p.label.density(), p.values, static_cast<std::int64_t>(p.offset)};
      for (std::size_t c = 0; c < 8; ++c) at[c][i] = row[c];
    }
    py::dict d;
    d["kind"] = kinds;
    d["name"] = names;
    for (std::size_t c = 0; c < 8; ++c) d[columns[c]] = cols[c];
    return d;
  }

  py::tuple label(py::ssize_t i) const { return label_tuple(info(*live(), i).label); }

  // Pair i as numpy float64 (complex128 for "SPEC" and "FOUR") or str (text kinds).
  py::object read(py::ssize_t i) const {
    const auto r = live();
    const auto& p = info(*r, i);
    const std::size_t k = index(*r, p);
    ++decoded_;
    switch (p.value_kind) {
      case ValueKind::text: {
        std::string text;
        {
          py::gil_scoped_release free;
          check(r->read_text(k, text));
        }
        return py::reinterpret_steal<py::object>(
            PyUnicode_DecodeLatin1(text.data(), static_cast<py::ssize_t>(text.size()), nullptr));
      }
      case ValueKind::complex: {
        std::vector<std::complex<double>> v;
        {
          py::gil_scoped_release free;
          v.resize(static_cast<std::size_t>(p.values / 2));
          check(r->read_complex(k, v));
        }
        return adopt(std::move(v), field_shape(p.label, p.values / 2));
      }
      case ValueKind::real: break;
    }
    std::vector<double> v;
    {
      py::gil_scoped_release free;
      v.resize(static_cast<std::size_t>(p.values));
      check(r->read(k, v));
    }
    return adopt(std::move(v), field_shape(p.label, p.values));
  }

  // Pair i decoded straight into a caller's C-contiguous array of the pair's value count
  // (complex128 for the two-value kinds): the engine fills its result without a copy.
  void read_into(py::ssize_t i, py::array out) const {
    const auto r = live();
    const auto& p = info(*r, i);
    const std::size_t k = index(*r, p);
    if (!(out.flags() & py::array::c_style) || !out.writeable())
      throw py::value_error("read_into needs a writeable C-contiguous array");
    const bool complex = p.value_kind == ValueKind::complex;
    if (p.value_kind == ValueKind::text) throw py::type_error(path() + ": pair " + std::to_string(k) + " holds text");
    const auto count = static_cast<py::ssize_t>(complex ? p.values / 2 : p.values);
    // Equivalent dtypes, not the same object: an unpickled dtype is a copy.
    const bool fits =
        complex ? py::isinstance<py::array_t<std::complex<double>>>(out) : py::isinstance<py::array_t<double>>(out);
    if (!fits || out.size() != count)
      throw py::value_error(path() + ": pair " + std::to_string(k) + " needs " + std::to_string(count) + " values of " +
                            (complex ? "complex128" : "float64"));
    void* data = out.mutable_data();
    ++decoded_;
    py::gil_scoped_release free;
    if (complex)
      check(r->read_complex(k, {static_cast<std::complex<double>*>(data), static_cast<std::size_t>(count)}));
    else
      check(r->read(k, {static_cast<double*>(data), static_cast<std::size_t>(count)}));
  }

  // Several pairs of one kind and value count decoded one after another into a C-contiguous
  // array of shape (len(pairs), ...), with the GIL released once for all of them.
  void read_block(
      const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& pairs, py::array out) const {
    const auto n = static_cast<std::size_t>(pairs.size());
    if (n == 0) return;
    const auto r = live();
    const std::int64_t* at = pairs.data();
    std::vector<std::size_t> which(n);
    for (std::size_t j = 0; j < n; ++j) which[j] = index(*r, info(*r, static_cast<py::ssize_t>(at[j])));
    const auto& first = r->pair(which[0]);
    const bool complex = first.value_kind == ValueKind::complex;
    if (first.value_kind == ValueKind::text)
      throw py::type_error(path() + ": pair " + std::to_string(which[0]) + " holds text");
    const auto count = static_cast<std::size_t>(complex ? first.values / 2 : first.values);
    for (std::size_t k : which) {
      const auto& p = r->pair(k);
      if (p.value_kind != first.value_kind || p.values != first.values)
        throw py::value_error(path() + ": pair " + std::to_string(k) + " differs in kind or value count from pair " +
                              std::to_string(which[0]));
    }
    const bool fits =
        complex ? py::isinstance<py::array_t<std::complex<double>>>(out) : py::isinstance<py::array_t<double>>(out);
    if (!fits || !(out.flags() & py::array::c_style) || !out.writeable() ||
        static_cast<std::size_t>(out.size()) != n * count)
      throw py::value_error(path() + ": " + std::to_string(n) + " pairs need a writeable C-contiguous array of " +
                            std::to_string(n * count) + " values of " + (complex ? "complex128" : "float64"));
    void* data = out.mutable_data();
    decoded_ += n;
    py::gil_scoped_release free;
    for (std::size_t j = 0; j < n; ++j) {
      if (complex)
        check(r->read_complex(which[j], {static_cast<std::complex<double>*>(data) + j * count, count}));
      else
        check(r->read(which[j], {static_cast<double*>(data) + j * count, count}));
    }
  }

  // Pair i's data words as they are (int64, host order).
  py::array_t<Word> read_words(py::ssize_t i) const {
    const auto r = live();
    const auto& p = info(*r, i);
    std::vector<Word> v;
    {
      py::gil_scoped_release free;
      v.resize(static_cast<std::size_t>(p.data_words));
      check(r->read_words(index(*r, p), v));
    }
    return adopt(std::move(v), {static_cast<py::ssize_t>(p.data_words)});
  }

 private:
  std::string path_;
  std::shared_ptr<const recfile::Reader> reader_;
  mutable std::atomic<std::uint64_t> decoded_{0};  // pairs decoded, for the tests of laziness
};

class PyWriter {
 public:
  explicit PyWriter(std::string path) : path_(std::move(path)) {
    py::gil_scoped_release free;
    writer_ = std::make_unique<recfile::Writer>(take(recfile::Writer::create(path_)));
  }

  recfile::Writer& live() {
    if (!writer_) throw py::value_error("the writer is closed");
    return *writer_;
  }

  // One pair: values as float64 or complex128 (any shape, C order), a str for text kinds,
  // int64 words with raw=True.
  void write(const py::sequence& label_items, const py::object& data, bool raw) {
    const Label label = label_from(label_items);
    recfile::Writer& w = live();
    if (raw) {
      auto words = py::array_t<Word, py::array::c_style | py::array::forcecast>::ensure(data);
      if (!words) throw py::type_error("raw data words are int64");
      py::gil_scoped_release free;
      check(w.write_words(label, {words.data(), static_cast<std::size_t>(words.size())}));
      ++pairs_;
      return;
    }
    switch (recfile::value_kind(label)) {
      case ValueKind::text: {
        const std::string text = py::str(data).cast<std::string>();
        py::gil_scoped_release free;
        check(w.write_text(label, text));
        ++pairs_;
        return;
      }
      case ValueKind::complex: {
        auto v = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>::ensure(data);
        if (!v) throw py::type_error("the values of " + shown(label) + " are complex");
        check_finite(label, reinterpret_cast<const double*>(v.data()), 2 * static_cast<std::size_t>(v.size()));
        py::gil_scoped_release free;
        check(w.write_complex(label, {v.data(), static_cast<std::size_t>(v.size())}));
        ++pairs_;
        return;
      }
      case ValueKind::real: break;
    }
    auto v = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(data);
    if (!v) throw py::type_error("the values of " + shown(label) + " are float64");
    check_finite(label, v.data(), static_cast<std::size_t>(v.size()));
    py::gil_scoped_release free;
    check(w.write(label, {v.data(), static_cast<std::size_t>(v.size())}));
    ++pairs_;
  }

  void commit() {
    recfile::Writer& w = live();
    Status s;
    {
      py::gil_scoped_release free;
      s = w.commit();
    }
    writer_.reset();
    check(std::move(s));
  }

  // Drops the unfinished file; the target stays as it was.
  void discard() { writer_.reset(); }

 private:
  // The fixed-point codecs scale between the field's extremes: a NaN or infinite value gives
  // a record no reader takes back, so it is refused before anything is written.
  void check_finite(const Label& label, const double* v, std::size_t n) const {
    const Word d = label.density() < 0 ? -label.density() : label.density();
    if (d < 2) return;
    for (std::size_t k = 0; k < n; ++k)
      if (!std::isfinite(v[k]))
        raise(Status::argument_error(path_, pairs_,
            "value " + std::to_string(k + 1) + " is NaN or infinite: density " + std::to_string(d) +
                " packs finite values only"));
  }

  std::string path_;
  std::int64_t pairs_ = 0;  // pairs written, for the messages
  std::unique_ptr<recfile::Writer> writer_;
};

// The time sum's progress line and closing line on standard error, in the mode of the
// setting `value` (KORVAN_PROGRESS's text, None when unset): a ValueError for a value the
// programs refuse.
class SumProgress final : public recfile::TimeSumObserver {
 public:
  SumProgress(const py::object& value, const std::string& input)
      : bytes_(size_of(input)), line_(mode_of(value), "korvan.timesum", input, bytes_) {}

  void advance(std::uint64_t done) override { line_.advance(done); }
  bool on() const { return line_.on(); }
  void finish(const recfile::TimeSumSummary& s) {
    const auto sets = static_cast<std::uint64_t>(s.sets);
    line_.finish(sets, sets * static_cast<std::uint64_t>(s.levels) * static_cast<std::uint64_t>(s.values), bytes_);
  }

 private:
  static ProgressMode mode_of(const py::object& value) {
    const std::string text = value.is_none() ? std::string() : bytes_of(value);
    ProgressMode mode = ProgressMode::off;
    if (!progress_mode(value.is_none() ? nullptr : text.c_str(), mode))
      throw py::value_error("KORVAN_PROGRESS is " + py::repr(value).cast<std::string>() + ": " +
                            PROGRESS_SETTING_ADVICE + ", or leave it unset");
    return mode;
  }
  static std::uint64_t size_of(const std::string& input) {
    struct stat st {};
    return ::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  std::uint64_t bytes_ = 0;  // the input's size
  Progress line_;
};

}  // namespace
// The series time sum's bindings (python/series_bindings.cpp).
void bind_series(py::module_& m);

}  // namespace korvan::python

PYBIND11_MODULE(_korvan, m) {
  using namespace korvan::python;
  m.doc() = "korvan's record files: the C++ reader, writer and time sum";
  // pybind11's translator type takes the pointer by value.
  py::register_exception_translator([](std::exception_ptr p) {  // NOLINT(performance-unnecessary-value-param)
    try {
      if (p) std::rethrow_exception(p);
    } catch (const StatusError& e) {
      translate(e);
    }
  });

  py::class_<PyReader>(m, "Reader")
      .def(py::init<std::string>(), py::arg("path"))
      .def_property_readonly("path", &PyReader::path)
      .def("__len__", &PyReader::size)
      .def_property_readonly("decoded", &PyReader::decoded)
      .def_property_readonly("closed", &PyReader::closed)
      .def("close", &PyReader::close)
      .def("labels", &PyReader::labels)
      .def("label", &PyReader::label, py::arg("i"))
      .def("read", &PyReader::read, py::arg("i"))
      .def("read_into", &PyReader::read_into, py::arg("i"), py::arg("out").noconvert())
      .def("read_block", &PyReader::read_block, py::arg("pairs"), py::arg("out").noconvert())
      .def("read_words", &PyReader::read_words, py::arg("i"))
      .def(py::pickle([](const PyReader& r) { return py::make_tuple(r.path()); },
          [](const py::tuple& t) { return std::make_unique<PyReader>(t[0].cast<std::string>()); }));

  py::class_<PyWriter>(m, "Writer")
      .def(py::init<std::string>(), py::arg("path"))
      .def("write", &PyWriter::write, py::arg("label"), py::arg("data"), py::arg("raw") = false)
      .def("commit", &PyWriter::commit)
      .def("discard", &PyWriter::discard);

  m.def(
      "timesum",
      [](const std::string& input, const std::string& output, bool sync, int threads, const py::object& progress) {
        if (threads < 0 || threads > 64) throw py::value_error("threads is 1 to 64, or None for korvan's choice");
        SumProgress shown(progress, input);
        korvan::recfile::TimeSumSummary s;
        korvan::recfile::TimeSumOptions options;
        options.sync = sync;
        options.threads = threads;
        options.observer = shown.on() ? &shown : nullptr;
        {
          py::gil_scoped_release free;
          s = take(korvan::recfile::timesum(input, output, options));
          shown.finish(s);
        }
        return py::make_tuple(s.sets, s.levels);
      },
      py::arg("input"), py::arg("output"), py::arg("sync") = true, py::arg("threads") = 0,
      py::arg("progress") = py::none());

  bind_series(m);
}
