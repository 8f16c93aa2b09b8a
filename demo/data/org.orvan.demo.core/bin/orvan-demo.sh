#!/bin/sh
# The demo's "game": prints where it is installed.
echo "Orvan Demo 1.0.0 installed in $(cd "$(dirname "$0")/.." && pwd)"
