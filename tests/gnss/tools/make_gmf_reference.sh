#!/bin/bash
# Writes tests/gnss/data/gmf_reference.txt: hydrostatic and wet factors of the Global Mapping
# Function computed by the IERS Conventions reference routine GMF (gmf.f of the IERS software
# collection, Boehm et al. 2006), compiled with gfortran. The routine is taken from Debian's
# rtklib source package (lib/iers/src/gmf.f); it is only compiled here, never copied into the repo.
# Usage: tests/gnss/tools/make_gmf_reference.sh [path/to/gmf.f]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../data/gmf_reference.txt"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

gmf="${1:-}"
if [ -z "$gmf" ]; then
    mkdir -p "$work/apt/lists/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
        > "$work/apt/src.list"
    opts=(-o Dir::Etc::SourceList="$work/apt/src.list" -o Dir::Etc::SourceParts=/nonexistent
          -o Dir::State::Lists="$work/apt/lists")
    apt-get -qq "${opts[@]}" update
    (cd "$work" && apt-get -qq "${opts[@]}" source --download-only rtklib)
    tar -C "$work" -xJf "$work"/rtklib_*.orig.tar.xz --wildcards '*/lib/iers/src/gmf.f'
    gmf="$(find "$work" -name gmf.f | head -1)"
fi

cat > "$work/main.f90" <<'F90'
program gmfref
  implicit none
  double precision :: mjd, lat, lon, h, zd, gh, gw
  integer :: ios
  do
    read(*, *, iostat=ios) mjd, lat, lon, h, zd
    if (ios /= 0) exit
    call gmf(mjd, lat, lon, h, zd, gh, gw)
    write(*, '(5(ES24.16E3,1X),ES24.16E3,1X,ES24.16E3)') mjd, lat, lon, h, zd, gh, gw
  end do
end program gmfref
F90
gfortran -O0 -std=legacy -o "$work/gmfref" "$work/main.f90" "$gmf"

{
    echo "# mjd lat(rad) lon(rad) h(m) zd(rad) gmfh gmfw -- IERS GMF reference routine"
    /usr/bin/python3 - <<'PY' | "$work/gmfref"
import math
sites = [(0.6708665767, -1.393397187, 844.715), (-0.59, 2.6, 120.0), (-1.2, -0.3, 35.0),
         (0.1, 0.4, 2200.0), (1.45, 3.0, 10.0), (-0.02, -2.9, 4100.0), (0.9, 0.0, -50.0)]
mjds = [55055.0, 55196.25, 56500.5, 58000.75, 59332.0]
zds = [0.0, 0.3, 0.9, 1.278564131, 1.48]
for (lat, lon, h) in sites:
    for mjd in mjds:
        for zd in zds:
            print(f"{mjd!r} {lat!r} {lon!r} {h!r} {zd!r}")
PY
} > "$out"
echo "wrote $out"
