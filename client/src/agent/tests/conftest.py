import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tools/testkit"))
from fixtures import *  # noqa: F401,F403,E402
