"""Writes an Apple icon container from PNG files, one per icon type.

Usage: write_icns.py OUT.icns TYPE=FILE.png ...

Every modern icon type stores a plain PNG, so the container is only a
big-endian header ("icns" and the total length) followed by one
(type, length, data) record per image; writing it here spares the build
machine a package that exists for this one file.
"""
import struct
import sys


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    records = b""
    for arg in sys.argv[2:]:
        kind, _, path = arg.partition("=")
        if len(kind) != 4 or not path:
            print(f"write_icns: bad argument {arg!r}", file=sys.stderr)
            return 2
        with open(path, "rb") as f:
            data = f.read()
        if not data.startswith(b"\x89PNG"):
            print(f"write_icns: {path} is not a PNG", file=sys.stderr)
            return 1
        records += kind.encode("ascii") + struct.pack(">I", len(data) + 8) + data
    with open(sys.argv[1], "wb") as f:
        f.write(b"icns" + struct.pack(">I", len(records) + 8) + records)
    return 0


if __name__ == "__main__":
    sys.exit(main())
