"""Points the integration harness at a build tree, for the benchmarks.

QV_BUILD_DIR names a build tree configured for the stand-in (default build/linux). Importing this
module sets the harness's environment from it and exposes the harness.
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("QV_BUILD_DIR", os.path.join(ROOT, "build", "linux")))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))


def _configure_from_build():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        cache = f.read()
    host = next(l.split("=", 1)[1] for l in cache.splitlines() if l.startswith("QV_SERVICE_HOST:"))
    os.environ.setdefault("QV_SERVICE_HOST", host)
    os.environ.setdefault("QV_STANDIN_CERT", os.path.join(BUILD, "standin", "cert.pem"))
    os.environ.setdefault("QV_STANDIN_KEY", os.path.join(BUILD, "standin", "key.pem"))
    os.environ.setdefault("QV_TEST_EXE", os.path.join(BUILD, "tests", "quorvale-desktop-test"))
    os.environ.setdefault("QV_EXE", os.path.join(BUILD, "quorvale-desktop"))
    os.environ.setdefault("QV_SOURCE_DIR", ROOT)


_configure_from_build()
import harness  # noqa: E402  (reads the environment set above)
