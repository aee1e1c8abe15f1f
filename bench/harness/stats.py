"""Median and spread of repeated measurements."""

import statistics


class Series:
    """The repeated measurements of one figure on one path."""

    def __init__(self):
        self.values = []

    def add(self, value):
        if value is not None:
            self.values.append(value)

    def __bool__(self):
        return bool(self.values)

    @property
    def median(self):
        return statistics.median(self.values) if self.values else None

    @property
    def spread(self):
        """Half the range as a fraction of the median: 0.03 is ±3 %."""
        if len(self.values) < 2 or not self.median:
            return 0.0
        return (max(self.values) - min(self.values)) / 2 / abs(self.median)

    def to_json(self):
        return {"values": self.values, "median": self.median, "spread": self.spread}


def ratio(numerator, denominator):
    """Ratio of two medians, or None when either is missing."""
    if not numerator or not denominator or denominator.median in (None, 0):
        return None
    if numerator.median is None:
        return None
    return numerator.median / denominator.median
