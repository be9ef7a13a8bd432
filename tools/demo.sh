#!/usr/bin/env bash
# Starts Orbimux on a demo device of its own. The application is not built yet.
echo "demo: the application is not built yet; 'make test' builds and tests what exists" >&2
exit 1
