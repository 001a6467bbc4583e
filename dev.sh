#!/usr/bin/env bash
# The two things a developer does: run the shell against the bundled demo server, or run
# every test. Both set the machine up and build first.
set -euo pipefail
cd "$(dirname "$0")"

usage() { echo "usage: bash dev.sh run|test" >&2; exit 2; }
[ $# -eq 1 ] || usage

bash ./setup.sh
cmake --preset default >/dev/null
cmake --build --preset default

case "$1" in
  run)
    # The build folder is laid out like the installed application; the demo server was put
    # in build/server/ by the build.
    if [ -n "${DISPLAY:-}" ]; then
      exec ./build/tavrin
    fi
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" ./build/tavrin
    ;;
  test)
    ctest --preset default
    # The same tests again with AddressSanitizer and UndefinedBehaviorSanitizer.
    cmake --preset asan >/dev/null
    cmake --build --preset asan
    ctest --preset asan
    # The Windows build, cross-compiled, its tests run under Wine in a headless session.
    cmake --preset windows >/dev/null
    cmake --build --preset windows
    exec bash tools/wine/session.sh ctest --preset windows
    ;;
  *) usage ;;
esac
