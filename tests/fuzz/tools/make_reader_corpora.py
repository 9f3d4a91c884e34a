#!/usr/bin/python3
"""Writes the seed corpora of the data-file reader and LNAV fuzz targets (tests/fuzz/corpus/<name>/):
short excerpts cut from the real files in tests/data/recordings (a header and one or two records or blocks, never
a whole file), the LNAV subframes of tests/gnss/data/lnav_ublox_20080526.txt and a few hand-made inputs.

Run: /usr/bin/python3 tests/fuzz/tools/make_reader_corpora.py
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.join(HERE, "..", "..", "..")
SHARED = os.path.join(REPO, "tests", "data", "recordings")
CORPUS = os.path.join(HERE, "..", "corpus")


def lines(path):
    with open(os.path.join(SHARED, path), encoding="latin-1") as f:
        return f.read().split("\n")


def block(all_lines, first, count):
    """count lines from line number first (1-based)."""
    return all_lines[first - 1:first - 1 + count]


def text(ls):
    return "\n".join(ls) + "\n"


def crlf(s):
    return s.replace("\n", "\r\n")


written = {}


def write(name, file, content):
    d = os.path.join(CORPUS, name)
    os.makedirs(d, exist_ok=True)
    data = content.encode("latin-1") if isinstance(content, str) else content
    with open(os.path.join(d, file), "wb") as f:
        f.write(data)
    written[name] = written.get(name, 0) + 1


# ANTEX: the header's first lines and END OF HEADER, then single blocks of igs05.atx.
atx = lines("antex/igs05.atx")
head = atx[0:2] + atx[17:19] + [atx[157]]  # version, PCV type, two comments, END OF HEADER
assert "END OF HEADER" in head[-1]
sat_g01 = block(atx, 159, 18)  # BLOCK IIA G01, two frequencies, NOAZI rows
glo_r01 = block(atx, 1126, 18)  # GLONASS R01
nov501 = block(atx, 13009, 13)  # receiver antenna, NOAZI only
# receiver antenna with azimuth rows: of each frequency the NOAZI row and the rows of 0, 5 (and 360) deg
trm = block(atx, 18863, 14) + block(atx, 18947, 7) + [atx[18947].replace("G01", "G02"), atx[-2]]
assert "END OF ANTENNA" in trm[-1]
for b in (sat_g01, glo_r01, nov501, trm):
    assert "START OF ANTENNA" in b[0] and "END OF ANTENNA" in b[-1], b
write("antex", "satellites.atx", text(head + sat_g01 + glo_r01))
write("antex", "receiver_noazi.atx", text(head + nov501))
write("antex", "receiver_azimuth.atx", text(head + trm))
write("antex", "satellites_crlf.atx", crlf(text(head + sat_g01 + nov501)))
write("antex", "no_header_end.atx", text(head[:-1] + glo_r01[:9]))

# DCB: title, column header, asterisks and a few satellite rows.
p1p2 = lines("dcb/P1P22011.DCB")
star = next(i for i, l in enumerate(p1p2) if l.startswith("***"))
gps = [l for l in p1p2 if l.startswith("G")][:3]
glo = [l for l in p1p2 if l.startswith("R")][:2]
write("dcb", "p1p2_gps_glonass.dcb", text(p1p2[:star + 1] + gps + glo + [""]))
p1c1 = lines("dcb/P1C12011.DCB")
star = next(i for i, l in enumerate(p1c1) if l.startswith("***"))
write("dcb", "p1c1_gps.dcb", text(p1c1[:star + 1] + p1c1[star + 1:star + 4]))
write("dcb", "p1p2_crlf.dcb", crlf(text(p1p2[:star + 1] + glo[:1] + gps[:2])))

# RINEX navigation: headers and two records.
v2 = lines("rinex/brdc1820.10n")
end = next(i for i, l in enumerate(v2) if "END OF HEADER" in l)
recs = v2[end + 1:end + 17]
write("rinex_nav", "v2_two_records.10n", text(v2[:end + 1] + recs))
write("rinex_nav", "v2_crlf.10n", crlf(text(v2[:end + 1] + recs[:8])))
# the same satellite again 96 s later after an off-hour toe: screening drops the second record
again = list(recs[:8])
again[3] = "    0.345616000000D+06" + again[3][22:]
later = list(recs[:8])
later[3] = "    0.345712000000D+06" + later[3][22:]
write("rinex_nav", "v2_screened.10n", text(v2[:end + 1] + again + later))
# the same pair with damaged weeks at both ends of int range (screening once overflowed on them)
again[5] = again[5][:41] + "-.214748300000D+10" + again[5][60:]
later[5] = later[5][:41] + " 0.214748364700D+10" + later[5][60:]
write("rinex_nav", "v2_damaged_weeks.10n", text(v2[:end + 1] + again + later))
old = lines("rinex/07590920.05n")
end = next(i for i, l in enumerate(old) if "END OF HEADER" in l)
write("rinex_nav", "v210_one_record.05n", text(old[:end + 1] + old[end + 1:end + 9]))
v3 = lines("rinex/BRDC00WRD_S_20230730000_01D_MN.rnx")
end = next(i for i, l in enumerate(v3) if "END OF HEADER" in l)
g = next(i for i, l in enumerate(v3) if l.startswith("G"))
r = next(i for i, l in enumerate(v3) if l.startswith("R"))
e = next(i for i, l in enumerate(v3) if l.startswith("E"))
write("rinex_nav", "v3_mixed.rnx", text(v3[:3] + [v3[end]] + v3[e:e + 8] + v3[r:r + 4] + v3[g:g + 16]))

# GPT3: the real header and first rows (a grid cut short, refused), and whole grids of 180 and 90
# degree cells built from the first real row.
grd = lines("gpt3/gpt3_5.grd")
write("gpt3", "gpt3_5_first_rows.grd", text(grd[:4]))
values = grd[1].split()[2:]
assert len(values) == 62


def grid(res):
    rows = []
    for i in range(int(180 / res)):
        for j in range(int(360 / res)):
            rows.append("%6.1f %6.1f " % (90 - (i + 0.5) * res, (j + 0.5) * res) + " ".join(values))
    return rows


write("gpt3", "grid_180.grd", text(grd[:1] + grid(180)))
# one row at the corner of a grid of 2236 x 4472 cells and nothing after it (once allocated 2.5 GB)
huge = grd[1].split()
huge[0:2] = ["%.10f" % (90 - 90 / 2236), "%.10f" % (90 / 2236)]
write("gpt3", "huge_grid_first_row.grd", text(grd[:1] + [" ".join(huge)]))
write("gpt3", "grid_90_crlf.grd", crlf(text(grd[:1] + grid(90))))

# Station list: hand-made.
write("station_list", "stations.csv",
      "# id,name,x,y,z,lat,lon,e1,e2,e3,tag\n"
      "1,SUWN,-3062023.5,4055449.0,3841819.2,37.27,127.05,1.5,2.5,3.5,7\n"
      "  2,DAEJ ,-3120042.1,+4084614.6,3764026.9,36.40,127.37,0,0,1,-8,extra\n"
      "3,Name-with-more-than-15-chars,1,2,3,0,0,0,0,0,9\n"
      "4,bad,1,2,x,0,0,0,0,0,1\n"
      "\n")
write("station_list", "stations_crlf.csv",
      crlf("5,PUSN,-3279924.0,4051112.1,3608557.7,35.2,129.1,0,0,0,1\n"
           "6,SKCH,-3105780.3,3917441.2,3880530.1,38.2,128.6,0,0,0,2\n"))

# LNAV: one option byte (bit 0 ephemeris, 1 almanac, 2 ionosphere, 3 UTC, 4 leap seconds) and one
# 30-byte subframe per entry.
sub = {}
with open(os.path.join(REPO, "tests", "gnss", "data", "lnav_ublox_20080526.txt")) as f:
    for l in f:
        if l.startswith("S "):
            _, prn, hx = l.split()
            sub.setdefault(int(prn), []).append(bytes.fromhex(hx))


def entries(use, frames):
    return b"".join(bytes([use]) + fr for fr in frames)


class Bits:
    def __init__(self, data):
        self.b = bytearray(data)

    def put(self, pos, width, value):
        for k in range(width):
            bit = (value >> (width - 1 - k)) & 1
            n = pos + k
            mask = 1 << (7 - n % 8)
            self.b[n // 8] = (self.b[n // 8] | mask) if bit else (self.b[n // 8] & ~mask)
        return self


rnd = random.Random(30)


def page(sfid, data_id, svid):
    return bytes(Bits(bytes(rnd.getrandbits(8) for _ in range(30))).put(43, 3, sfid).put(48, 2, data_id)
                 .put(50, 6, svid).b)


write("lnav", "ephemeris_prn18", entries(0x1F, sub[18][:3]))
write("lnav", "ephemeris_three_satellites", entries(0x01, sub[18][:3] + sub[5] + sub[26]))
write("lnav", "without_outputs", entries(0x00, sub[18]))
write("lnav", "recorded_pages", entries(0x1E, sub[18][3:]))
write("lnav", "health_then_almanac",
      entries(0x02, [page(5, 1, 51), page(5, 1, 1), page(5, 1, 24), page(4, 1, 25), page(4, 1, 63)]))
write("lnav", "ion_utc_pages", entries(0x1C, [page(4, 1, 56), page(4, 3, 56), page(5, 3, 56), page(4, 1, 63)]))
write("lnav", "other_ids", entries(0x1F, [page(0, 1, 1), page(6, 1, 1), page(7, 2, 3), page(3, 0, 0)]))

for name, n in sorted(written.items()):
    print("wrote", n, "files to", os.path.normpath(os.path.join(CORPUS, name)))
