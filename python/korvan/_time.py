"""Label steps and CF time: a step of the form YYYYMMDDHH as a date and back.

The time axis speaks the same language as rec2nc: steps that are not dates are the values of
a coordinate in "hours since 1900-01-01 00:00:00" of the proleptic Gregorian calendar, as
they stand; dated steps are dates, encoded as hours since the first of them.
"""

from __future__ import annotations

import datetime
from typing import Any, Iterable, List, Optional, Sequence

import numpy as np

STANDARD_CALENDARS = ("standard", "gregorian", "proleptic_gregorian")
CALENDARS = STANDARD_CALENDARS + ("julian", "noleap", "365_day", "all_leap", "366_day", "360_day")
DEFAULT_CALENDAR = "proleptic_gregorian"
# What rec2nc puts on steps that stand as they are.
STEP_UNITS = "hours since 1900-01-01 00:00:00"
# The smallest and largest steps of the form YYYYMMDDHH: ten digits, years 1000 to 9999.
FIRST_DATE_STEP = 1000010100
LAST_DATE_STEP = 9999123123
# datetime64[ns] holds the years 1678 to 2261 whole; dates outside are cftime objects.
NS_YEARS = (1678, 2261)

STEP_MIN, STEP_MAX = -(2**63), 2**63 - 1


def check_calendar(calendar: str) -> str:
    if calendar not in CALENDARS:
        raise ValueError(f"calendar {calendar!r} is not a CF calendar: one of {', '.join(CALENDARS)}")
    return calendar


def step_date(step: int, calendar: str) -> Optional[Any]:
    """The cftime date of a step YYYYMMDDHH in ``calendar``, or None when it is none."""
    import cftime

    s = int(step)
    if not FIRST_DATE_STEP <= s <= LAST_DATE_STEP:
        return None
    y, m, d, h = s // 1000000, s // 10000 % 100, s // 100 % 100, s % 100
    if not (1 <= m <= 12 and 1 <= d <= 31 and h <= 23):
        return None
    try:
        return cftime.datetime(y, m, d, h, calendar=calendar)
    except ValueError:
        return None


def dates_of(steps: Sequence[int], calendar: str, use_cftime: Optional[bool]) -> Optional[np.ndarray]:
    """The steps as dates: datetime64[ns] in a standard calendar within its years (unless
    ``use_cftime``), cftime objects otherwise; None when one step is no date of the calendar."""
    dates = [step_date(s, calendar) for s in steps]
    if not dates or any(d is None for d in dates):
        return None
    numpy_dates = (calendar in STANDARD_CALENDARS and not use_cftime
                   and all(NS_YEARS[0] <= d.year <= NS_YEARS[1] for d in dates))
    if calendar == "standard" or calendar == "gregorian":  # the mixed calendar: Gregorian from 1582-10-15
        numpy_dates = numpy_dates and all((d.year, d.month, d.day) >= (1582, 10, 15) for d in dates)
    if numpy_dates:
        return np.array([np.datetime64(datetime.datetime(d.year, d.month, d.day, d.hour), "ns") for d in dates])
    return np.array(dates, dtype=object)


def hours_units(first: Any) -> str:
    return f"hours since {first.year:04d}-{first.month:02d}-{first.day:02d} {first.hour:02d}:00:00"


def _date_step(name: str, d: Any) -> int:
    if (getattr(d, "minute", 0), getattr(d, "second", 0), getattr(d, "microsecond", 0)) != (0, 0, 0):
        raise ValueError(f"time {d} of {name!r} is not a whole hour: a step holds YYYYMMDDHH")
    step = d.year * 1000000 + d.month * 10000 + d.day * 100 + d.hour
    if not FIRST_DATE_STEP <= step <= LAST_DATE_STEP:
        raise ValueError(f"time {d} of {name!r} is outside the years 1000 to 9999 a step YYYYMMDDHH holds")
    return step


def whole_steps(name: str, values: Iterable[Any], what: str = "step") -> List[int]:
    """Numbers as label words: whole, within a 64-bit word; else ValueError naming the value."""
    out = []
    for v in values:
        f = v.item() if hasattr(v, "item") else v
        if isinstance(f, (bool, np.bool_)) or not isinstance(f, (int, float)):
            raise ValueError(f"{what} {f!r} of {name!r} is not a number")
        if isinstance(f, float) and (not np.isfinite(f) or f != int(f)):
            raise ValueError(f"{what} {f!r} of {name!r} is not a whole number")
        i = int(f)
        if not STEP_MIN <= i <= STEP_MAX:
            raise ValueError(f"{what} {i} of {name!r} is outside a label word ({STEP_MIN} to {STEP_MAX})")
        out.append(i)
    return out


def steps_of(coord: Any) -> List[int]:
    """The label steps of a time coordinate (an xarray Variable or DataArray).

    Integers and whole floats are the steps as they stand. Dates (datetime64 or cftime)
    become YYYYMMDDHH, except on a coordinate that says its values are steps as they stand
    (long_name "time step", as rec2nc writes it and the engine reads it) and that carries
    units: there they are encoded back to those units.
    """
    name = str(getattr(coord, "name", "time"))
    values = np.atleast_1d(np.asarray(coord.values))
    is_date = values.dtype.kind == "M" or (values.dtype == object and values.size and hasattr(values.flat[0], "calendar"))
    if not is_date:
        return whole_steps(name, values.tolist() if values.dtype.kind in "iub" else values)
    encoding = getattr(coord, "encoding", {}) or {}
    if coord.attrs.get("long_name") == "time step" and "units" in encoding:
        from xarray.coding.times import encode_cf_datetime

        numbers, _, _ = encode_cf_datetime(values, encoding["units"], encoding.get("calendar", DEFAULT_CALENDAR))
        return whole_steps(name, np.asarray(numbers))
    if values.dtype.kind == "M":
        hours = values.astype("datetime64[h]")
        bad = np.flatnonzero(hours != values)
        if bad.size:
            raise ValueError(f"time {values[bad[0]]} of {name!r} is not a whole hour: a step holds YYYYMMDDHH")
        return [_date_step(name, d) for d in hours.astype(datetime.datetime)]
    return [_date_step(name, d) for d in values]
