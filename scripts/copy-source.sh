#!/bin/bash
# Copies the source into an existing directory: the files git knows or would
# add, so committed work and work in progress, never build trees.
#   scripts/copy-source.sh DIR
set -euo pipefail
dest=$(realpath "$1")
cd "$(dirname "$0")/.."
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$dest"
