#!/usr/bin/env python3
"""The installed program: CMake's install rules put orvik in PREFIX/bin under DESTDIR, and the installed
program's detached relaunch starts the installed program, not the one in the build folder.

Usage: install_e2e.py CMAKE BUILD_DIR
"""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source folders clean
import harness
import orvik_e2e


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    cmake, build = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="orvik-install-") as destdir:
        result = subprocess.run([cmake, "--install", build, "--prefix", "/opt/orvik"],
                                env=dict(os.environ, DESTDIR=destdir), capture_output=True, text=True, timeout=60)
        installed = os.path.join(destdir, "opt", "orvik", "bin", "orvik")
        try:
            harness.check(result.returncode == 0, f"cmake --install: {result.stdout}{result.stderr}")
            harness.check(os.access(installed, os.X_OK), f"{installed} is installed and runs")
            harness.run_test(orvik_e2e.test_detached, installed, "")
        except harness.Failure as failure:
            print(f"FAILED install: {failure}", file=sys.stderr)
            return 1
    print("passed install")
    return 0


if __name__ == "__main__":
    sys.exit(main())
