#!/usr/bin/env bash
# Takes pictures of the window's boxes as the X server shows them, for a
# person to look at: the please-wait box of the first start, centred on the
# window; the please-wait box of a stop held at its last step by a lane that
# keeps its connection (on exit, and after Setup > OK; the stop has cut the
# lane's sale held at the gateway at once: the lane got 1007 and the sale's
# reversal is queued); the download's answers over the please-wait box
# (success, and failure with its "Try Again?"); and the setup dialog's
# values. They come from the window's own tests on a
# virtual X server with Openbox (tests/screen/), which read the pixels back
# from the server's root window; xwd is not used, as it draws some of the
# program's windows black (the please-wait box and the message boxes among
# them) where the server shows them drawn.
#
# Environment: BUILD_DIR (default build), JOBS, PICTURES_DIR (default
# BUILD_DIR/pictures).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=$(cd "$root" && mkdir -p "${BUILD_DIR:-build}" && cd "${BUILD_DIR:-build}" && pwd)
pictures=${PICTURES_DIR:-$build/pictures}
mkdir -p "$pictures"
pictures=$(cd "$pictures" && pwd)

pictureNames=(first-start stop-exit stop-setup-ok download-succeeded download-failed setup-values)
# A picture left from an earlier run is no proof this one took it.
for picture in "${pictureNames[@]}"; do rm -f "$pictures/$picture.png"; done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DHOST_SANITIZE=ON -DHOST_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target screen_tests
SCREEN_PICTURES="$pictures" "$build/tests/screen_tests" \
  --gtest_filter='*TheFirstStartsPleaseWaitBox*:*TheStopsPleaseWaitBox*:*TheDownloadsAnswers*:*TheSetupDialogsValues*'
missing=0
for picture in "${pictureNames[@]}"; do
  if [ -s "$pictures/$picture.png" ]; then
    echo "wrote $pictures/$picture.png"
  else
    echo "$picture.png was not taken (a test skipped or failed before it showed?)" >&2
    missing=1
  fi
done
exit "$missing"
