"""The accessor ``.korvan`` of xarray's Dataset and DataArray: ``ds.korvan.to_records(path)``."""

import xarray as xr


class _KorvanAccessor:
    def __init__(self, obj):
        self._obj = obj

    def to_records(self, path, density=None):
        """Writes the object as a record file; see korvan.to_records."""
        from .records import to_records

        return to_records(self._obj, path, density=density)


xr.register_dataset_accessor("korvan")(_KorvanAccessor)
xr.register_dataarray_accessor("korvan")(_KorvanAccessor)
