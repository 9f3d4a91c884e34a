#!/bin/bash
# Re-runs the scripts that made the reference files of the tests (numpy/scipy, ERFA, RTKLIB's
# library and tools, the recordings of tests/data/recordings) and fails when a committed reference
# file differs from what its script produces now. Run from anywhere; uses Debian's own python3 (it
# sees the Debian python3-numpy/-scipy/-erfa packages).
#   Not re-run here: tests/gnss/tools/make_gmf_reference.sh (needs the IERS Fortran routine, which
#   no package ships) and tests/gnss/tools/cal2mjd_erfa.py (its values are written into the test).
#   Run by ctest instead: tests/ppprtk/tools/check_gga_gpsdecode.py (gpsd's reading of the GGA
#   sentences that the output tests write into the build folder; no committed file).
set -euo pipefail
cd "$(dirname "$0")/.."
py=/usr/bin/python3

# Scripts that write their reference files themselves.
writers=(
    tests/engine/tools/make_cycle_slip_predictions.py
    tests/engine/tools/make_geometry_fixtures.py
    tests/engine/tools/make_receiver_fixture.py
    tests/gnss/tools/make_lnav_golden.py
    tests/gnss/tools/make_trive_grid_golden.py
    tests/gnss/tools/rinex_nav_golden.py
    tests/results/tools/make_result_line_references.py
    tests/numeric/tools/make_la_golden.py
    tests/ppprtk/tools/make_neq_reference.py
    tests/legacy/tools/make_legacy_neq_reference.py
    tests/legacy/tools/make_legacy_estimator_references.py
    tests/receiver/tools/make_cfg_valset_golden.py
    tests/receiver/tools/make_gga_golden.py
    tests/receiver/tools/make_ubx_rawx_golden.py
    tests/fuzz/tools/make_reader_corpora.py
    tests/fuzz/tools/make_trive_corpus.py
    tests/fuzz/tools/make_rtcm3_corpora.py
    tests/fuzz/tools/make_ublox_corpus.py
    tests/fuzz/tools/make_receiver_corpora.py
    tests/fuzz/tools/make_ntrip_reply_corpus.py
    tests/fuzz/tools/make_rtcm3_messages_corpus.py
    tests/fuzz/tools/make_service_text_corpora.py
    tests/fuzz/tools/make_ntrip_datagram_order_corpus.py
    tests/fuzz/tools/make_store_trigger_corpora.py
    tests/ppprtk/tools/make_ratio_tables.py
    tests/ppprtk/tools/make_partial_fixing_references.py
    tests/ppprtk/tools/make_probability_function_references.py
    tests/ppprtk/tools/make_estimator_references.py
    tests/ppprtk/tools/make_weighted_dop_references.py
)
# Scripts that print their reference file: script and file.
printers=(
    tests/engine/tools/make_station_references.py tests/engine/data/reference_stations.txt
    tests/engine/tools/make_sun_references.py tests/engine/data/sun_references.txt
    tests/engine/tools/make_time_block_references.py tests/engine/data/time_block_references.txt
    tests/engine/tools/make_grid_interpolation_references.py tests/engine/data/grid_interpolation_references.txt
    tests/legacy/tools/make_code_figures_references.py tests/legacy/data/code_figures_references.txt
    tests/gnss/tools/make_time_references.py tests/gnss/data/time_references.txt
    tests/correction/tools/count_rtcm3_frames.py tests/correction/data/rtcm3_frame_counts.txt
    tests/ppprtk/tools/make_single_difference_references.py tests/ppprtk/data/single_difference_lstsq.txt
    tests/ppprtk/tools/make_ssrpos_golden.py tests/ppprtk/data/ssrpos_golden.txt
)

# What the working tree holds now (committed or not); the scripts must leave it as it is.
state() { { git diff -- tests src/ppprtk; git status --porcelain --untracked-files=all -- tests src/ppprtk; } | sha256sum; }
before="$(state)"

for s in "${writers[@]}"; do
    "$py" "$s" > /dev/null
done
for ((i = 0; i < ${#printers[@]}; i += 2)); do
    "$py" "${printers[i]}" > "${printers[i + 1]}"
done

if [ "$(state)" = "$before" ]; then
    echo "reference files: reproduced by their scripts"
else
    git status --short -- tests src/ppprtk
    git diff --stat -- tests src/ppprtk
    echo "reference files: differ from what their scripts produce now"
    exit 1
fi
