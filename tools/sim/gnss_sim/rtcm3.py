"""RTCM 3 framing with CRC-24Q, and a most-significant-bit-first bit writer."""


def _crc_table():
    table = []
    for i in range(256):
        c = i << 16
        for _ in range(8):
            c <<= 1
            if c & 0x1000000:
                c ^= 0x1864CFB
        table.append(c & 0xFFFFFF)
    return table


_TABLE = _crc_table()


def crc24q(data):
    crc = 0
    for byte in data:
        crc = ((crc << 8) & 0xFFFFFF) ^ _TABLE[(crc >> 16) ^ byte]
    return crc


def frame(payload):
    if len(payload) > 1023:
        raise ValueError("payload of %d bytes exceeds 1023" % len(payload))
    head = bytes((0xD3, len(payload) >> 8, len(payload) & 0xFF)) + bytes(payload)
    return head + crc24q(head).to_bytes(3, "big")


def split_frames(data):
    """(frames with a good CRC, count of bad ones) of a byte string; junk between frames is skipped."""
    good, bad, k = [], 0, 0
    while k + 6 <= len(data):
        if data[k] != 0xD3:
            k += 1
            continue
        n = ((data[k + 1] & 0x03) << 8) | data[k + 2]
        if k + 6 + n > len(data):
            break
        f = data[k:k + 6 + n]
        if crc24q(f[:-3]) == int.from_bytes(f[-3:], "big"):
            good.append(f)
            k += 6 + n
        else:
            bad += 1
            k += 1
    return good, bad


class BitWriter:
    def __init__(self):
        self.value = 0
        self.nbits = 0

    def put(self, value, width):
        """Appends the low width bits of value (two's complement for negative values)."""
        if width <= 0:
            return self
        self.value = (self.value << width) | (int(value) & ((1 << width) - 1))
        self.nbits += width
        return self

    def put_signed(self, value, width, name="field"):
        value = int(value)
        if not -(1 << (width - 1)) <= value < (1 << (width - 1)):
            raise ValueError("%s %d out of range for %d bits" % (name, value, width))
        return self.put(value, width)

    def put_unsigned(self, value, width, name="field"):
        value = int(value)
        if not 0 <= value < (1 << width):
            raise ValueError("%s %d out of range for %d bits" % (name, value, width))
        return self.put(value, width)

    def to_bytes(self):
        pad = (-self.nbits) % 8
        return (self.value << pad).to_bytes((self.nbits + pad) // 8, "big")


class BitReader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def get(self, width):
        v = 0
        for _ in range(width):
            byte = self.data[self.pos >> 3]
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def get_signed(self, width):
        v = self.get(width)
        return v - (1 << width) if v >> (width - 1) else v
