#!/usr/bin/env bash
# Captures the built page at the window size (420 x 640) in headless Chromium,
# with a stand-in bridge: docs/screenshots/login.png, status.png, dialog.png.
#
# Usage: ui/scripts/screenshots.sh [--no-build]
# Needs: chromium (apt-get install -y chromium) and a Korean font
# (apt-get install -y fonts-noto-cjk).
set -euo pipefail

ui=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$ui/../docs/screenshots"
port=${SCREENSHOT_PORT:-4180}

chromium_bin=$(command -v chromium || command -v chromium-browser || true)
[[ -n $chromium_bin ]] || { echo "screenshots: chromium not found (apt-get install -y chromium)" >&2; exit 1; }
fc-list :lang=ko | grep -q . || echo "screenshots: warning: no Korean font installed (apt-get install -y fonts-noto-cjk)" >&2

cd "$ui"
[[ ${1:-} == --no-build ]] || npm run build

# The built files plus the stand-in bridge, loaded before the page's module.
site=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null || true
  rm -rf "$site"
}
trap cleanup EXIT
cp -R dist/. "$site/"
cp preview/fake-bridge.js "$site/fake-bridge.js"
sed 's#<title>tidewick</title>#&\n    <script src="/fake-bridge.js"></script>#' dist/index.html > "$site/index.html"
grep -q fake-bridge.js "$site/index.html" || { echo "screenshots: could not add the stand-in bridge" >&2; exit 1; }

node_modules/.bin/vite preview --outDir "$site" --port "$port" --strictPort >/dev/null 2>&1 &
server=$!
for _ in $(seq 1 50); do
  curl -fsS "http://127.0.0.1:$port/" >/dev/null 2>&1 && break
  sleep 0.2
done

mkdir -p "$out"
for view in login status dialog; do
  "$chromium_bin" --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --hide-scrollbars \
    --force-device-scale-factor=1 --window-size=420,640 --virtual-time-budget=3000 \
    --screenshot="$out/$view.png" "http://127.0.0.1:$port/?view=$view" >/dev/null 2>&1
  echo "screenshots: $out/$view.png"
done
