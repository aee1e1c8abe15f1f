import os
import sys

import pytest

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, _here)
sys.path.insert(0, os.path.join(os.environ.get("VARNOLINK_SOURCE_DIR", os.path.join(_here, "../..")),
                                "tools", "testkit"))
from fixtures import *  # noqa: F401,F403,E402
from fault_service import FaultService  # noqa: E402


@pytest.fixture
def service():
    """The fault service (fault_service.py): each visitor picks its behaviour."""
    srv = FaultService()
    yield srv
    srv.close()
