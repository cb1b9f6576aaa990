#!/usr/bin/env bash
# Installs the tree-sitter generator, needed only to regenerate the committed parser after a
# grammar change. A plain build does not need it.
set -euo pipefail
version=0.26.11
if command -v tree-sitter >/dev/null 2>&1 && tree-sitter --version | grep -q " $version"; then
  exit 0
fi
# The generator embeds a JavaScript engine whose build generates bindings with libclang.
if ! dpkg-query -W -f='${Status}' libclang-dev 2>/dev/null | grep -q 'install ok installed'; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends libclang-dev
fi
if ! command -v cargo >/dev/null 2>&1; then
  echo "setup-grammar-tools: cargo is required to build tree-sitter-cli $version" >&2
  exit 1
fi
cargo install tree-sitter-cli --version "$version" --locked
