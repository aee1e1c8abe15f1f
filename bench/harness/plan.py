"""How much a run measures: the full run, or the smoke run that only proves
every part works."""

from dataclasses import dataclass, field

from services import LARGE_FILE, SMALL_FILE

GIB = 1024**3


@dataclass
class Plan:
    smoke: bool
    repetitions: int  # each path measured this often, alternating with the others
    wrk_seconds: int
    warmup_seconds: int
    connections: list = field(default_factory=lambda: [1, 50, 500])
    files: list = field(default_factory=lambda: [SMALL_FILE, LARGE_FILE])
    bulk_bytes: int = GIB
    held_counts: list = field(default_factory=lambda: [1000, 10000])
    micro_min_seconds: float = 0.2
    micro_repetitions: int = 3
    transfer_timeout_seconds: int = 300


def full_plan(repetitions=3):
    return Plan(smoke=False, repetitions=repetitions, wrk_seconds=5, warmup_seconds=1)


def smoke_plan():
    return Plan(
        smoke=True,
        repetitions=1,
        wrk_seconds=1,
        warmup_seconds=0,
        connections=[1, 50],
        bulk_bytes=8 * 1024 * 1024,
        held_counts=[20, 100],
        micro_min_seconds=0.0001,
        micro_repetitions=1,
        transfer_timeout_seconds=60,
    )
