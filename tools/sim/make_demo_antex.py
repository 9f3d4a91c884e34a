#!/usr/bin/python3
"""Writes the demo's small ANTEX file: one receiver antenna (zero offsets, flat pattern) and GPS
satellites G01..G32 (zero offsets, flat pattern), valid from 1980 with no end."""
import sys


def label(text, name):
    return "%-60s%-20s" % (text, name)


def entry(type_serial, zen2, dzen, freqs, neu=(0.0, 0.0, 0.0)):
    n = int(round(zen2 / dzen)) + 1
    out = [label("", "START OF ANTENNA"), label(type_serial, "TYPE / SERIAL NO"),
           label("%-20s%-20s%6d    %-10s" % ("ZERO", "corvane demo", 0, "12-DEC-26"), "METH / BY / # / DATE"),
           label("%8.1f" % 0.0, "DAZI"), label("%8.1f%6.1f%6.1f" % (0.0, zen2, dzen), "ZEN1 / ZEN2 / DZEN"),
           label("%6d" % len(freqs), "# OF FREQUENCIES"),
           label("  1980     1     6     0     0    0.0000000", "VALID FROM")]
    for f in freqs:
        out.append(label("   %s" % f, "START OF FREQUENCY"))
        out.append(label("%10.2f%10.2f%10.2f" % neu, "NORTH / EAST / UP"))
        out.append("   NOAZI" + "%8.2f" % 0.0 * n)
        out.append(label("   %s" % f, "END OF FREQUENCY"))
    out.append(label("", "END OF ANTENNA"))
    return out


def main(path):
    lines = [label("     1.4            M", "ANTEX VERSION / SYST"), label("A", "PCV TYPE / REFANT"),
             label("Demo antenna file of the corvane simulators: zero offsets", "COMMENT"),
             label("and flat patterns, open validity. Not for real use.", "COMMENT"),
             label("", "END OF HEADER")]
    lines += entry("%-20s%-20s" % ("NOV850          NONE", ""), 90.0, 5.0, ["G01", "G02"])
    for prn in range(1, 33):
        lines += entry("%-20s%-20s%-10s" % ("BLOCK IIF", "G%02d" % prn, "G%03d" % (100 + prn)), 17.0, 1.0,
                       ["G01", "G02"])
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "igs14.atx"))
