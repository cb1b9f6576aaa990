#!/usr/bin/env bash
# Sets up a Debian 12 machine for building and testing morvel: system packages, a Python 3.13
# virtual environment in .venv, and the tree-sitter runtime sources in .deps/. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

apt_packages=(
  g++ cmake ninja-build pkg-config git
  libgmp-dev libtbb-dev libasmjit-dev libxxhash-dev libutf8proc-dev libfmt-dev
  libgtest-dev
)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Python 3.13 comes from pyenv and is not the machine's default python3.
export PYENV_VERSION=3.13.0
python313=$(command -v python3.13 || true)
if [ -z "$python313" ] && command -v pyenv >/dev/null 2>&1; then
  python313=$(pyenv which python3.13 2>/dev/null || true)
fi
if [ -z "$python313" ]; then
  echo "setup: Python 3.13 (pyenv version 3.13.0) is required but was not found" >&2
  exit 1
fi
if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
  rm -rf .venv
  "$python313" -m venv .venv
fi
.venv/bin/python -m pip install --quiet --disable-pip-version-check -r scripts/requirements-dev.txt

# tree-sitter runtime: the C sources of a pinned source package, checked against its hash.
ts_dir=.deps/tree-sitter
if [ ! -f "$ts_dir/lib/src/lib.c" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  .venv/bin/python -m pip download --quiet --disable-pip-version-check --no-deps \
    --no-binary :all: --require-hashes -r scripts/tree-sitter-runtime.txt -d "$tmp"
  tar -xzf "$tmp"/tree_sitter-*.tar.gz -C "$tmp" 2>/dev/null || tar -xzf "$tmp"/tree-sitter-*.tar.gz -C "$tmp"
  rm -rf "$ts_dir" && mkdir -p "$ts_dir"
  cp -r "$tmp"/tree*sitter-*/tree_sitter/core/lib "$ts_dir/lib"
fi
