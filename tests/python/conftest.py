import atexit
import importlib.util
import os
import pathlib
import shutil
import sys
import sysconfig
import tempfile

import pytest

# Test helpers beside the tests (mrv_fixtures, ...) import by plain name.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import helper_threads  # noqa: E402

# No test reads the configuration of whoever runs the tests, or writes caches and internal-error
# reports into their home: the standard directories of this process and of every program it
# starts point into a directory of the test run.
_STANDARD_DIRS = tempfile.mkdtemp(prefix="morvel-tests-")
atexit.register(shutil.rmtree, _STANDARD_DIRS, True)
for _variable in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
    os.environ[_variable] = os.path.join(_STANDARD_DIRS, _variable.lower())
for _variable in ("MORVEL_CONFIG", "MORVEL_OPTIMIZE", "MORVEL_THEME", "MORVEL_CACHE", "MORVEL_WEIRD_LOG"):
    os.environ.pop(_variable, None)


def load_test_module(name):
    """Imports a test-only extension module from MORVEL_TEST_MODULE_DIR; fails (never skips)
    when the variable is missing or the module was not built there."""
    if name in sys.modules:
        return sys.modules[name]
    directory = os.environ.get("MORVEL_TEST_MODULE_DIR")
    if not directory:
        pytest.fail(
            "MORVEL_TEST_MODULE_DIR is not set: point it at <build>/test_modules of a build "
            "configured with -DMORVEL_BUILD_TESTS=ON -DMORVEL_BUILD_MODULES=ON",
            pytrace=False,
        )
    path = pathlib.Path(directory) / (name + sysconfig.get_config_var("EXT_SUFFIX"))
    if not path.is_file():
        pytest.fail(
            f"test module {name} not found at {path}: build it with -DMORVEL_BUILD_TESTS=ON "
            "-DMORVEL_BUILD_MODULES=ON",
            pytrace=False,
        )
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    try:
        spec.loader.exec_module(module)
    except BaseException:
        del sys.modules[name]
        raise
    return module


@pytest.fixture(scope="session")
def bindingtest():
    """The binding layer's sample module _bindingtest."""
    return load_test_module("_bindingtest")


@pytest.fixture(scope="session")
def patterntest():
    """The test-only module _patterntest: compiled pattern records in their dict form."""
    return load_test_module("_patterntest")


@pytest.fixture
def no_collection_beside_pool():
    """For a test that may run Python's process pool (process-mode ND work falls back to it):
    the pool's own threads run beside the test, and a collection started on one of them could
    drop this thread's pipelines. A pool that outlives one test is made under
    helper_threads.no_collection_beside() in its own fixture instead."""
    with helper_threads.no_collection_beside():
        yield
