#!/usr/bin/env bash
# Sets up the machine, builds the terminal console and starts it with the defaults
# (port 8800, device dev001, the password from vorstal.ini). Extra arguments go to it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j 2 --target vorstal-cli gateway-sim >/dev/null
exec build/native/vorstal-cli "$@"
