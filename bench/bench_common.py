"""What every python benchmark does first: find the build to measure and make the end-to-end harness
importable against it."""
import os
import sys

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def use_build(build):
    """The build folder (the given one, else build-rel, else build, whichever holds kelv; exits
    without one). Points the harness at it and puts tests/e2e on the import path."""
    build = build or next((os.path.join(TOP, d) for d in ("build-rel", "build")
                           if os.path.exists(os.path.join(TOP, d, "kelv"))), None)
    if build is None:
        sys.exit("no build folder with kelv: give --build")
    os.environ["KELV_BUILD_DIR"] = os.path.abspath(build)
    os.environ["KELV_SOURCE_DIR"] = TOP
    sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
    return build
