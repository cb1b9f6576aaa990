import pathlib
import sys

# Test helpers beside the tests (mrv_fixtures, ...) import by plain name.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
