#!/usr/bin/env bash
# Screenshots for docs/screens/ of the tray icon and its menu as a StatusNotifierItem host shows
# them: the XFCE panel with only its status tray plugin (which is its own StatusNotifierWatcher),
# on a private X display with a session bus of its own, and the desktop program beside it.
# Usage (after a build; needs xvfb, xfce4-panel, xdotool, imagemagick):
#   bash tests/shell/take_tray_screenshots.sh [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$(realpath "${1:-build/dev/ambrelle}")
screens=$PWD/docs/screens
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT

exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 500); do [[ -s $work/display ]] && break; sleep 0.01; done
exec 3>&-
export DISPLAY=:$(head -1 "$work/display")
# The bus starts the panel's settings service: it inherits this environment.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run NO_AT_BRIDGE=1 LANG=C
mkdir -p "$work/run" "$work/home/.config/xfce4/xfconf/xfce-perchannel-xml" "$work/site/docroot"

# One panel along the top with the status tray alone.
cat > "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML
dbus-daemon --session --nofork --print-address=4 --address="unix:dir=$work/run" 4>"$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 500); do [[ -s $work/bus ]] && break; sleep 0.01; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
xfce4-panel >"$work/panel.txt" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 20 org.kde.StatusNotifierWatcher

cat > "$work/settings.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]
"MajorVersion"=dword:00000001
"MinorVersion"=dword:00000005
"WSPort"=dword:00001f90
"StartServerAtStartup"=dword:00000001
"DocRoot"="$work/site/docroot/"
"LogFilename"="$work/site/access.log"
REG
echo '<p>home</p>' > "$work/site/docroot/index.html"
AMBRELLE_REGISTRY=$work/settings.reg "$program" >"$work/program.txt" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 20 "org.kde.StatusNotifierItem-$!-1"
sleep 1  # the panel draws the new item

# The item sits at the panel's left end; a right click opens its menu.
xdotool mousemove 14 14 click 3
sleep 1
import -window root -crop 360x220+0+0 "$screens/tray-menu-status-notifier.png"
xdotool key Escape
# A left click shows the window; the menu built when it opens next offers to hide it.
xdotool mousemove 14 14 click 1
sleep 1
xdotool search --onlyvisible --name '^Ambrelle 1.05$' windowmove 140 100
xdotool mousemove 14 14 click 3
sleep 1
import -window root "$screens/tray-menu-status-notifier-window.png"
xdotool key Escape
echo "saved $screens/tray-menu-status-notifier.png and tray-menu-status-notifier-window.png"
