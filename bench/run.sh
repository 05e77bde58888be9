#!/usr/bin/env bash
# Benchmarks of the shell against a bare OpenSceneGraph viewer rendering the
# same scene. Installs what it needs, builds a Release tree, runs everything
# headless under Xvfb at 800x600 on the default terrain (the shell with HUD,
# key help and watermark on, and once without them) and prints one table.
# Every figure is a ratio against a baseline measured in the same run, or a
# count that does not depend on the machine's speed; the machine may be busy,
# so runs alternate and the table shows medians.
#
# Environment: BENCH_ROUNDS (rounds of separate frame-rate runs, default 5),
# BENCH_TURN_RUNS (runs of the programs taking turns, default 24),
# BENCH_TURN_CYCLES (turns of each program in a run, default 4), BENCH_FRAMES
# (frames per separate run with multisampling, default 300), BENCH_FRAMES0
# (frames per run at --samples 0, default 1000), BENCH_DROPS (drops, default 3),
# BENCH_SCENARIO_ROUNDS (default 3), BENCH_CALLGRIND=0 skips the instruction
# count, BENCH_CROWD_ROUNDS (default 2), BENCH_CROWD_SECONDS (default 60),
# BENCH_CROWD_TURN_RUNS (runs of the crowd taking turns, default 16),
# BENCH_IDLE_SECONDS (default 10), BENCH_XML_ROUNDS (default 7), BENCH_PATH_ROUNDS
# (runs of the one-process frame-rate comparison at each multisampling,
# default 5), KESTRIN_BUILD_DIR (default build-bench).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRIN_BUILD_DIR:-$here/build-bench}"
rounds="${BENCH_ROUNDS:-5}"
turn_runs="${BENCH_TURN_RUNS:-24}"
path_rounds="${BENCH_PATH_ROUNDS:-5}"
frames="${BENCH_FRAMES:-300}"
frames0="${BENCH_FRAMES0:-1000}"
drops="${BENCH_DROPS:-3}"
scenario_rounds="${BENCH_SCENARIO_ROUNDS:-3}"
callgrind="${BENCH_CALLGRIND:-1}"
size=800x600

"$here/scripts/install-deps.sh" valgrind
echo "Building the Release tree in $build ..." >&2
build_log="$(mktemp)"
if ! { cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build" -j"$(nproc)" --target kestrin weather_panel terrain_panel \
         bench_bare bench_dump_viewer bench_drop bench_scenario bench_dis bench_dis_crowd bench_xml_depth bench_overlay_cost bench_frame_path bench_interleave; } >"$build_log" 2>&1; then
  cat "$build_log" >&2
  exit 1
fi
rm -f "$build_log"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Scenarios and decals of the runs stay out of the build tree.
export KESTRIN_SCENARIO_PATH="$work/scenarios/" KESTRIN_DECAL_PATH="$work/decals/"
mkdir -p "$work/scenarios"

# Runs a program under its own Xvfb; another developer's Xvfb may take the
# display number between the check and the start, so a failed start is retried.
headless() {
  local attempt
  for attempt in 1 2 3; do
    if xvfb-run -a -s "-screen 0 1280x1024x24" "$@" 2>>"$work/stderr.log"; then
      return 0
    fi
    echo "  (run failed, attempt $attempt: $1)" >&2
    sleep 2
  done
  return 1
}

value() { awk -v key="$2" '$1 == key { print $2 }' "$1"; }
# The values after KEY on the lines of FILE that start with TAG (and, when
# given, hold WHICH after TAG's first key).
keyed() { awk -v tag="$2" -v key="$3" -v which="${4:-}" '$1 == tag && (which == "" || $3 == which) {
  for (i = 2; i < NF; ++i) if ($i == key) print $(i + 1) }' "$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g | head -1; }
maximum() { sort -g | tail -1; }
verdict() { awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN { if (v == "nan" || v == "") print "n/a"; else if ((op == "<=" && v + 0 <= t + 0) || (op == ">=" && v + 0 >= t + 0)) print "met"; else print "MISSED" }'; }

# --- frame rate, start-up and memory: the shell, the bare viewer and a plain
# viewer of the shell's dumped scene, alternating ---
# Four settings: the shell's default multisampling and none (--samples 0),
# each once with HUD, key help and watermark on and once without any overlay
# ("plain", "plain0"), where the shell draws the baselines' very picture.
# Every side reads back the samples its framebuffer really has; a row
# compares equal effective samples only. Each run leaves its last frame, and
# the table says how far the baselines' frames are from the shell's. A ratio
# is judged only where both sides draw the same picture: the baselines draw
# no overlay, so the rows with overlays show what the shell's picture costs
# in all, and the overlay row below what the overlays alone cost.
"$here/scripts/install-deps.sh" imagemagick
settings="default 0 plain plain0"
declare -A effective
# The samples a baseline asks for: what the shell's framebuffer has.
asked() { case $1 in default | plain) echo "${effective[$1]:-4}" ;; plain0) echo 0 ;; *) echo "$1" ;; esac; }
# One process's frame rate is off by a few hundredths either way on this kind
# of machine, and less the longer it runs: a run at --samples 0 draws more
# frames, so that it lasts about as long as a multisampled one (5-6 s).
frames_of() { case $1 in 0 | plain0) echo "$frames0" ;; *) echo "$frames" ;; esac; }
# The shell's options at SETTING, one a line.
shell_options() {
  case $1 in
    default) printf '%s\n' --hud --help-overlay ;;
    plain) printf '%s\n' --no-watermark ;;
    plain0) printf '%s\n' --no-watermark --samples 0 ;;
    *) printf '%s\n' --hud --help-overlay --samples "$1" ;;
  esac
}
# The shell as every frame-rate run has it, at SETTING, reporting to OUT.
shell_run() { # shell_run SETTING OUT [more options]
  local setting=$1 out=$2 options
  shift 2
  mapfile -t options < <(shell_options "$setting")
  headless "$build/bin/kestrin" --frames "$(frames_of "$setting")" --size "$size" "${options[@]}" \
    --bench-report "$out" "$@" >/dev/null
}
fr_run() { # fr_run shell|bare|dump SETTING ROUND
  local out="$work/fr.$1.$2.$3"
  case $1 in
    shell)
      shell_run "$2" "$out" --screenshot "$out.png" ;;
    bare)
      headless "$build/bin/bench_bare" --frames "$(frames_of "$2")" --size "$size" --samples "$(asked "$2")" \
        --bench-report "$out" --screenshot "$out.png" >/dev/null ;;
    dump)
      headless "$build/bin/bench_dump_viewer" --scene "$work/scene.$2.osgt" --frames "$(frames_of "$2")" --size "$size" \
        --samples "$(asked "$2")" --bench-report "$out" --screenshot "$out.png" >/dev/null ;;
  esac
}
# How far a baseline's last frame is from the shell's (RMSE, 0..1), away
# from the HUD (top left), the key help (right) and the watermark; the whole
# frame where the shell draws no overlay.
width="${size%x*}" height="${size#*x}"
same_picture() { case $1 in plain | plain0) return 0 ;; *) return 1 ;; esac; }
compared() { same_picture "$1" && echo "${width}x${height}+0+0" ||
  echo "$((width * 65 / 100))x$((height * 75 / 100))+0+$((height * 20 / 100))"; }
pixel_distance() { # pixel_distance SETTING SHELL.png BASELINE.png
  local d region
  region="$(compared "$1")"
  d="$(compare -metric RMSE "$2[$region]" "$3[$region]" null: 2>&1 | sed -n 's/.*(\([0-9.e+-]*\)).*/\1/p')"
  echo "${d:-nan}"
}
for setting in $settings; do
  # The scene as the shell has it at the end of a run, camera included.
  shell_run "$setting" "$work/fr.probe.$setting" --dump-scene "$work/scene.$setting.osgt"
  effective[$setting]="$(value "$work/fr.probe.$setting" samples)"
  : >"$work/rates.$setting"
  for round in $(seq 1 "$rounds"); do
    # Alternating order, so a load that grows or fades over the run weighs on every side.
    if [ $((round % 2)) -eq 1 ]; then order="shell bare dump"; else order="dump bare shell"; fi
    ok=1
    for kind in $order; do fr_run "$kind" "$setting" "$round" || ok=0; done
    [ "$ok" = 1 ] || continue
    s="$work/fr.shell.$setting.$round" b="$work/fr.bare.$setting.$round" d="$work/fr.dump.$setting.$round"
    echo "$(value "$s" fps) $(value "$b" fps) $(value "$d" fps) $(value "$s" samples) $(value "$b" samples)" \
      "$(value "$d" samples) $(pixel_distance "$setting" "$s.png" "$b.png") $(pixel_distance "$setting" "$s.png" "$d.png")" \
      "$(value "$s" first_frame_seconds) $(value "$b" first_frame_seconds) $(value "$s" peak_rss_kb) $(value "$b" peak_rss_kb)" \
      >>"$work/rates.$setting"
    echo "round $round, samples $setting: shell $(value "$s" fps) fps, bare $(value "$b" fps), dump viewer $(value "$d" fps)" >&2
  done
done
column_of() { awk -v c="$2" '{ print $c }' "$work/rates.$1"; }
ratios() { awk -v a="$2" -v b="$3" '{ printf "%.4f\n", $a / $b }' "$work/rates.$1"; }
# The one value of a column: "mixed" when it varies, "?" when there is none.
only_value() { sort -u | awk '{ v = $1; n++ } END { print (n == 1 ? v : (n ? "mixed" : "?")) }'; }
# "4" when every round of that setting had that many samples on that side, else "mixed".
samples_of() { column_of "$1" "$2" | only_value; }
# Why a row gives no ratio (the samples or the last frames differ, or the
# frames' sizes: a negative distance); nothing when it may.
no_ratio() { # no_ratio SHELL_SAMPLES BASE_SAMPLES MAX_RMSE NAME
  if [ "$1" != "$2" ] || [ "$1" = mixed ] || [ "$1" = "?" ]; then
    echo "samples differ: shell $1, $4 $2; no ratio"
  elif awk -v p="$3" 'BEGIN { exit !(p == "" || p < 0 || p > 0.05) }'; then
    echo "frames differ: RMSE $(fmt "$3" %.3f); no ratio"
  fi
}
# A frame-rate row: setting, baseline column, its samples column, its pixel column, its name.
rate_row() {
  local setting=$1 col=$2 scol=$3 pcol=$4 name=$5 label shell_samples base_samples result verdict_text
  local target
  shell_samples="$(samples_of "$setting" 4)"
  base_samples="$(samples_of "$setting" "$scol")"
  local shell_fps base_fps rmin rmed rmax pixels
  shell_fps="$(column_of "$setting" 1 | median)"
  base_fps="$(column_of "$setting" "$col" | median)"
  pixels="$(column_of "$setting" "$pcol" | maximum)"
  case $setting in
    default) label="the shell's default, ${shell_samples}x multisampling" ;;
    plain) label="the shell's default, ${shell_samples}x multisampling, no overlays (--no-watermark, HUD and key help off): the baselines' picture" ;;
    plain0) label="no multisampling and no overlays, --samples 0 --no-watermark, HUD and key help off: the baselines' picture" ;;
    *) label="no multisampling, --samples 0" ;;
  esac
  result="$(no_ratio "$shell_samples" "$base_samples" "$pixels" "$name")"
  if [ -n "$result" ]; then
    verdict_text="n/a"
  else
    rmin="$(ratios "$setting" 1 "$col" | minimum)"
    rmed="$(ratios "$setting" 1 "$col" | median)"
    rmax="$(ratios "$setting" 1 "$col" | maximum)"
    result="shell/$name min $(fmt "$rmin" %.3f), median $(fmt "$rmed" %.3f), max $(fmt "$rmax" %.3f)"
    verdict_text=""
    if same_picture "$setting"; then
      target="(detail: runs one after the other; judged below, taking turns)"
    else
      target="(detail: the shell also draws the overlays, the $name none)"
    fi
  fi
  echo "| Frame rate, $label (fps, median of $(wc -l <"$work/rates.$setting") rounds) | $(fmt "$shell_fps" %.1f) | $name $(fmt "$base_fps" %.1f); samples read back: shell $shell_samples, $name $base_samples; last frames$(same_picture "$setting" || echo " outside the overlays") differ by RMSE $(fmt "$pixels" %.3f) at most | $result | $target | $verdict_text |"
}
shell_start="$(column_of default 9 | median)"
bare_start="$(column_of default 10 | median)"
start_ratio="$(ratios default 9 10 | median)"
shell_rss="$(column_of default 11 | median | awk '{ if ($1 == "nan") print; else printf "%.1f", $1 / 1024 }')"
bare_rss="$(column_of default 12 | median | awk '{ if ($1 == "nan") print; else printf "%.1f", $1 / 1024 }')"
rss_diff="$(awk '{ printf "%.1f\n", ($11 - $12) / 1024 }' "$work/rates.default" | median)"

# --- frame rate taking turns: the shell, the bare viewer and the F8-dump
# viewer start side by side, each on its own display, and take turns of a
# fraction of a second (the others stopped), so that all three are measured
# over the same stretch of the machine's time: this machine's speed drifts by
# several hundredths over minutes. A process also keeps a speed of its own
# for its lifetime, a few hundredths either way and up to a tenth with
# multisampling, so there are many short runs rather than a few long ones.
# The rate of each is its frames over its turns; a run's ratio is the shell's
# rate over a baseline's. Judged: the median of the runs' ratios, where the
# three draw the same picture (no overlays) with the same samples ---
turn_slice() { case $1 in plain0) echo 0.5 ;; *) echo 1.0 ;; esac; }
turn_cycles() { echo "${BENCH_TURN_CYCLES:-4}"; }
for setting in plain plain0; do
  echo "Taking turns, $setting, $turn_runs runs ..." >&2
  : >"$work/turns.$setting"
  for run in $(seq 1 "$turn_runs"); do
    dir="$work/turns.$setting.$run"
    mkdir -p "$dir"
    mapfile -t options < <(shell_options "$setting")
    shell_command="$(printf '%q ' "$build/bin/kestrin" --size "$size" "${options[@]}" --frame-log @LOG \
      --bench-report "$dir/shell.report" --screenshot "$dir/shell.png")"
    bare_command="$(printf '%q ' "$build/bin/bench_bare" --frames 1000000000 --size "$size" --samples "$(asked "$setting")" \
      --frame-log @LOG --bench-report "$dir/bare.report" --screenshot "$dir/bare.png")"
    dump_command="$(printf '%q ' "$build/bin/bench_dump_viewer" --scene "$work/scene.$setting.osgt" --frames 1000000000 \
      --size "$size" --samples "$(asked "$setting")" --frame-log @LOG --bench-report "$dir/dump.report" \
      --screenshot "$dir/dump.png")"
    if ! "$build/bin/bench_interleave" --slice "$(turn_slice "$setting")" --cycles "$(turn_cycles "$setting")" \
        --warm-up 2 --work "$dir" "shell=$shell_command" "bare=$bare_command" "dump=$dump_command" \
        >"$dir/turns" 2>>"$work/stderr.log"; then
      echo "taking turns failed (run $run, $setting); see $dir" >&2
      continue
    fi
    # shell bare dump (fps over the turns), samples of each, RMSE shell-bare, shell-dump
    echo "$(keyed "$dir/turns" total shell_fps) $(keyed "$dir/turns" total bare_fps) $(keyed "$dir/turns" total dump_fps)" \
      "$(value "$dir/shell.report" samples) $(value "$dir/bare.report" samples) $(value "$dir/dump.report" samples)" \
      "$(pixel_distance "$setting" "$dir/shell.png" "$dir/bare.png") $(pixel_distance "$setting" "$dir/shell.png" "$dir/dump.png")" \
      "$(keyed "$dir/turns" total shell_frames)" >>"$work/turns.$setting"
    echo "turns run $run, $setting: shell $(keyed "$dir/turns" total shell_fps) fps, bare $(keyed "$dir/turns" total bare_fps), dump viewer $(keyed "$dir/turns" total dump_fps)" >&2
  done
done
# A row of the turns: setting, baseline column, its samples column, its pixel column, its name.
turn_row() {
  local setting=$1 col=$2 scol=$3 pcol=$4 name=$5 file="$work/turns.$1" label result verdict_text
  local shell_samples base_samples pixels
  shell_samples="$(awk '{ print $4 }' "$file" | only_value)"
  base_samples="$(awk -v c="$scol" '{ print $c }' "$file" | only_value)"
  pixels="$(awk -v c="$pcol" '{ print $c }' "$file" | maximum)"
  case $setting in
    plain) label="the shell's default, ${shell_samples}x multisampling, no overlays, taking turns of $(turn_slice "$setting") s" ;;
    *) label="--samples 0, no overlays, taking turns of $(turn_slice "$setting") s" ;;
  esac
  local ratios
  ratios="$(awk -v c="$col" '{ printf "%.3f\n", $1 / $c }' "$file")"
  result="$(no_ratio "$shell_samples" "$base_samples" "$pixels" "$name")"
  if [ -n "$result" ]; then
    verdict_text="n/a"
  else
    local middle
    middle="$(echo "$ratios" | median)"
    result="shell/$name min $(fmt "$(echo "$ratios" | minimum)" %.3f), median $(fmt "$middle" %.3f), max $(fmt "$(echo "$ratios" | maximum)" %.3f)"
    verdict_text="$(verdict "$middle" ">=" 0.97)"
  fi
  echo "| Frame rate, $label ($(turn_cycles "$setting") turns each, frames per second over the turns, median of $(wc -l <"$file") runs) | $(fmt "$(awk '{ print $1 }' "$file" | median)" %.1f) | $name $(fmt "$(awk -v c="$col" '{ print $c }' "$file" | median)" %.1f); samples read back: shell $shell_samples, $name $base_samples; last frames differ by RMSE $(fmt "$pixels" %.3f) at most; the shell drew $(fmt "$(awk '{ print $9 }' "$file" | median)" %.0f) frames in its turns | $result | median >= 0.97 | $verdict_text |"
}

# --- what the overlays cost: switched on and off in blocks of 25 frames in
# one run of the shell, at --samples 0, so that both states share the load ---
echo "Switching the overlays on and off in one run ..." >&2
overlay_with="nan" overlay_without="nan" overlay_cost="nan" overlay_share="nan"
if headless "$build/bin/bench_overlay_cost" --samples 0 >"$work/overlays"; then
  overlay_with="$(keyed "$work/overlays" overlays with_ms)"
  overlay_without="$(keyed "$work/overlays" overlays without_ms)"
  overlay_cost="$(keyed "$work/overlays" overlays cost_ms)"
  overlay_share="$(keyed "$work/overlays" overlays share | awk '{ printf "%.1f", 100 * $1 }')"
fi

# --- the shell's way to the screen against the bare way and against a plain
# viewer of its F8 dump, in one process: on the same window and context,
# blocks of frames drawn by the shell's loop take turns with blocks drawn as a
# bare viewer draws them (frame(), swap) and with blocks drawn by a plain
# osgViewer::Viewer of the shell's scene dump, so all share the load and the
# process's luck; no overlays, at --samples 0 and at the shell's default
# multisampling (fewer, longer frames there) ---
declare -A path
# --samples 0, and the shell's default where it differs.
path_settings="$(printf '%s\n' 0 "${effective[plain]:-4}" | sort -un | tr '\n' ' ')"
path_blocks() { case $1 in 0) echo 60 ;; *) echo 20 ;; esac; } # of each way
for path_samples in $path_settings; do
  echo "Drawing frames the shell's way, the bare way and the dump's way in one process, $path_rounds runs, --samples $path_samples ..." >&2
  out="$work/path.$path_samples"
  : >"$out"
  for round in $(seq 1 "$path_rounds"); do
    headless "$build/bin/bench_frame_path" --samples "$path_samples" --blocks "$(path_blocks "$path_samples")" >>"$out" || true
  done
  # The bare way's keys, and the dump's way's under the prefix dump_.
  for way in "" dump_; do
    for key in rate_ratio cost_ms; do
      path[$path_samples.$way$key]="$(keyed "$out" frame_path "$way$key" | median)"
    done
    path[$path_samples.${way}min]="$(keyed "$out" frame_path "${way}rate_ratio" | minimum)"
    path[$path_samples.${way}max]="$(keyed "$out" frame_path "${way}rate_ratio" | maximum)"
    path[$path_samples.${way}rmse]="$(keyed "$out" frame_path "${way}rmse" | maximum)"
  done
  for key in shell_ms direct_ms dump_ms; do
    path[$path_samples.$key]="$(keyed "$out" frame_path "$key" | median)"
  done
  path[$path_samples.runs]="$(grep -c '^frame_path' "$out" || true)"
  path[$path_samples.samples]="$(keyed "$out" frame_path samples | only_value)"
done
# A row of the one-process comparison at SAMPLES against WAY ("" the bare
# way, dump_ the dump's), named NAME, whose mean interval is under BASE_KEY.
# Both ways must draw the same picture, with the samples asked for, for the
# ratio to count.
path_row() {
  local s=$1 way=$2 name=$3 base_key=$4 verdict_text
  if [ -n "$(no_ratio "${path[$s.samples]}" "$s" "${path[$s.${way}rmse]}" "asked")" ]; then
    verdict_text="n/a"
  else
    verdict_text="$(verdict "${path[$s.${way}rate_ratio]}" ">=" 0.97)"
  fi
  echo "| Frame rate, the shell's way against the $name in one process: same window, context and framebuffer, no overlays, --samples $s (mean frame interval, $(path_blocks "$s") blocks of 25 frames of each way, taking turns, median of ${path[$s.runs]} runs) | $(fmt "${path[$s.shell_ms]}" %.3f) ms | $name $(fmt "${path[$s.$base_key]}" %.3f) ms; samples read back ${path[$s.samples]}; the shell's way costs $(fmt "${path[$s.${way}cost_ms]}" %.3f) ms a frame more; last frames differ by RMSE $(fmt "${path[$s.${way}rmse]}" %.4f) at most | $name / shell's way frame interval: min $(fmt "${path[$s.${way}min]}" %.3f), median $(fmt "${path[$s.${way}rate_ratio]}" %.3f), max $(fmt "${path[$s.${way}max]}" %.3f) | median >= 0.97 | $verdict_text |"
}

# --- the shell's own work per frame: instruction counts under callgrind ---
# One profile per pass of the GUI thread's loop (dumped as each frame()
# starts, one file per thread); the last ten passes are past the first frames'
# shader compilation. Only the GUI thread's instructions count: llvmpipe
# rasterizes on its own threads, as a GPU would. The shell's own work is what
# the GUI thread did in a pass outside frame(): event handling, overlays,
# timers. Valgrind runs the program some fifty times slower, so the sun's
# clock is slowed as much: the HUD's clock row then changes as seldom per
# frame as in a real run (once a second), instead of on every profiled pass.
own_share="nan" run_ir="nan" frame_ir="nan"
if [ "$callgrind" != 0 ]; then
  echo "Counting instructions under callgrind (a minute or two) ..." >&2
  cg_frames=20
  mkdir -p "$work/callgrind"
  if headless valgrind --tool=callgrind --separate-threads=yes \
      --dump-before='osgViewer::ViewerBase::frame(double)' \
      --callgrind-out-file="$work/callgrind/pass" "$build/bin/kestrin" --frames "$cg_frames" \
      --size "$size" --hud --help-overlay --time-scale 0.02 >/dev/null; then
    : >"$work/passes"
    for index in $(seq $((cg_frames - 9)) "$cg_frames"); do
      # Thread 1 is the GUI thread.
      callgrind_annotate --inclusive=yes --threshold=100 "$work/callgrind/pass.$index-01" 2>/dev/null |
        awk '$1 ~ /^[0-9,]+$/ {
               cost = $1; gsub(",", "", cost)
               if (index($0, "PROGRAM TOTALS")) total = cost
               if (index($0, "osgViewer::ViewerBase::frame(double)")) frame = cost
             }
             END { if (total && frame) print total, frame }' >>"$work/passes"
    done
    read -r run_ir frame_ir own_share < <(awk '{ r += $1; f += $2 } END {
      if (r > 0) printf "%.0f %.0f %.2f\n", r / NR, f / NR, 100 * (r - f) / r; else print "nan nan nan" }' "$work/passes")
  fi
fi

# --- frames during a drop ---
echo "Dropping a large model $drops times ..." >&2
drop_ratio="nan" drop_worst="nan" drop_read="nan" drop_model="" drop_first="nan" drop_median="nan"
control_ratio="nan" drop_running="nan" drop_queued="nan" drop_drawing="nan" drop_compile="nan"
if headless "$build/bin/bench_drop" --rounds "$drops" >"$work/drop"; then
  drop_model="$(awk '$1 == "model" { print $2 " MB, " $4 " triangles" }' "$work/drop")"
  drop_ratio="$(keyed "$work/drop" drop ratio | median)"
  drop_worst="$(keyed "$work/drop" drop ratio | maximum)"
  drop_median="$(keyed "$work/drop" drop median_ms | median)"
  drop_read="$(keyed "$work/drop" drop read_s | median)"
  drop_first="$(keyed "$work/drop" drop first_draw_ms | median)"
  drop_drawing="$(keyed "$work/drop" drop drawing_median_ms | median)"
  drop_compile="$(keyed "$work/drop" drop compile_frames | median)"
  control_ratio="$(keyed "$work/drop" drop control_ratio | median)"
  drop_running="$(keyed "$work/drop" drop longest_running_ms | median)"
  drop_queued="$(keyed "$work/drop" drop longest_queued_ms | median)"
fi

# --- save and open of scenarios with many placed models ---
# Every round saves and opens each count once, so a slow moment of the
# machine spreads over all of them; 10,000 over 1,000 compares the work of
# save + open + until all stand within each round.
echo "Saving and opening scenarios with 100, 1000 and 10000 placed models ..." >&2
declare -A io
large_ratio="nan" large_rounds=0
if headless "$build/bin/bench_scenario" --counts 100,1000,10000 --rounds "$scenario_rounds" >"$work/scenario"; then
  for count in 100 1000 10000; do
    for field in save_ms open_ms placed_ms longest_frame_ms; do
      io[$count.$field]="$(keyed "$work/scenario" scenario "$field" "$count" | median)"
    done
    # save + open until all stand, one line per round
    awk -v count="$count" '$1 == "scenario" && $3 == count {
      for (i = 2; i < NF; ++i) v[$i] = $(i + 1)
      print v["round"], v["save_ms"] + v["open_ms"] + v["placed_ms"] }' "$work/scenario" >"$work/scenario.$count"
    io[$count.total_ms]="$(awk '{ print $2 }' "$work/scenario.$count" | median)"
  done
  large_ratio="$(awk 'NR == FNR { small[$1] = $2; next } small[$1] > 0 { printf "%.4f\n", $2 / small[$1] }' \
    "$work/scenario.1000" "$work/scenario.10000" | median)"
  large_rounds="$(wc -l <"$work/scenario.10000")"
fi
ratio_of() { awk -v a="${io[$2.$1]:-nan}" -v b="${io[$3.$1]:-nan}" 'BEGIN { if (b + 0 > 0) printf "%.1f", a / b; else print "nan" }'; }
scaling() { ratio_of "$1" 1000 100; }

# --- the DIS receive thread: start, then stop and join with no traffic ---
echo "Starting and stopping the DIS receive thread ..." >&2
dis_rounds="${BENCH_DIS_ROUNDS:-40}"
if "$build/bin/bench_dis" "$dis_rounds" >"$work/dis" 2>>"$work/stderr.log"; then
  dis_start_med="$(keyed "$work/dis" dis_start_ms median)"
  dis_stop_med="$(keyed "$work/dis" dis_stop_join_ms median)"
  dis_stop_max="$(keyed "$work/dis" dis_stop_join_ms max)"
  dis_over_poll="$(keyed "$work/dis" dis_stop_join_over_poll max)"
fi

# --- remote DIS entities at scale: a crowd of 1000 at 5 Hz, against none ---
# The same testbed run twice for the same time, listening on loopback: once
# while bench_dis_crowd sends, once in silence. Frame rates come from the
# testbed's benchmark report, datagrams from its DIS report and the sender.
crowd_entities="${BENCH_CROWD_ENTITIES:-1000}"
crowd_seconds="${BENCH_CROWD_SECONDS:-60}"
crowd_run() { # crowd_run with|without
  local port=$((20000 + RANDOM % 20000)) log="$work/crowd.$1.log" pid="" _
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/kestrin" --size "$size" --dis \
    --dis-address 127.0.0.1 --dis-port "$port" --dis-report "$work/crowd.$1.dis" \
    --bench-report "$work/crowd.$1.bench" >"$log" 2>&1 &
  for _ in $(seq 1 300); do
    # The testbed itself, not xvfb-run, whose command line holds the same words.
    pid="$(pgrep -f -- "^$build/bin/kestrin .*--dis-report $work/crowd.$1.dis" | head -n 1)"
    [ -n "$pid" ] && grep -q "DIS on:" "$log" && break
    sleep 0.1
  done
  [ -n "$pid" ] || { cat "$log" >&2; return 1; }
  sleep 2 # past the first frames
  if [ "$1" = with ]; then
    "$build/bin/bench_dis_crowd" "$port" "$crowd_entities" 5 "$crowd_seconds" >"$work/crowd.sent" || return 1
  else
    sleep "$crowd_seconds"
  fi
  sleep 1 # the last datagrams reach the table
  kill -TERM "$pid"
  wait
}
crowd_rounds="${BENCH_CROWD_ROUNDS:-2}"
crowd_ratio="nan" crowd_received="nan" crowd_fps="nan" quiet_fps="nan" crowd_sent="nan"
echo "Following $crowd_entities remote DIS entities at 5 Hz, and none, $crowd_rounds rounds of $crowd_seconds s ..." >&2
: >"$work/crowd"
for round in $(seq 1 "$crowd_rounds"); do
  # ABBA, as the frame-rate rounds: a load that comes or goes weighs on both.
  if [ $((round % 2)) -eq 1 ]; then crowd_run without && crowd_run with || continue
  else crowd_run with && crowd_run without || continue
  fi
  heard="$(keyed "$work/crowd.with.dis" statistics received)"
  echo "$(value "$work/crowd.with.bench" fps) $(value "$work/crowd.without.bench" fps) ${heard:-0} $(value "$work/crowd.sent" sent) $(grep -c '^remote ' "$work/crowd.with.dis" || true)" >>"$work/crowd"
  echo "crowd round $round: $(value "$work/crowd.with.bench" fps) fps with, $(value "$work/crowd.without.bench" fps) without" >&2
done
if [ -s "$work/crowd" ]; then
  crowd_fps="$(awk '{ print $1 }' "$work/crowd" | median)"
  quiet_fps="$(awk '{ print $2 }' "$work/crowd" | median)"
  crowd_ratio="$(awk '{ printf "%.4f\n", $1 / $2 }' "$work/crowd" | median)"
  crowd_heard="$(awk '{ h += $3 } END { print h }' "$work/crowd")"
  crowd_sent="$(awk '{ s += $4 } END { print s }' "$work/crowd")"
  crowd_table="$(awk '{ print $5 }' "$work/crowd" | median)"
  crowd_received="$(awk -v a="$crowd_heard" -v b="$crowd_sent" 'BEGIN { if (b + 0 > 0) printf "%.4f", a / b; else print "nan" }')"
fi

# --- the crowd taking turns: a testbed following the crowd and one hearing
# nothing start side by side, each on its own display, and take turns as the
# frame-rate rows do, so that the machine's drift and a process's own speed
# weigh on both alike. The sender belongs to the testbed that hears it: it
# runs and stops with it, and goes on from the present after a stop rather
# than catching up, so each of that testbed's turns has the crowd at 5 Hz and
# the other's turns have no traffic at all. Judged: the median of the runs'
# ratios ---
crowd_turn_runs="${BENCH_CROWD_TURN_RUNS:-16}"
crowd_turn_ratio="nan" crowd_turn_fps="nan" crowd_turn_quiet="nan" crowd_turn_table="nan"
crowd_turn_min="nan" crowd_turn_max="nan" crowd_turn_heard_none="nan"
echo "Following the crowd taking turns with a testbed hearing none, $crowd_turn_runs runs ..." >&2
: >"$work/crowd.turns"
for run in $(seq 1 "$crowd_turn_runs"); do
  dir="$work/crowd.turns.$run"
  mkdir -p "$dir"
  port=$((20000 + RANDOM % 20000))
  crowd_command="$(printf '%q ' "$build/bin/bench_dis_crowd" "$port" "$crowd_entities" 5 3600) >$(printf '%q' "$dir/sent") & exec"
  crowd_command+=" $(printf '%q ' "$build/bin/kestrin" --size "$size" --dis --dis-address 127.0.0.1 --dis-port "$port" \
    --dis-report "$dir/crowd.dis" --frame-log @LOG)"
  quiet_command="$(printf '%q ' "$build/bin/kestrin" --size "$size" --dis --dis-address 127.0.0.1 --dis-port "$((port + 1))" \
    --dis-report "$dir/quiet.dis" --frame-log @LOG)"
  if ! "$build/bin/bench_interleave" --slice 1.0 --cycles "$(turn_cycles plain)" --warm-up 3 --work "$dir" \
      "crowd=$crowd_command" "quiet=$quiet_command" >"$dir/turns" 2>>"$work/stderr.log"; then
    echo "the crowd taking turns failed (run $run); see $dir" >&2
    continue
  fi
  # crowd quiet (fps over the turns), the crowd's table at the end, the quiet one's
  echo "$(keyed "$dir/turns" total crowd_fps) $(keyed "$dir/turns" total quiet_fps)" \
    "$(grep -c '^remote ' "$dir/crowd.dis" || true) $(grep -c '^remote ' "$dir/quiet.dis" || true)" >>"$work/crowd.turns"
  echo "crowd turns run $run: $(keyed "$dir/turns" total crowd_fps) fps with, $(keyed "$dir/turns" total quiet_fps) without" >&2
done
if [ -s "$work/crowd.turns" ]; then
  crowd_turn_fps="$(awk '{ print $1 }' "$work/crowd.turns" | median)"
  crowd_turn_quiet="$(awk '{ print $2 }' "$work/crowd.turns" | median)"
  crowd_turn_ratios="$(awk '{ printf "%.4f\n", $1 / $2 }' "$work/crowd.turns")"
  crowd_turn_ratio="$(echo "$crowd_turn_ratios" | median)"
  crowd_turn_min="$(echo "$crowd_turn_ratios" | minimum)"
  crowd_turn_max="$(echo "$crowd_turn_ratios" | maximum)"
  crowd_turn_table="$(awk '{ print $3 }' "$work/crowd.turns" | minimum)"
  crowd_turn_heard_none="$(awk '{ print $4 }' "$work/crowd.turns" | maximum)"
fi

# --- idle cost: CPU while minimised against CPU while drawing ---
# On a display with a window manager, which minimises the window; DIS on, so
# the receive thread and the publishing timer are counted too.
idle_seconds="${BENCH_IDLE_SECONDS:-10}"
idle_ratio="nan" idle_drawing="nan" idle_minimised="nan" idle_state="?"
echo "Measuring the CPU used while drawing and while minimised ($idle_seconds s each) ..." >&2
if "$here/cmake/run-display.sh" "$here/bench/idle_cost.sh" "$build/bin/kestrin" "$idle_seconds" \
    --size "$size" --dis --dis-address 127.0.0.1 --dis-port $((20000 + RANDOM % 20000)) \
    >"$work/idle" 2>>"$work/stderr.log"; then
  idle_drawing="$(value "$work/idle" drawing)"
  idle_minimised="$(value "$work/idle" minimised)"
  idle_state="$(value "$work/idle" state)"
  idle_ratio="$(awk -v a="$idle_minimised" -v b="$idle_drawing" 'BEGIN { if (b + 0 > 0) printf "%.4f", a / b; else print "nan" }')"
fi

# --- XML documents 10,000 and 100,000 levels deep, the depth limit lifted ---
# Both depths in every round (ABAB); each is read, built, checked, written and
# deleted. The default reader's refusal of the deeper one is the shell's own
# behaviour for such a layout file.
xml_rounds="${BENCH_XML_ROUNDS:-7}"
declare -A xml
xml_refuse="nan"
echo "Reading XML documents 10,000 and 100,000 levels deep, $xml_rounds rounds ..." >&2
if "$build/bin/bench_xml_depth" --levels 10000,100000 --rounds "$xml_rounds" >"$work/xml" 2>>"$work/stderr.log"; then
  for levels in 10000 100000; do
    for field in parse_build_ms parse_build_cpu_ms write_ms; do
      xml[$levels.$field]="$(keyed "$work/xml" xml_depth "$field" "$levels" | median)"
    done
  done
  xml_refuse="$(keyed "$work/xml" xml_depth_refuse refuse_ms 100000 | median)"
fi
xml_ratio() { awk -v a="${xml[100000.$1]:-nan}" -v b="${xml[10000.$1]:-nan}" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "nan" }'; }
xml_parse_ratio="$(xml_ratio parse_build_ms)"

# --- the table ---
fmt() { awk -v v="$1" -v f="$2" 'BEGIN { if (v == "nan" || v == "") print "n/a"; else printf f, v }'; }
echo
echo "Kestrin benchmarks: ${size}, default terrain, shell with HUD, key help and watermark;"
echo "frame-rate runs of $frames frames ($frames0 at --samples 0); bare viewer: the engine's scene in a plain window, engine callbacks running;"
echo "F8-dump viewer: the shell's scene as --dump-scene writes it, no engine; $(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' \
  "| Measure | Shell | Baseline / detail | Result | Target | |" \
  "|---|---|---|---|---|---|" \
  "$(rate_row default 2 5 7 "bare viewer")" \
  "$(rate_row default 3 6 8 "F8-dump viewer")" \
  "$(rate_row plain 2 5 7 "bare viewer")" \
  "$(rate_row plain 3 6 8 "F8-dump viewer")" \
  "$(rate_row 0 2 5 7 "bare viewer")" \
  "$(rate_row 0 3 6 8 "F8-dump viewer")" \
  "$(rate_row plain0 2 5 7 "bare viewer")" \
  "$(rate_row plain0 3 6 8 "F8-dump viewer")" \
  "$(turn_row plain 2 5 7 "bare viewer")" \
  "$(turn_row plain 3 6 8 "F8-dump viewer")" \
  "$(turn_row plain0 2 5 7 "bare viewer")" \
  "$(turn_row plain0 3 6 8 "F8-dump viewer")" \
  "$(for s in $path_settings; do
    path_row "$s" "" "bare way" direct_ms
    path_row "$s" dump_ "F8-dump viewer's way" dump_ms
  done)" \
  "| What the overlays cost per frame, --samples 0 (mean frame interval, HUD + key help + watermark switched every 25 frames in one run) | with $(fmt "$overlay_with" %.3f) ms | without $(fmt "$overlay_without" %.3f) ms | $(fmt "$overlay_cost" %.3f) ms, $(fmt "$overlay_share" %s) % of the frame with them | (detail) | |" \
  "| Shell's own work per frame (instructions, GUI thread, mean of 10 passes) | a pass of the loop $(fmt "$run_ir" %.0f) | frame() $(fmt "$frame_ir" %.0f) | $(fmt "$own_share" %.2f)% outside frame() | <= 3% | $(verdict "$own_share" "<=" 3) |" \
  "| Frames during a drop (longest / median interval) | median frame $(fmt "$drop_median" %.1f) ms | ${drop_model:-n/a}, read in $(fmt "$drop_read" %.1f) s; in the longest interval the GUI thread ran $(fmt "$drop_running" %.1f) ms and waited $(fmt "$drop_queued" %.1f) ms for a CPU; same frames without a drop: $(fmt "$control_ratio" %.2f); compiled over $(fmt "$drop_compile" %.0f) frames; first frame drawing the model $(fmt "$drop_first" %.0f) ms, the frames after it $(fmt "$drop_drawing" %.0f) ms | median $(fmt "$drop_ratio" %.2f), worst $(fmt "$drop_worst" %.2f) | <= 2 | $(verdict "$drop_ratio" "<=" 2) |" \
  "| Start-up to the first frame (s, median) | $(fmt "$shell_start" %.3f) | bare viewer $(fmt "$bare_start" %.3f) | shell/bare $(fmt "$start_ratio" %.2f) | <= 1.3 | $(verdict "$start_ratio" "<=" 1.3) |" \
  "| Peak resident set (MB, median) | $(fmt "$shell_rss" %.1f) | bare viewer $(fmt "$bare_rss" %.1f) | shell - bare $(fmt "$rss_diff" %.1f) MB | <= 60 MB | $(verdict "$rss_diff" "<=" 60) |" \
  "| Save, 1000 placed models (ms, median) | $(fmt "${io[1000.save_ms]:-nan}" %.1f) | 100 models $(fmt "${io[100.save_ms]:-nan}" %.1f) | scaling 100 -> 1000: x$(scaling save_ms) | linear: x10 | |" \
  "| Open, 1000 placed models (ms, median) | $(fmt "${io[1000.open_ms]:-nan}" %.1f) | 100 models $(fmt "${io[100.open_ms]:-nan}" %.1f) | scaling 100 -> 1000: x$(scaling open_ms) | linear: x10 | |" \
  "| Open until all 1000 models stand (ms, median) | $(fmt "${io[1000.placed_ms]:-nan}" %.0f) | 100 models $(fmt "${io[100.placed_ms]:-nan}" %.0f); longest frame meanwhile $(fmt "${io[1000.longest_frame_ms]:-nan}" %.0f) / $(fmt "${io[100.longest_frame_ms]:-nan}" %.0f) ms | scaling 100 -> 1000: x$(scaling placed_ms) | linear: x10 | |" \
  "| Save and open, 10,000 placed models / 1,000 (save + open until all stand, ms, median of $large_rounds rounds) | $(fmt "${io[10000.total_ms]:-nan}" %.0f) | 1,000 models $(fmt "${io[1000.total_ms]:-nan}" %.0f); 10,000 / 1,000: save x$(ratio_of save_ms 10000 1000), open x$(ratio_of open_ms 10000 1000), until all stand x$(ratio_of placed_ms 10000 1000); longest frame meanwhile $(fmt "${io[10000.longest_frame_ms]:-nan}" %.0f) ms | x$(fmt "$large_ratio" %.2f) | <= 12 (linear: x10) | $(verdict "$large_ratio" "<=" 12) |" \
  "| Frame rate with $crowd_entities remote entities at 5 Hz ($(wc -l <"$work/crowd") rounds of $crowd_seconds s, medians) | $(fmt "$crowd_fps" %.1f) fps | none: $(fmt "$quiet_fps" %.1f) fps; ${crowd_table:-?} entities in the table at the end | with / none $(fmt "$crowd_ratio" %.3f) | (detail: runs one after the other; judged below, taking turns) | |" \
  "| Frame rate with $crowd_entities remote entities at 5 Hz, taking turns of 1.0 s with a testbed hearing none ($(turn_cycles plain) turns each, frames per second over the turns, median of $(wc -l <"$work/crowd.turns") runs) | $(fmt "$crowd_turn_fps" %.1f) fps | none: $(fmt "$crowd_turn_quiet" %.1f) fps; entities in the table at the end: at least ${crowd_turn_table:-?} with, at most ${crowd_turn_heard_none:-?} without | with / none: min $(fmt "$crowd_turn_min" %.3f), median $(fmt "$crowd_turn_ratio" %.3f), max $(fmt "$crowd_turn_max" %.3f) | median >= 0.90 | $(verdict "$crowd_turn_ratio" ">=" 0.90) |" \
  "| DIS datagrams received / sent during that run | $(fmt "${crowd_heard:-nan}" %.0f) | sent $(fmt "$crowd_sent" %.0f) | $(fmt "$crowd_received" %.4f) | 1.000 | $(verdict "$crowd_received" ">=" 1.0) |" \
  "| CPU while minimised (CPU s per wall s, all threads) | $(fmt "$idle_minimised" %.4f) | drawing $(fmt "$idle_drawing" %.3f); window state while minimised: $idle_state | minimised / drawing $(fmt "$idle_ratio" %.4f) | <= 0.05 | $(verdict "$idle_ratio" "<=" 0.05) |" \
  "| DIS thread stop + join, no traffic (ms, $dis_rounds rounds) | median $(fmt "${dis_stop_med:-nan}" %.1f), max $(fmt "${dis_stop_max:-nan}" %.1f) | start median $(fmt "${dis_start_med:-nan}" %.2f) ms; poll interval 50 ms | worst / poll interval $(fmt "${dis_over_poll:-nan}" %.2f) | <= 1 poll interval | $(verdict "${dis_over_poll:-nan}" "<=" 1.05) |" \
  "| Parse + build, 100,000-level document / 10,000-level (ms, median of $xml_rounds rounds) | $(fmt "${xml[100000.parse_build_ms]:-nan}" %.1f) | 10,000 levels $(fmt "${xml[10000.parse_build_ms]:-nan}" %.1f) ms; CPU time ratio x$(xml_ratio parse_build_cpu_ms); write (asXML) $(fmt "${xml[100000.write_ms]:-nan}" %.1f) / $(fmt "${xml[10000.write_ms]:-nan}" %.1f) ms = x$(xml_ratio write_ms); the default reader (256 levels) refuses the 100,000-level document in $(fmt "$xml_refuse" %.1f) ms | x$xml_parse_ratio | <= 12 | $(verdict "$xml_parse_ratio" "<=" 12) |"
