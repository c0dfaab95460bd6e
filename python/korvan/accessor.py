"""The accessor ``.korvan`` of xarray's Dataset and DataArray: ``ds.korvan.to_records(path)``."""

from __future__ import annotations

from typing import Any, Mapping, Optional, Union

import xarray as xr


class _KorvanAccessor:
    def __init__(self, obj: Any):
        self._obj = obj

    def to_records(self, path: Any, density: Optional[int] = None,
                   name: Union[str, Mapping[str, str], None] = None) -> None:
        """Writes the object as a record file; see korvan.to_records for the arguments and
        the refusals.

        Example:
            >>> xr.open_dataset("in.rec").korvan.to_records("copy.rec")   # doctest: +SKIP
        """
        from .records import to_records

        to_records(self._obj, path, density=density, name=name)


xr.register_dataset_accessor("korvan")(_KorvanAccessor)
xr.register_dataarray_accessor("korvan")(_KorvanAccessor)
