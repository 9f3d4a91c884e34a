"""Packs fields of given bit widths, most significant bit first, into bytes: the writer that the
scripts making the tests' message fixtures and fuzz seeds share."""


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        """Appends the low width bits of value (two's complement for negative values)."""
        value &= (1 << width) - 1
        self.bits += [(value >> b) & 1 for b in range(width - 1, -1, -1)]
        return self

    def bytes(self):
        """The bits so far, the last byte padded with zeros."""
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))
