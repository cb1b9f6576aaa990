#!/usr/bin/env bash
# Installs the tree-sitter generator, needed only to regenerate the committed parser after a
# grammar change. A plain build does not need it.
set -euo pipefail
version=0.26.11
if command -v tree-sitter >/dev/null 2>&1 && tree-sitter --version | grep -q " $version"; then
  exit 0
fi
if ! command -v cargo >/dev/null 2>&1; then
  echo "setup-grammar-tools: cargo is required to build tree-sitter-cli $version" >&2
  exit 1
fi
cargo install tree-sitter-cli --version "$version" --locked
