"""Runs the real curl and returns status, headers and body as values."""

from __future__ import annotations

import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable, List, Optional, Sequence, Tuple


@dataclass
class CurlResult:
    returncode: int  # curl's own exit status (0 = transfer completed)
    status: int  # HTTP status of the last answer, 0 when there was none
    headers: List[Tuple[str, str]]  # of the last answer, in order
    body: bytes
    stderr: str

    def header(self, name: str) -> Optional[str]:
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    @property
    def text(self) -> str:
        return self.body.decode("utf-8", "replace")


def _parse_heads(raw: bytes) -> List[Tuple[str, str]]:
    # The dump holds every answer's head (100 Continue, redirects): keep the last.
    blocks = [b for b in raw.replace(b"\r\n", b"\n").split(b"\n\n") if b.strip()]
    if not blocks:
        return []
    lines = blocks[-1].decode("latin-1").split("\n")[1:]
    return [(k.strip(), v.strip()) for k, _, v in (line.partition(":") for line in lines) if k]


def curl(url: str, *, method: Optional[str] = None, data: Optional[bytes] = None,
         headers: Iterable[str] = (), timeout: float = 30.0,
         args: Sequence[str] = ()) -> CurlResult:
    """One curl run against `url`; `data` is sent as is (binary-safe), `headers` as
    "Name: value" strings, `args` are further curl options. Proxies are never used."""
    with tempfile.TemporaryDirectory(prefix="testkit-curl-") as tmp:
        head_file = Path(tmp) / "head"
        body_file = Path(tmp) / "body"
        argv = ["curl", "-sS", "--noproxy", "*", "-g", "--max-time", str(timeout),
                "-D", str(head_file), "-o", str(body_file), "-w", "%{http_code}"]
        if method:
            argv += ["-X", method]
        if data is not None:
            data_file = Path(tmp) / "data"
            data_file.write_bytes(data)
            argv += ["--data-binary", f"@{data_file}"]
        for h in headers:
            argv += ["-H", h]
        argv += list(args)
        argv.append(url)
        proc = subprocess.run(argv, capture_output=True, timeout=timeout + 10)
        status_text = proc.stdout.decode().strip()
        return CurlResult(
            returncode=proc.returncode,
            status=int(status_text) if status_text.isdigit() else 0,
            headers=_parse_heads(head_file.read_bytes()) if head_file.exists() else [],
            body=body_file.read_bytes() if body_file.exists() else b"",
            stderr=proc.stderr.decode("utf-8", "replace"),
        )
