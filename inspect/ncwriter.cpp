// The netCDF file rec2nc writes (ncwriter.h).
#include "inspect/ncwriter.h"

#include <netcdf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/listing.h"
#include "platform/units.h"

namespace korvan::inspect {

NcWriter::~NcWriter() {
  // Reached with the file still open only when close() was not called. The file is then released
  // without a commit.
  if (open_) nc_close(id_);
}

bool NcWriter::ok(int status, const std::string& what) {
  if (status == NC_NOERR) return true;
  // The library's text alone ("HDF error") hides a full disk or a file size limit.
  const int e = errno;
  // errno may be left over from something unrelated, so only codes that plausibly explain a failed
  // write are added to the message.
  const bool system = e == EFBIG || e == ENOSPC || e == EDQUOT || e == EIO || e == EROFS || e == EACCES;
  std::fprintf(stderr, "rec2nc: %s: %s: %s%s%s%s\n", printable(path_).c_str(), what.c_str(), nc_strerror(status),
      system ? " (" : "", system ? std::strerror(e) : "", system ? ")" : "");
  return false;
}

bool NcWriter::create() {
  FileStatus s = file_.prepare(path_);
  if (s) s = file_.create(Replacement::Opener::library);
  if (!s) return said(s);
  // Written in place, a failed or killed run would leave the old file cut: refused instead.
  if (!file_.whole()) {
    std::fprintf(stderr, "rec2nc: %s: cannot be replaced whole (%s); nothing written\n", printable(path_).c_str(),
        file_.in_place_reason().c_str());
    return false;
  }
  // The library writes under the unfinished name; the commit in close() completes the replacement.
  if (!ok(nc_create(file_.unfinished_path().c_str(), NC_NETCDF4 | NC_CLOBBER, &id_), "cannot create")) return false;
  open_ = true;
  return true;
}

bool NcWriter::close() {
  // Cleared first, so the destructor does not close the same id again even if nc_close() fails.
  open_ = false;
  // Keeps ok() from reporting an old code as the cause.
  errno = 0;
  if (!ok(nc_close(id_), "cannot complete")) {
    unsound_ = true;
    return false;
  }
  // Committed only after nc_close() succeeded, since closing can still write buffered data.
  return said(file_.commit(sync_before_move()));
}

// Returns false so that a caller can report and give up in one statement.
bool NcWriter::failed(const std::string& why) {
  std::fprintf(stderr, "rec2nc: %s: %s\n", printable(path_).c_str(), printable(why).c_str());
  return false;
}

bool NcWriter::text_att(int var, const char* name, const std::string& value) {
  return ok(nc_put_att_text(id_, var, name, value.size(), value.data()), name);
}

bool NcWriter::int_att(int var, const char* name, Word value) {
  // A value that fits 32 bits is stored as NC_INT; 3,000,000,000 does not and becomes NC_INT64.
  if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) {
    int v = static_cast<int>(value);
    return ok(nc_put_att_int(id_, var, name, NC_INT, 1, &v), name);
  }
  long long v = value;
  return ok(nc_put_att_longlong(id_, var, name, NC_INT64, 1, &v), name);
}

bool NcWriter::said(const FileStatus& s) {
  if (!s) std::fprintf(stderr, "rec2nc: %s\n", s.message().c_str());
  return s.ok();
}

}  // namespace korvan::inspect
