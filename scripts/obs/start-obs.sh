#!/usr/bin/env bash
# Starts a real OBS Studio (Debian 12 obs-studio 29.0.2 with its obs-websocket 5.1.0)
# headless under a private Xvfb, with obs-websocket listening on a port and a
# throw-away config tree (its own HOME), so it never touches ~/.config/obs-studio.
# The test suite runs it inside a private network namespace (private-net.sh); the
# proxy variables below keep its start-up update check on loopback either way.
#
# usage: start-obs.sh [--port N] [--password PW] [--home DIR] [--display :N] [--netns NAME] [--timeout S]
#   --netns NAME   run Xvfb+OBS inside an existing network namespace (ip netns exec NAME).
# The collection has two scenes ("Scene": a colour source with the filter "Tint" and a
# looping tone "Tone"; "Scene 2": the colour source), the Cut transition and the replay
# buffer enabled.
#   --password ''   (default) -> AuthRequired=false
#   --password PW            -> AuthRequired=true, ServerPassword=PW
# Prints "OBS_PID=... XVFB_PID=... PORT=... HOME=..." on success and exits 0 once the
# websocket port accepts TCP connections; OBS keeps running in the background.
# Stop with: stop-obs.sh DIR   (or kill the two pids printed).
#
# Needs: apt-get install -y --no-install-recommends obs-studio xvfb xauth
#        (obs-websocket.so ships inside the obs-studio package itself)
set -euo pipefail

PORT=4455
PASSWORD=""
OBS_HOME=${TMPDIR:-/tmp}/obs-peer
DISPLAY_NUM=""
TIMEOUT=60
NETNS=""

while [ $# -gt 0 ]; do
  case "$1" in
    --port) PORT="$2"; shift 2;;
    --password) PASSWORD="$2"; shift 2;;
    --home) OBS_HOME="$2"; shift 2;;
    --display) DISPLAY_NUM="$2"; shift 2;;
    --timeout) TIMEOUT="$2"; shift 2;;
    --netns) NETNS="$2"; shift 2;;
    *) echo "unknown arg $1" >&2; exit 2;;
  esac
done

command -v obs >/dev/null || { echo "obs not installed: apt-get install -y --no-install-recommends obs-studio xvfb xauth" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb not installed: apt-get install -y xvfb" >&2; exit 1; }

# ---- fresh config tree ------------------------------------------------------
rm -rf "$OBS_HOME"
CFG="$OBS_HOME/.config/obs-studio"
mkdir -p "$CFG/basic/profiles/Test" "$CFG/basic/scenes" "$OBS_HOME/recordings" "$OBS_HOME/media" \
         "$CFG/plugin_config/obs-websocket" "$OBS_HOME/runtime"
chmod 700 "$OBS_HOME/runtime"

# a 2 s, 440 Hz stereo tone for the looping media source (gives InputVolumeMeters real levels)
python3 - "$OBS_HOME/media/tone.wav" <<'EOF'
import wave, struct, math, sys
fr = 48000
w = wave.open(sys.argv[1], 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(fr)
buf = bytearray()
for i in range(fr * 2):
    v = int(0.5 * 32767 * math.sin(2 * math.pi * 440 * i / fr))
    buf += struct.pack('<hh', v, v)
w.writeframes(bytes(buf)); w.close()
EOF

if [ -n "$PASSWORD" ]; then AUTH=true; else AUTH=false; fi

# OBS 29.0.x: LastVersion/FirstRun suppress the auto-configuration wizard on first start.
# obs-websocket 5.1.0 (bundled in OBS 29.0) reads its settings from global.ini [OBSWebSocket];
# FirstLoad=false stops it from generating a random password on first load.
# (obs-websocket >= 5.3 / OBS 30 moved them to plugin_config/obs-websocket/config.json,
#  which we also write so the same tree works with a newer OBS.)
cat > "$CFG/global.ini" <<EOF
[General]
Pre19Defaults=false
Pre21Defaults=false
Pre23Defaults=false
Pre24.1Defaults=false
FirstRun=true
LastVersion=486539266
MaxLogs=10
InfoIncrement=-1
ProcessPriority=Normal
EnableAutoUpdates=false
WarnBeforeStartingStream=false
WarnBeforeStoppingStream=false
WarnBeforeStoppingRecord=false
ConfirmOnExit=false

[BasicWindow]
SysTrayEnabled=false
SysTrayWhenStarted=false
SaveProjectors=false
ShowTransitions=true

[Basic]
Profile=Test
ProfileDir=Test
SceneCollection=Test
SceneCollectionFile=Test
ConfigOnNewProfile=false

[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=$PORT
AlertsEnabled=false
AuthRequired=$AUTH
ServerPassword=$PASSWORD
EOF

cat > "$CFG/plugin_config/obs-websocket/config.json" <<EOF
{"alerts_enabled": false, "auth_required": $AUTH, "first_load": false, "server_enabled": true,
 "server_password": "$PASSWORD", "server_port": $PORT}
EOF

cat > "$CFG/basic/profiles/Test/basic.ini" <<EOF
[General]
Name=Test

[Video]
BaseCX=320
BaseCY=240
OutputCX=320
OutputCY=240
FPSType=0
FPSCommon=30
ScaleType=bilinear
ColorFormat=NV12
ColorSpace=709
ColorRange=Partial

[Audio]
SampleRate=48000
ChannelSetup=Stereo

[Output]
Mode=Simple

[SimpleOutput]
FilePath=$OBS_HOME/recordings
RecFormat=mkv
RecQuality=Small
RecEncoder=x264
RecRB=true
RecRBTime=5
RecRBSize=64
StreamEncoder=x264
VBitrate=300
ABitrate=64
Preset=ultrafast
FileNameWithoutSpace=true

[AdvOut]
RecFilePath=$OBS_HOME/recordings
EOF

# One item of a scene: the source's name and the item's id; the rest as OBS writes a new item.
scene_item() {
  cat <<ITEM
{"name": "$1", "id": $2, "visible": true, "locked": false, "rot": 0.0,
           "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "align": 5,
           "bounds_type": 0, "bounds_align": 0, "bounds": {"x": 0.0, "y": 0.0},
           "crop_left": 0, "crop_top": 0, "crop_right": 0, "crop_bottom": 0, "scale_filter": "disable",
           "blend_method": "default", "blend_type": "normal", "show_in_multiview": true,
           "group_item_backup": false, "private_settings": {}}
ITEM
}

cat > "$CFG/basic/scenes/Test.json" <<EOF
{
  "name": "Test",
  "current_scene": "Scene",
  "current_program_scene": "Scene",
  "current_transition": "Cut",
  "transition_duration": 300,
  "transitions": [],
  "scene_order": [{"name": "Scene"}, {"name": "Scene 2"}],
  "groups": [],
  "quick_transitions": [],
  "saved_projectors": [],
  "preview_locked": false,
  "scaling_enabled": false,
  "modules": {},
  "sources": [
    {
      "id": "scene", "versioned_id": "scene", "name": "Scene",
      "mixers": 0, "volume": 1.0, "muted": false, "enabled": true, "flags": 0,
      "settings": {
        "custom_size": false, "id_counter": 2,
        "items": [
          $(scene_item Color 1),
          $(scene_item Tone 2)
        ]
      }
    },
    {
      "id": "scene", "versioned_id": "scene", "name": "Scene 2",
      "mixers": 0, "volume": 1.0, "muted": false, "enabled": true, "flags": 0,
      "settings": {
        "custom_size": false, "id_counter": 1,
        "items": [
          $(scene_item Color 1)
        ]
      }
    },
    {
      "id": "color_source_v3", "versioned_id": "color_source_v3", "name": "Color",
      "mixers": 0, "volume": 1.0, "muted": false, "enabled": true, "flags": 0,
      "settings": {"color": 4282664004, "width": 320, "height": 240},
      "filters": [
        {"id": "color_filter", "versioned_id": "color_filter_v2", "name": "Tint", "enabled": true,
         "mixers": 0, "flags": 0, "settings": {"opacity": 1.0}}
      ]
    },
    {
      "id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "Tone",
      "mixers": 255, "volume": 1.0, "balance": 0.5, "muted": false, "enabled": true, "flags": 0,
      "monitoring_type": 0,
      "settings": {"is_local_file": true, "local_file": "$OBS_HOME/media/tone.wav",
                   "looping": true, "restart_on_activate": false, "close_when_inactive": false,
                   "hw_decode": false, "clear_on_media_end": false}
    }
  ]
}
EOF

# Streaming service: a custom RTMP server on loopback (nothing listens there; we never stream).
cat > "$CFG/basic/profiles/Test/service.json" <<'EOF'
{"type": "rtmp_custom", "settings": {"server": "rtmp://127.0.0.1:1935/live", "key": "test", "use_auth": false, "bwtest": false}}
EOF

NS=()
if [ -n "$NETNS" ]; then NS=(ip netns exec "$NETNS"); fi

# ---- X server ---------------------------------------------------------------
# A private Xvfb (no TCP listener) rather than xvfb-run, so we know both pids.
# Without --display, -displayfd lets Xvfb pick a free display number itself (no stale-lock races).
if [ -n "$DISPLAY_NUM" ]; then
  "${NS[@]}" Xvfb "$DISPLAY_NUM" -screen 0 1280x720x24 -nolisten tcp -noreset >"$OBS_HOME/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${DISPLAY_NUM#:}" ] && break; sleep 0.1; done
else
  "${NS[@]}" Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$OBS_HOME/display" >"$OBS_HOME/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 50); do [ -s "$OBS_HOME/display" ] && break; sleep 0.1; done
  DISPLAY_NUM=":$(tr -dc 0-9 < "$OBS_HOME/display")"
fi
if ! kill -0 "$XVFB_PID" 2>/dev/null || [ "$DISPLAY_NUM" = ":" ]; then
  echo "Xvfb did not start" >&2; cat "$OBS_HOME/xvfb.log" >&2; exit 1
fi

# ---- OBS --------------------------------------------------------------------
T0=$(date +%s.%N)
(
  cd "$OBS_HOME"
  export HOME="$OBS_HOME" XDG_CONFIG_HOME="$OBS_HOME/.config" XDG_RUNTIME_DIR="$OBS_HOME/runtime"
  export DISPLAY="$DISPLAY_NUM" LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb
  # rtmp-services (built with ENABLE_SERVICE_UPDATES in Debian) fetches
  # https://obsproject.com/obs2_update/rtmp-services/v4/package.json at every start via libcurl;
  # point libcurl at a dead loopback proxy so that request never leaves the machine.
  export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 ALL_PROXY=http://127.0.0.1:9 no_proxy=
  exec "${NS[@]}" obs --multi --minimize-to-tray --disable-missing-files-check ${OBS_EXTRA_ARGS:-} \
           --collection Test --profile Test --scene Scene --verbose
) >"$OBS_HOME/obs.stdout.log" 2>&1 &
OBS_PID=$!
echo "$OBS_PID" > "$OBS_HOME/obs.pid"
echo "$XVFB_PID" > "$OBS_HOME/xvfb.pid"

ok=0
for _ in $(seq 1 $((TIMEOUT * 10))); do
  if ! kill -0 "$OBS_PID" 2>/dev/null; then
    echo "OBS exited early; log:" >&2; tail -50 "$OBS_HOME/obs.stdout.log" >&2
    kill "$XVFB_PID" 2>/dev/null || true
    exit 1
  fi
  if "${NS[@]}" bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT" 2>/dev/null; then ok=1; break; fi
  sleep 0.1
done
T1=$(date +%s.%N)
if [ "$ok" != 1 ]; then
  echo "websocket port $PORT not open after ${TIMEOUT}s" >&2; tail -50 "$OBS_HOME/obs.stdout.log" >&2
  kill "$OBS_PID" "$XVFB_PID" 2>/dev/null || true
  exit 1
fi
printf 'OBS_PID=%s XVFB_PID=%s DISPLAY=%s PORT=%s HOME=%s STARTUP_SECONDS=%.2f\n' \
  "$OBS_PID" "$XVFB_PID" "$DISPLAY_NUM" "$PORT" "$OBS_HOME" "$(awk -v a="$T0" -v b="$T1" 'BEGIN{print b-a}')"
