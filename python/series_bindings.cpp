// korvan._korvan's series time sum (recfile/series.h): the plan, a part's sum with the GIL
// released, and the unfinished outputs committed whole. Errors come back as dicts (kind,
// message, file, pair, reason, status, errnum) that korvan/series.py raises as the
// package's exceptions, so that a part's failure also carries its position in the series.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/replace.h"
#include "recfile/series.h"
#include "recfile/status.h"
#include "text.h"

namespace py = pybind11;

namespace korvan::python {

void bind_series(py::module_& m);

namespace {

using recfile::ErrorKind;
using recfile::SeriesPlan;
using recfile::Status;

py::object error_dict(const Status& s) {
  if (s.ok()) return py::none();
  const char* kind = "error";
  switch (s.kind()) {
    case ErrorKind::system: kind = "system"; break;
    case ErrorKind::format: kind = "format"; break;
    case ErrorKind::argument: kind = "argument"; break;
    case ErrorKind::refused: kind = "refused"; break;
    case ErrorKind::none: break;
  }
  py::dict d;
  d["kind"] = kind;
  d["message"] = text_of(s.message());
  d["file"] = text_of(s.file());
  d["pair"] = s.pair() == recfile::NO_PAIR ? py::object(py::none()) : py::object(py::int_(s.pair()));
  d["reason"] = text_of(s.reason());
  d["status"] = s.run_status();
  d["errnum"] = s.errnum();
  return d;
}

constexpr const char* CHANGED = "an input changed while the series was summed: its plan differs from the client's";
// Outputs moved over their targets at once.
constexpr std::size_t MOVERS = 8;

// The outputs' new files beside their targets, each moved over its target at commit.
class Outputs {
 public:
  explicit Outputs(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  // The unfinished paths, or the first failure (every file made so far removed). Each file
  // gets its planned length's blocks at once where the file system allocates them ahead:
  // parts writing into one file then need no allocation under the file's write lock, which
  // otherwise makes concurrent writers to one file take turns.
  py::object create(const std::vector<std::uint64_t>& lengths) {
    std::vector<std::string> made;
    Status failed;
    {
      py::gil_scoped_release free;
      for (const std::string& p : paths_) {
        auto r = std::make_unique<Replacement>();
        FileStatus f = r->prepare(p);
        if (f) f = r->create();
        if (f && !r->whole()) {
          failed = Status::argument_error(p, recfile::NO_PAIR, "cannot be replaced whole: " + r->in_place_reason());
          break;
        }
        if (!f) {
          failed = f.error ? Status::system_error(p, recfile::NO_PAIR, f.error, f.what)
                           : Status::argument_error(p, recfile::NO_PAIR, f.what);
          break;
        }
        if (made.size() < lengths.size() && lengths[made.size()] > 0)
          (void)::fallocate(r->fd(), 0, 0, static_cast<off_t>(lengths[made.size()]));  // a hint: may fail
        made.push_back(r->unfinished_path());
        files_.push_back(std::move(r));
      }
      if (!failed.ok()) abandon_all();
    }
    if (!failed.ok()) return py::make_tuple(py::none(), error_dict(failed));
    return py::make_tuple(made, py::none());
  }

  // Each file checked for its planned length, then all moved over their targets at once:
  // the removal of an old output (its pages and blocks) takes as long as writing it, so the
  // outputs' removals run side by side. The first failure in output order is reported.
  py::object commit(const std::vector<std::uint64_t>& lengths, bool sync) {
    Status failed;
    {
      py::gil_scoped_release free;
      for (std::size_t i = 0; i < files_.size() && failed.ok(); ++i) {
        struct stat st {};
        if (::fstat(files_[i]->fd(), &st) != 0) {
          failed = Status::system_error(paths_[i], recfile::NO_PAIR, errno, "cannot check the new file");
        } else if (i < lengths.size() && static_cast<std::uint64_t>(st.st_size) != lengths[i]) {
          failed = Status::argument_error(paths_[i], recfile::NO_PAIR,
              "the new file holds " + std::to_string(st.st_size) + " bytes, not the " + std::to_string(lengths[i]) +
                  " planned: a part is missing");
        }
      }
      if (failed.ok()) {
        std::vector<FileStatus> done(files_.size());
        std::vector<std::thread> movers;
        const std::size_t n = std::min<std::size_t>(files_.size(), MOVERS);
        std::atomic<std::size_t> next{0};
        for (std::size_t t = 0; t < n; ++t)
          movers.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < files_.size();) done[i] = files_[i]->commit(sync);
          });
        for (auto& t : movers) t.join();
        for (std::size_t i = 0; i < done.size() && failed.ok(); ++i)
          if (!done[i])
            failed = done[i].error ? Status::system_error(paths_[i], recfile::NO_PAIR, done[i].error, done[i].what)
                                   : Status::argument_error(paths_[i], recfile::NO_PAIR, done[i].what);
      }
      if (!failed.ok()) abandon_all();
      files_.clear();
    }
    return error_dict(failed);
  }

  void abandon() {
    py::gil_scoped_release free;
    abandon_all();
  }

 private:
  void abandon_all() {
    for (auto& r : files_)
      if (!r->moved()) r->abandon();
    files_.clear();
  }

  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<Replacement>> files_;
};

}  // namespace

void bind_series(py::module_& m) {
  py::class_<SeriesPlan, std::shared_ptr<SeriesPlan>>(m, "SeriesPlan")
      .def_readonly("levels", &SeriesPlan::levels)
      .def_readonly("values", &SeriesPlan::values)
      .def_readonly("sets", &SeriesPlan::sets)
      .def_readonly("output_bytes", &SeriesPlan::output_bytes)
      .def_readonly("records", &SeriesPlan::total)
      .def_property_readonly("refusal", [](const SeriesPlan& p) { return error_dict(p.refusal); });

  // The plan on the labels alone, keeping the records of levels keep_first ..
  // keep_first + keep_count - 1 (none by default: what the client needs is the totals).
  m.def(
      "series_plan",
      [](const std::vector<std::string>& inputs, const std::vector<std::string>& outputs, Word keep_first,
          Word keep_count) {
        recfile::Result<SeriesPlan> r = Status();
        {
          py::gil_scoped_release free;
          r = recfile::plan_series(inputs, outputs, keep_first, keep_count);
        }
        if (!r.ok()) return py::make_tuple(py::none(), error_dict(r.status()));
        return py::make_tuple(std::make_shared<SeriesPlan>(std::move(r).value()), py::none());
      },
      py::arg("inputs"), py::arg("outputs"), py::arg("keep_first") = 0, py::arg("keep_count") = 0);

  // A part where it runs: the plan made again for its levels alone (the files' labels read
  // anew, so that nothing but the part's description travels), checked against the client's
  // totals, then summed into the unfinished outputs. None, or (position, error) for its
  // first failure.
  m.def(
      "sum_series_levels",
      [](const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
          const std::vector<std::string>& unfinished, Word first, Word count, std::int64_t total,
          const std::vector<std::uint64_t>& lengths) {
        std::int64_t at = recfile::NO_PAIR;
        Status s;
        {
          py::gil_scoped_release free;
          recfile::Result<SeriesPlan> plan = recfile::plan_series(inputs, outputs, first, count);
          if (!plan.ok()) {
            s = plan.status();
          } else if (plan->total != total || plan->output_bytes != lengths) {
            s = Status::argument_error("", recfile::NO_PAIR, CHANGED);
          } else {
            s = recfile::sum_series_part(plan->part(first, count), inputs, unfinished, at);
          }
        }
        if (s.ok()) return py::object(py::none());
        return py::object(py::make_tuple(at, error_dict(s)));
      },
      py::arg("inputs"), py::arg("outputs"), py::arg("unfinished"), py::arg("first"), py::arg("count"),
      py::arg("total"), py::arg("lengths"));

  py::class_<Outputs>(m, "SeriesOutputs")
      .def(py::init<std::vector<std::string>>(), py::arg("paths"))
      .def("create", &Outputs::create, py::arg("lengths"))
      .def("commit", &Outputs::commit, py::arg("lengths"), py::arg("sync") = true)
      .def("abandon", &Outputs::abandon);
}

}  // namespace korvan::python
