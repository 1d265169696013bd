#!/bin/sh
# The tidewick installer for Linux: a per-user install, no root needed.
#
#   sh tidewick-VERSION-linux-x86_64-setup.sh [--autostart | --no-autostart]
#
# Puts tidewick into "$XDG_DATA_HOME/tidewick" (by default
# ~/.local/share/tidewick), its desktop entry into "$XDG_DATA_HOME/applications"
# and its icons into the hicolor theme there. With --autostart it also starts
# at login (an XDG autostart entry in "$XDG_CONFIG_HOME/autostart"); without
# either switch a terminal user is asked, and the answer is "no" unless an
# earlier install said yes. Installing again over an install replaces it
# whole. "$XDG_DATA_HOME/tidewick/uninstall" removes everything again.
#
# The install folder belongs to the user: tidewick updates itself by swapping
# that folder for the new release's, so the desktop entry keeps working.
#
# What follows the last line of this script is the release archive (a
# gzip-compressed tar of the install folder). Its size and SHA-256 are checked
# before anything is written.
set -eu

version='@VERSION@'
payload_line='@PAYLOAD_LINE@'
payload_size='@PAYLOAD_SIZE@'
payload_sha256='@PAYLOAD_SHA256@'
app_id='com.brackenfold.tidewicklauncher'

case "${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}" in
  ko*) korean=1 ;;
  *) korean= ;;
esac

# say ENGLISH KOREAN: one line for the user, in their language.
say() { if [ -n "$korean" ]; then printf '%s\n' "$2"; else printf '%s\n' "$1"; fi; }
fail() {
  say "tidewick setup: $1" "tidewick 설치: $2" >&2
  exit 1
}

autostart=ask
for argument in "$@"; do
  case "$argument" in
    --autostart) autostart=yes ;;
    --no-autostart) autostart=no ;;
    -h | --help)
      say "usage: sh $0 [--autostart | --no-autostart]" "사용법: sh $0 [--autostart | --no-autostart]"
      exit 0
      ;;
    *) fail "unknown option: $argument" "알 수 없는 옵션: $argument" ;;
  esac
done

[ "$(uname -s)" = Linux ] && [ "$(uname -m)" = x86_64 ] ||
  fail "this release is for Linux on x86-64 only" "이 설치 파일은 x86-64 리눅스 전용입니다"
[ -n "${HOME:-}" ] || fail "HOME is not set" "HOME이 설정되어 있지 않습니다"

# The XDG base folders; a relative path there is to be ignored.
data_home=${XDG_DATA_HOME:-}
case "$data_home" in /*) ;; *) data_home="$HOME/.local/share" ;; esac
config_home=${XDG_CONFIG_HOME:-}
case "$config_home" in /*) ;; *) config_home="$HOME/.config" ;; esac
target="$data_home/tidewick"
entry_name="$app_id.desktop"

# The payload is checked in a private temporary folder before anything is
# written where tidewick goes.
checked=$(mktemp -d)
work=
fresh=
# On the way out, whatever happened: the folder beside the install (the new
# release not yet in place, or the earlier one after the exchange) goes, and
# so does the journal that names it.
cleanup() {
  if [ -n "$fresh" ]; then
    rm -rf "$fresh"
    rm -f "$target/.tidewick-journal"
  fi
  rm -rf "$checked" ${work:+"$work"}
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
tail -n "+$payload_line" "$0" >"$checked/payload.tar.gz"
size=$(wc -c <"$checked/payload.tar.gz" | tr -d ' ')
sum=$(sha256sum "$checked/payload.tar.gz" | cut -d ' ' -f 1)
if [ "$size" != "$payload_size" ] || [ "$sum" != "$payload_sha256" ]; then
  fail "this installer is damaged (download it again): nothing was installed" \
    "설치 파일이 손상되었습니다. 다시 내려받아 주세요. 아무것도 설치하지 않았습니다"
fi

# Unpacked beside the install folder, on the same file system, so that the
# new folder takes the old one's place in one rename.
mkdir -p "$data_home"
work=$(mktemp -d "$data_home/.tidewick-setup-XXXXXX")
mkdir "$work/tidewick"
tar -xzf "$checked/payload.tar.gz" -C "$work/tidewick" --no-same-owner ||
  fail "cannot unpack tidewick into $data_home: nothing was installed" \
    "$data_home 에 tidewick을 풀 수 없습니다. 아무것도 설치하지 않았습니다"
rm -f "$checked/payload.tar.gz"
for program in tidewick tidewick-https tidewick-desk uninstall; do
  [ -f "$work/tidewick/$program" ] && [ -x "$work/tidewick/$program" ] ||
    fail "the release has no $program: nothing was installed" \
      "릴리스에 $program 이(가) 없습니다. 아무것도 설치하지 않았습니다"
done

# The installer's record of what the folder holds: only a folder with it, and
# with nothing else in it, is swapped whole by an update.
{
  echo "tidewick install folder"
  (cd "$work/tidewick" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
} >"$work/record" && mv "$work/record" "$work/tidewick/.tidewick-install" ||
  fail "cannot write into $data_home: nothing was installed" \
    "$data_home 에 쓸 수 없습니다. 아무것도 설치하지 않았습니다"

# The desktop entry's Exec key: the path quoted as the Desktop Entry rules
# ask (\ " ` $ escaped inside the quotes, % doubled), then the backslashes
# doubled again for the entry's string value.
case "$target" in *'
'*) fail "the install folder's name holds a line break" "설치 폴더 이름에 줄바꿈이 있습니다" ;; esac
exec_path=$(printf '%s' "$target/tidewick" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')

# Whether everything in folder $1 is named in record file $2 or $3 (one path a
# line; a missing record names nothing).
only_recorded() {
  (cd -- "$1" && find . -mindepth 1 | sed 's|^\./||') | while IFS= read -r path; do
    case $path in
      # The record itself, what an update of tidewick's that was cut short
      # while it unpacked left, and the record of what an update could not
      # remove (only removed under the folder's lock).
      .tidewick-install | .tidewick-update-* | .tidewick-leftovers) continue ;;
    esac
    { [ -f "$2" ] && [ ! -L "$2" ] && grep -qxF -- "$path" "$2"; } || grep -qxF -- "$path" "$3" || exit 1
  done
}

# An earlier install is replaced whole: a folder that holds nothing but what
# its installer recorded, or what this release holds (an install from before
# the installer kept a record). Anything else of that name is left alone.
if [ -e "$target" ] || [ -L "$target" ]; then
  in_the_way() {
    fail "$target is in the way and is not a tidewick install: nothing was installed" \
      "$target 이(가) 이미 있고 tidewick 설치 폴더가 아닙니다. 아무것도 설치하지 않았습니다"
  }
  { [ -L "$target" ] || [ ! -d "$target" ]; } && in_the_way
  # One install at a time: a running tidewick holds this lock while it updates
  # the folder. It is taken before the folder is looked at, so that what an
  # update has under way is never mistaken for files of the user's.
  exec 9<"$target"
  flock -n 9 ||
    fail "tidewick is updating $target right now: try again when it has finished" \
      "tidewick이 지금 $target 을(를) 업데이트하고 있습니다. 끝난 뒤 다시 실행해 주세요"
  # An update (or an install) that was cut short is finished or taken back
  # by tidewick's next start from the folder; this installer leaves it to that.
  if [ -e "$target/.tidewick-journal" ] || [ -L "$target/.tidewick-journal" ]; then
    fail "an update of $target was cut short: start tidewick once so that it finishes or takes it back, then run this again: nothing was installed" \
      "$target 의 업데이트가 중간에 끊겼습니다. tidewick을 한 번 실행해 업데이트를 마치거나 되돌린 뒤 다시 실행해 주세요. 아무것도 설치하지 않았습니다"
  fi
  only_recorded "$target" "$target/.tidewick-install" "$work/tidewick/.tidewick-install" ||
    in_the_way
  # The new folder takes the old one's place in one exchange of the two names,
  # so that the menu entry finds a whole tidewick at every instant. Both
  # folders first get a journal naming the folder beside: if this is cut
  # short, tidewick's next start removes whichever is left there.
  fresh=$(mktemp -u "$data_home/.tidewick.new-XXXXXX")
  journal=$(printf 'tidewick install journal 1\nkind\tswap\nstage\tplacing\nrelease\t%s\nscratch\t%s' \
    "$payload_sha256" "${fresh##*/}")
  { printf '%s\n' "$journal" >"$target/.tidewick-journal" && sync "$target/.tidewick-journal" "$target" &&
    mv -T "$work/tidewick" "$fresh" && printf '%s\n' "$journal" >"$fresh/.tidewick-journal" &&
    sync -f "$fresh"; } ||
    fail "cannot write into $data_home: the earlier install is kept" \
      "$data_home 에 쓸 수 없어 이전 설치를 그대로 두었습니다"
  # renameat2 with RENAME_EXCHANGE (system call 316 on x86-64; -100 is the
  # current folder), where perl and the file system allow it.
  command -v perl >/dev/null 2>&1 &&
    perl -e 'exit(syscall(316, -100, $ARGV[0], -100, $ARGV[1], 2) == 0 ? 0 : 1)' "$fresh" "$target" ||
    fail "cannot replace $target on this system (it cannot exchange two folders): the earlier install is kept; remove it with $target/uninstall and run this again" \
      "이 시스템에서는 $target 을(를) 바꿀 수 없어 이전 설치를 그대로 두었습니다. $target/uninstall 로 제거한 뒤 다시 실행해 주세요"
  sync "$data_home"
  rm -rf "$fresh"
  rm -f "$target/.tidewick-journal"
  fresh=
  sync "$target"
else
  mv "$work/tidewick" "$target"
fi

# write_entry FILE: the desktop entry, written whole or not at all.
write_entry() {
  mkdir -p "$(dirname "$1")"
  cat >"$1.new" <<EOF
[Desktop Entry]
Type=Application
Version=1.0
Name=tidewick
Comment=tidewick Launcher
Comment[ko]=tidewick 런처
Exec="$exec_path"
Icon=$app_id
Terminal=false
Categories=Utility;
StartupNotify=true
StartupWMClass=Tidewick
EOF
  mv "$1.new" "$1"
}

write_entry "$data_home/applications/$entry_name"
for size in 32 128 256; do
  case $size in
    32) source=32x32.png ;;
    128) source=128x128.png ;;
    256) source=128x128@2x.png ;;
  esac
  folder="$data_home/icons/hicolor/${size}x$size/apps"
  mkdir -p "$folder"
  cp "$target/icons/$source" "$folder/$app_id.png.new"
  mv "$folder/$app_id.png.new" "$folder/$app_id.png"
done
# Icon themes notice new files by the theme folder's time.
touch "$data_home/icons/hicolor"

autostart_entry="$config_home/autostart/$entry_name"
if [ "$autostart" = ask ]; then
  autostart=no
  [ -f "$autostart_entry" ] && autostart=yes
  if [ -t 0 ] && [ -t 1 ]; then
    if [ "$autostart" = yes ]; then choices='Y/n'; else choices='y/N'; fi
    if [ -n "$korean" ]; then
      printf '로그인할 때 tidewick을 자동으로 시작할까요? [%s] ' "$choices"
    else
      printf 'Start tidewick when you log in? [%s] ' "$choices"
    fi
    read -r answer || answer=
    case "$answer" in
      [Yy]* | ㅛ*) autostart=yes ;;
      [Nn]* | ㅜ*) autostart=no ;;
    esac
  fi
fi
if [ "$autostart" = yes ]; then
  write_entry "$autostart_entry"
else
  rm -f "$autostart_entry"
fi

say "tidewick $version is installed in $target." "tidewick $version 을(를) $target 에 설치했습니다."
say "Start it from your applications menu, or run: $target/tidewick" \
  "프로그램 메뉴에서 시작하거나 다음을 실행하세요: $target/tidewick"
if [ "$autostart" = yes ]; then
  say "It starts when you log in." "로그인할 때 자동으로 시작합니다."
fi
say "To remove it: $target/uninstall" "제거하려면: $target/uninstall"
exit 0
