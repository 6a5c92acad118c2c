#!/usr/bin/env bash
# The main job: set-up, build, and zqld on its default addresses with the shipped
# document root. Extra arguments go to zqld.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build
if [ -z "${ZQLD_SECRET:-}" ]; then
  # The secret is a deployment setting shared with the lines; a local demo gets a fresh one.
  ZQLD_SECRET=$(openssl rand -hex 16)
  export ZQLD_SECRET
  echo "run: ZQLD_SECRET not set; using a random secret for this run" >&2
fi
exec ./build/bin/zqld -root "$PWD/build/docroot" "$@"
