"""The Wine prefix a Windows test runs in: a private copy of the test run's
prefix (Wine's desktop process and its server belong to one prefix, so tests
that run side by side, or leave programs behind, stay apart)."""
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, 'wine-run')
TEST_RUN_PREFIX = os.environ.get('TIDEWICK_WINEPREFIX') or os.path.join(
    os.environ.get('TMPDIR', '/tmp'), 'tidewick-wineprefix-%d' % os.getuid())


def wine_path(path):
    """A host path as Windows programs under Wine reach it, through drive Z:."""
    return 'Z:' + path.replace('/', '\\')


def _scratch(folder, names):
    # The users' temporary folders: the tests running in the shared prefix
    # meanwhile make and remove their files there, which a copy would meet
    # half gone. A copy starts with them empty.
    users = os.path.basename(os.path.dirname(os.path.dirname(folder)))
    return names if os.path.basename(folder) == 'Temp' and users == 'users' else []


def copy_test_run_prefix(destination):
    """Copies the test run's prefix, once the wrapper has made it ready."""
    subprocess.run([WINE_RUN, 'cmd.exe', '/c', 'exit'], check=True, timeout=300,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.copytree(TEST_RUN_PREFIX, destination, symlinks=True, ignore=_scratch)
