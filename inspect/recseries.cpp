// The two passes of rec2nc over the record file (recseries.h).
#include "inspect/recseries.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "inspect/ncwriter.h"
#include "inspect/recfile.h"
#include "platform/listing.h"
#include "termination/ending.h"

namespace korvan::inspect {
namespace {

std::string describe(PairStatus s) {
  switch (s) {
    case PairStatus::bad_density: return "its density is outside 0 to 32";
    case PairStatus::bad_count: return "its dimensions give a negative value count";
    case PairStatus::oversize: return "its dimensions give more values than a word counts";
    default: return "it is damaged";
  }
}

// The sets of one name: the first set ends where its first level comes again.
std::string make_sets(Series& s) {
  // The levels are never empty here: group_labels stores a level for each series it creates. On
  // success set_levels and set_steps are filled, and set k holds records k * nlev to k * nlev +
  // nlev - 1.
  const std::string name = name_text(s.label[NAME_WORD]);
  const std::size_t n = s.levels.size();
  // Starting at 1 lets a repeated level form sets of one level: 500, 500, 500 gives three sets,
  // while 500, 850, 500, 850 gives two sets of two.
  std::size_t nlev = 1;
  while (nlev < n && s.levels[nlev] != s.levels[0]) ++nlev;
  s.set_levels.assign(s.levels.begin(), s.levels.begin() + static_cast<long>(nlev));
  for (std::size_t r = 0; r < n; ++r) {
    // With nlev 2, record r = 3 is the second level (i = 1) of the second set (k = 1).
    const std::size_t k = r / nlev, i = r % nlev;
    if (s.levels[r] != s.set_levels[i])
      return name + ": set " + std::to_string(k + 1) + " holds level " + std::to_string(s.levels[r]) + " where level " +
             std::to_string(s.set_levels[i]) + " is due";
    // The first record of a set appends its step, so set_steps[k] exists before the set's later
    // records are compared with it.
    if (i == 0)
      s.set_steps.push_back(s.steps[r]);
    else if (s.steps[r] != s.set_steps[k])
      return name + ": set " + std::to_string(k + 1) + " mixes steps " + std::to_string(s.set_steps[k]) + " and " +
             std::to_string(s.steps[r]);
  }
  // Five records with two levels leave 5 % 2 = 1 record over, and the file is refused.
  if (n % nlev != 0)
    return name + ": the last set is incomplete (" + std::to_string(n % nlev) + " of " + std::to_string(nlev) +
           " levels)";
  if (s.label[DIM1_WORD] < 1 || s.label[DIM2_WORD] < 1)
    return name + ": dimensions " + std::to_string(s.label[DIM1_WORD]) + " x " + std::to_string(s.label[DIM2_WORD]) +
           " cannot be carried";
  return {};
}

// The labels, grouped by name, in file order.
std::string group_labels(const recfile::Reader& reader, const NameChoice& names, SeriesSet& set) {
  Word pairs = 0;
  for (std::size_t i = 0;; ++i) {
    const PairAt p = pair_at(reader, i);
    if (p.status == PairStatus::end) break;
    // Text and unwanted pairs are counted too, so the number in a message is the pair's place in
    // the file, as i + 1 is in write_fields.
    ++pairs;
    if (!p.warning.empty()) emit_line(p.warning);
    // This comes before the name filter: a pair that cannot be carried refuses the file even when
    // another name was chosen.
    if (p.status != PairStatus::read)
      return "pair " + std::to_string(pairs) + " cannot be carried: " + describe(p.status);
    const Word* lab = p.label.words.data();
    if (is_text_kind(lab[KIND_WORD])) {
      ++set.text;
      continue;
    }
    if (!names.wanted(lab[NAME_WORD])) continue;
    // The map keeps an index because emplace_back may move the series. For a name already present,
    // try_emplace leaves its index unchanged.
    auto [it, added] = set.by_name.try_emplace(lab[NAME_WORD], set.series.size());
    if (added) {
      set.series.emplace_back();
      std::copy(lab, lab + LABEL_WORDS, set.series.back().label);
    }
    Series& s = set.series[it->second];
    const Word* first = s.label;
    // A name's first record is compared with its own copy and passes. Later ones must match it,
    // since one variable has a single shape and type.
    if (!same_shape({lab, LABEL_WORDS}, {first, LABEL_WORDS}) || lab[DENSITY_WORD] != first[DENSITY_WORD])
      return "pair " + std::to_string(pairs) + " (" + name_text(lab[NAME_WORD]) +
             ") differs in kind, shape or density from the first pair of its name:\n" +
             prtlab_label_line(std::span<const Word>(first, 8)) + "\n" +
             prtlab_label_line(std::span<const Word>(lab, 8));
    s.steps.push_back(lab[STEP_WORD]);
    s.levels.push_back(lab[LEVEL_WORD]);
  }
  return {};
}

// The values of one field as the variable stores them: NaN as the fill value, packed values
// as whole numbers. Empty, or why a value cannot be stored.
std::string stored_values(const Series& s, const Word* lab, std::vector<double>& field) {
  const StoredForm& f = s.form;
  // Unpacked values with NaN as the fill need no change and are written as read.
  if (f.fill_is_nan && !f.packed) return {};
  for (double& v : field) {
    if (std::isnan(v)) {
      if (f.fill_is_nan) return s.var + " holds a NaN and its packed form declares no _FillValue";
      // The fill is already in the stored domain, so it skips the packing below.
      v = f.fill;
      continue;
    }
    if (!f.packed) continue;
    // With scale 0.5 and offset 10, 12.3 gives 4.6 and is stored as 5, which unpacks to 12.5.
    const double q = std::round((v - f.offset) / f.scale);
    // The negated range test also catches a NaN quotient. A real value that packs to the fill is
    // refused, because it would read back as missing.
    if (!(q >= f.lowest && q <= f.highest) || (!f.fill_is_nan && q == f.fill)) {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", v);
      return s.var + " at step " + std::to_string(lab[STEP_WORD]) + ", level " + std::to_string(lab[LEVEL_WORD]) +
             " holds " + text + ", which " + f.packed_type + " packed by the template's scale_factor and add_offset " +
             (q == f.fill ? "takes for its _FillValue" : "cannot hold") +
             "; without --pack-like it is written unpacked";
    }
    v = q;
  }
  return {};
}

}  // namespace

std::string name_text(Word name) {
  std::string s = name_chars(name);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

// After success the caller still has to set each series' var, varid and form before write_fields
// uses them.
std::string read_series(const recfile::Reader& reader, const NameChoice& names, SeriesSet& set) {
  if (std::string why = group_labels(reader, names, set); !why.empty()) return why;
  if (set.series.empty())
    return names.one ? "no numeric record named " + name_text(names.name) : "no numeric record to convert";
  for (auto& s : set.series)
    if (std::string why = make_sets(s); !why.empty()) return why;
  // cdo reads one time axis per file: a second one would be copied unsummed or skipped.
  const Series& first = set.series[0];
  // The vectors must agree in length, order and value: steps 1, 2 and 2, 1 count as different.
  for (const auto& s : set.series)
    if (s.set_steps != first.set_steps)
      return name_text(first.label[NAME_WORD]) + " and " + name_text(s.label[NAME_WORD]) +
             " have different steps, and a netCDF file holds one time axis; convert one name at a time with --name";
  return {};
}

FieldsWritten write_fields(const recfile::Reader& reader, const NameChoice& names, SeriesSet& set, NcWriter& nc,
    Progress& progress, std::string& why) {
  std::vector<double> field;
  for (std::size_t i = 0; i < reader.size(); ++i) {
    const recfile::PairInfo& info = reader.pair(i);
    progress.advance(info.offset);
    const Word* lab = info.label.words.data();
    if (is_text_kind(lab[KIND_WORD]) || !names.wanted(lab[NAME_WORD])) continue;
    auto it = set.by_name.find(lab[NAME_WORD]);
    field.resize(static_cast<std::size_t>(info.values));
    if (it == set.by_name.end()) {
      why = "the file changed while it was read";
      return FieldsWritten::unreadable;
    }
    if (const Status read = reader.read(i, field); !read) {
      why = "pair " + std::to_string(i + 1) + " cannot be read: " + read.reason();
      return FieldsWritten::unreadable;
    }
    Series& s = set.series[it->second];
    const std::size_t nlev = s.set_levels.size();
    // Both passes take the records in file order through the same filter, so r is the index
    // make_sets checked. It counts up from written, so a SeriesSet serves one second pass.
    const auto r = static_cast<std::size_t>(s.written++);
    size_t start[4] = {}, count[4] = {};
    int d = 0;
    // With three levels, record r = 7 goes to time index 2 and level index 1. A dimension left out
    // takes no place in start and count.
    if (s.form.time_dim) start[d] = r / nlev, count[d++] = 1;
    if (s.form.level_dim) start[d] = r % nlev, count[d++] = 1;
    count[d++] = static_cast<size_t>(s.label[DIM2_WORD]);
    // netCDF varies the last dimension fastest, so the first label dimension comes last. Records
    // that hold pairs have two numbers per point there.
    count[d++] = static_cast<size_t>(s.label[DIM1_WORD]) * (s.pair() ? 2 : 1);
    // For failed the reason goes to nc and `why` stays as it was; for unreadable it is in `why`.
    if (std::string bad = stored_values(s, lab, field); !bad.empty()) return nc.failed(bad), FieldsWritten::failed;
    if (!nc.ok(nc_put_vara_double(nc.id(), s.varid, start, count, field.data()), "values of " + s.var))
      return FieldsWritten::failed;
  }
  return FieldsWritten::all;
}

}  // namespace korvan::inspect
