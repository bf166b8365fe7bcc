#!/usr/bin/python3
"""Makes a package CPack built independent of the umask and time zone it was built under.

    normalize_package.py EPOCH PACKAGE...

.deb  the ar members' headers: mode 0644, owner and group 0, time EPOCH (CPack takes the mode
      from the member files it wrote, which follow the umask)
.zip  written again with the same entries and contents, sorted by name: times EPOCH in UTC (a ZIP's DOS times
      are local times), modes 0755 for folders and executables and 0644 for the rest
Anything else is left alone.
"""
import os
import sys
import time
import zipfile

AR_MAGIC = b"!<arch>\n"
AR_HEADER = 60


def normalize_deb(path, epoch):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        if data[:8] != AR_MAGIC:
            raise SystemExit(f"{path}: not an ar archive")
        pos = 8
        while pos < len(data):
            header = data[pos:pos + AR_HEADER]
            if len(header) != AR_HEADER or header[58:60] != b"`\n":
                raise SystemExit(f"{path}: bad ar member header at {pos}")
            size = int(header[48:58].decode("ascii"))
            header[16:28] = f"{epoch:<12d}".encode("ascii")
            header[28:34] = b"0     "
            header[34:40] = b"0     "
            header[40:48] = b"100644  "
            data[pos:pos + AR_HEADER] = header
            pos += AR_HEADER + size + (size & 1)
        f.seek(0)
        f.write(data)


def normalize_zip(path, epoch):
    when = time.gmtime(max(epoch, 315532800))[:6]  # DOS times start in 1980
    tmp = path + ".normalized"
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(tmp, "w") as dst:
        for info in sorted(src.infolist(), key=lambda i: i.filename):
            out = zipfile.ZipInfo(info.filename, date_time=when)
            out.create_system = 3  # Unix: the modes below are read from external_attr
            if info.is_dir():
                out.external_attr = (0o40755 << 16) | 0x10
                out.compress_type = zipfile.ZIP_STORED
                dst.writestr(out, b"")
                continue
            executable = (info.external_attr >> 16) & 0o111 or info.filename.lower().endswith(".exe")
            out.external_attr = (0o100755 if executable else 0o100644) << 16
            out.compress_type = zipfile.ZIP_DEFLATED
            dst.writestr(out, src.read(info), compresslevel=9)
    os.replace(tmp, path)


def main():
    epoch = int(sys.argv[1])
    for path in sys.argv[2:]:
        if path.endswith(".deb"):
            normalize_deb(path, epoch)
        elif path.endswith(".zip"):
            normalize_zip(path, epoch)


if __name__ == "__main__":
    main()
