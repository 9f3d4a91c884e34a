#!/bin/bash
# The service at work on this machine alone: simulators on a loopback address of this run
# (127.x.y.z, picked at random) stand in for the receiver (u-blox on port 5555), the VRX device (7777)
# and the NTRIP caster (a free port), fed with the bundled 2021-04-28 products of data/demo/. The
# service runs with its defaults for about 30 s, is stopped with SIGINT, and what the rover received is
# decoded with RTKLIB's convbin beside the osr_ lines. Several demos (or a demo beside the tests) run at
# once without meeting: each has its own address and its own output folder build/demo/<address>/.
#   tools/demo.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"

packages=(cmake ninja-build g++ gcc rtklib python3 python3-numpy)
tools/install_packages.sh "${packages[@]}"

echo "== building the service (optimised, without the tests)"
mkdir -p build
# One build at a time: demos started together wait here for each other.
(
    flock 9
    cmake -S . -B build/demo-build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF \
        -DCORVANE_BENCH=OFF >/dev/null
    cmake --build build/demo-build --target corvane >/dev/null
) 9> build/demo-build.lock
corvane=build/demo-build/src/app/corvane

# A loopback address of this run alone: the service's fixed receiver and VRX ports on it meet no
# other run; the caster takes a free port on it.
address="127.$((RANDOM % 254 + 1)).$((RANDOM % 256)).$((RANDOM % 254 + 1))"
out="build/demo/$address"
rm -rf "$out"
mkdir -p "$out/log"

echo "== starting the simulators on $address (receiver 5555, VRX 7777, caster on a free port)"
/usr/bin/python3 tools/sim/run_sims.py --address "$address" --record "$out/rover.rtcm3" --caster-port 0 \
    > "$out/simulators.log" 2>&1 &
sims=$!
cleanup() { kill "$sims" 2>/dev/null || true; wait "$sims" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 100); do
    [ "$(grep -c 'listening on' "$out/simulators.log" || true)" -ge 3 ] && break
    kill -0 "$sims" 2>/dev/null || break
    sleep 0.2
done
caster_port=$(sed -n "s/^.*\[caster\] listening on $address:\([0-9]*\).*$/\1/p" "$out/simulators.log" | head -1)
if [ -z "$caster_port" ]; then
    cat "$out/simulators.log"
    echo "the simulators did not start"
    exit 1
fi
# The caster's address and port of this run. A configuration file sets the converter from its own
# keys alone, so the demo's antenna file, antenna and troposphere model are written there too.
cat > "$out/service.cfg" <<EOF
ntrip.server = $address
ntrip.port = $caster_port
sol.atxfile = data/demo/cfgs/igs14.atx
sol.antname = "NOV850          NONE"
spp.tropopt = UNB3M
EOF

echo "== running corvane for ${seconds} s (hybrid SSR: caster and VRX; timing by the receiver)"
"$corvane" -f "$out/service.cfg" -d "tcp:$address:5555" -M "tcp:$address:7777" \
    -P "[-3027298.428, 4103289.187, 3818547.016]" -p "$out/log/" -x > "$out/corvane.out" 2> "$out/corvane.err" &
svc=$!
sleep "$seconds"
kill -INT "$svc"
status=0
wait "$svc" || status=$?
cleanup
trap - EXIT

sed -n '/^-----/,/^-----/p' "$out/corvane.out" | head -10
tail -4 "$out/corvane.out"
echo "corvane exit status: $status"

osr=$(ls "$out"/log/osr_*.txt | head -1)
epochs=$(grep -c '  nsv: ' "$out/corvane.out" || true)
echo
echo "== what the rover received: $(stat -c %s "$out/rover.rtcm3") bytes, $epochs solved epochs"
convbin -r rtcm3 -tr 2021/04/28 18:30:00 -v 3.04 -o "$out/rover.obs" "$out/rover.rtcm3" > /dev/null 2>&1 || true
if [ -s "$out/rover.obs" ]; then
    grep "APPROX POSITION XYZ" "$out/rover.obs" | sed 's/^/1005 station position (convbin): /'
    echo "last epoch decoded by convbin (C1C L1C C2W L2W, the 1075 content):"
    awk '/^>/{block=$0; n=0; delete sats; next} /^G/{sats[n++]=$0} END{print block; for(i=0;i<n;i++) print sats[i]}' \
        "$out/rover.obs" | cut -c1-70
    echo "the same epoch in the osr_ log (prn, L1 pseudorange, L1 phase, L2 pseudorange, L2 phase):"
    tail -1 "$osr" | awk -F'\t' '{printf "tow %s  TRIVE epoch %s  satellites %s\n", $1, $2, $3;
        for (i = 4; i + 4 <= NF; i += 5) printf "G%02d %16.3f %16.3f %16.3f %16.3f\n", $i, $(i+1), $(i+2), $(i+3), $(i+4)}'
else
    echo "convbin wrote no observations (is rtklib installed?)"
fi
echo
echo "== pseudoranges against the precise orbit, broadcast ionosphere and a troposphere model"
/usr/bin/python3 tools/sim/check_osr.py "$out/rover.rtcm3" | tail -3 || true
echo
echo "logs: $out/log/ (osr_, osr_rtcm_, ssrData_, ephem_, hppos_), console: $out/corvane.out"
[ "$status" -eq 0 ] && [ "$epochs" -gt 0 ]
