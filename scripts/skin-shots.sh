#!/bin/sh
# Writes one contact sheet per skin (main window, popup menu, tool-tip, message box, skin chooser,
# common controls) to $TAVIMO_SKIN_SHOTS (default /tmp/skins), on a virtual X server.
# Usage: scripts/skin-shots.sh [BUILD_DIR]
set -eu
build=${1:-build-test}
cmake --build "$build" --target skin_shots
export TAVIMO_SKIN_SHOTS=${TAVIMO_SKIN_SHOTS:-/tmp/skins}
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1200x24" "$build/tests/ui/skin_shots"
echo "written to $TAVIMO_SKIN_SHOTS"
