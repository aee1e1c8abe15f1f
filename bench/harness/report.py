"""The results table: one row per figure, one column per path, and the tunnel's
ratios to the direct path and to the one-hop proxy."""

from stats import ratio

PATHS = ["direct", "one hop", "tunnel http", "tunnel tcp"]


class Row:
    def __init__(self, figure, unit, series, tunnel, digits=1):
        self.figure = figure
        self.unit = unit
        self.series = series  # path name -> Series
        self.tunnel = tunnel  # which tunnel column the ratios use
        self.digits = digits


def _cell(series, digits):
    if not series:
        return "—"
    text = f"{series.median:,.{digits}f}"
    if len(series.values) > 1:
        text += f" ±{series.spread * 100:.0f}%"
    return text


def _ratio(value):
    return "—" if value is None else f"{value:.2f}×"


def table(rows):
    header = ["Figure", "Unit"] + PATHS + ["tunnel ÷ direct", "tunnel ÷ one hop"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for row in rows:
        tunnel = row.series.get(row.tunnel)
        cells = [row.figure, row.unit]
        cells += [_cell(row.series.get(path), row.digits) for path in PATHS]
        cells += [_ratio(ratio(tunnel, row.series.get("direct"))), _ratio(ratio(tunnel, row.series.get("one hop")))]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def micro_table(rows):
    lines = ["| Micro-benchmark | CPU ns/op | throughput | ±cv |", "|---|---|---|---|"]
    for row in rows:
        if row["bytes_per_second"]:
            throughput = f"{row['bytes_per_second'] / 1e9:,.2f} GB/s"
        elif row["items_per_second"]:
            throughput = f"{row['items_per_second'] / 1e6:,.2f} M items/s"
        else:
            throughput = "—"
        lines.append(f"| {row['name']} | {row['ns_per_op']:,.0f} | {throughput} | {row['spread'] * 100:.0f}% |")
    return "\n".join(lines)
