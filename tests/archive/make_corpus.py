#!/usr/bin/env python3
"""Writes the archives the archive tests extract, list and refuse: good ones and hostile ones
(path tricks, links, devices, duplicates, clashes, bombs, entries that lie about their size,
encryption, damage). Usage: make_corpus.py OUT_DIR"""

import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import warnings
import zipfile

warnings.simplefilter("ignore")

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
MiB = 1 << 20


def path(name):
    return os.path.join(out, name)


def zip_of(name, entries, compression=zipfile.ZIP_DEFLATED):
    """entries: (name, data, attrs) with attrs a dict of ZipInfo fields, data None for a folder."""
    with zipfile.ZipFile(path(name), "w", compression) as z:
        for entry in entries:
            entry_name, data = entry[0], entry[1]
            attrs = entry[2] if len(entry) > 2 else {}
            info = zipfile.ZipInfo(entry_name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = compression
            info.create_system = 3
            info.external_attr = (0o40755 << 16) | 0x10 if data is None else 0o100644 << 16
            for k, v in attrs.items():
                setattr(info, k, v)
            z.writestr(info, b"" if data is None else data)


def patch(name, old, new):
    """Replaces every occurrence of `old` by `new` (same length) in the file."""
    assert len(old) == len(new)
    with open(path(name), "rb") as f:
        data = f.read()
    assert old in data, (name, old)
    with open(path(name), "wb") as f:
        f.write(data.replace(old, new))


def set_declared_size(name, entry, size):
    """Makes an entry declare another uncompressed size, in its local and central headers."""
    with open(path(name), "rb") as f:
        data = bytearray(f.read())
    with zipfile.ZipFile(path(name)) as z:
        info = z.getinfo(entry)
    struct.pack_into("<I", data, info.header_offset + 22, size)
    central = data.find(b"PK\x01\x02")
    while central >= 0:
        name_len = struct.unpack_from("<H", data, central + 28)[0]
        if data[central + 46:central + 46 + name_len] == entry.encode():
            struct.pack_into("<I", data, central + 24, size)
        central = data.find(b"PK\x01\x02", central + 4)
    with open(path(name), "wb") as f:
        f.write(data)


incompressible = os.urandom(100_000)
zeros_2m = bytes(2 * MiB)
long_path = "/".join(["d" * 9] * 50)[:496] + ".txt"  # 500 characters
assert len(long_path) == 500

# --- Good zips ---
zip_of("proj.zip", [("proj/", None), ("proj/a.txt", b"alpha\n"), ("proj/src/b.txt", b"beta\n")])
zip_of("mixed.zip", [("a.txt", b"a"), ("proj/b.txt", b"b")])
zip_of("macosx.zip", [("proj/a.txt", b"a"), ("__MACOSX/proj/._a.txt", b"junk")])
zip_of("only_junk.zip", [("__MACOSX/x", b"x"), (".DS_Store", b"ds"), ("sub/.DS_Store", b"ds")])
zip_of("dotslash.zip", [("./", None), ("a.txt", b"a")])
zip_of("empty.zip", [])
zip_of("case_pair.zip", [("X.txt", b"upper"), ("x.txt", b"lower")])
zip_of("git.zip", [(".git/HEAD", b"ref: refs/heads/main\n"), (".git/config", b"[core]\n"),
                   (".git/hooks/pre-commit", b"#!/bin/sh\n"), (".git/objects/ab", b"obj"),
                   ("src/.git/HOOKS/x", b"nested"), ("readme.md", b"hi")])
zip_of("three.zip", [("a", b"1"), ("b", b"2"), ("c", b"3")])
zip_of("four.zip", [("a", b"1"), ("b", b"2"), ("c", b"3"), ("d", b"4")])
zip_of("stored.zip", [("s.txt", b"stored bytes")], zipfile.ZIP_STORED)
zip_of("long_ok.zip", [(long_path, b"deep")])
zip_of("one_mib_zeros.zip", [("zeros.bin", bytes(MiB))])
zip_of("dos.zip", [("ro.txt", b"read-only file", {"create_system": 0, "external_attr": 0x01}),
                   ("rodir/", None, {"create_system": 0, "external_attr": 0x11}),
                   ("rodir2", b"a read-only folder bit without a slash",
                    {"create_system": 0, "external_attr": 0x11}),
                   ("plain.txt", b"archive bit", {"create_system": 0, "external_attr": 0x20})])
zip_of("names.zip", [("Ölçüm.txt", b"utf-8 flagged")])
# A name without the UTF-8 flag is code page 437: byte 0x81 is "ü".
zip_of("cp437.zip", [("gr\x01n.txt", b"cp437")])
patch("cp437.zip", b"gr\x01n.txt", b"gr\x81n.txt")
zip_of("sizes.zip", [("half.bin", bytes(MiB // 2)), ("full.bin", bytes(MiB))])

# --- Hostile zips: names ---
zip_of("slip.zip", [("ok.txt", b"ok"), ("../evil.txt", b"evil")])
zip_of("slip_deep.zip", [("a/../../evil.txt", b"evil")])
zip_of("absolute.zip", [("/etc/passwd", b"root")])
zip_of("drive.zip", [("C:x", b"x")])
zip_of("root.zip", [("/", None)])
zip_of("backslash.zip", [("dir\\evil.txt", b"x")])
zip_of("nul.zip", [("aXb.txt", b"x")])
patch("nul.zip", b"aXb.txt", b"a\x00b.txt")
zip_of("long_name.zip", [("n" * 501, b"x")])
# --- Links and special files ---
zip_of("symlink.zip", [("ok.txt", b"ok"), ("link", b"/etc/passwd", {"external_attr": 0o120777 << 16})])
zip_of("link_bits.zip", [("odd", b"x", {"external_attr": 0o170644 << 16})])
zip_of("device.zip", [("dev", b"", {"external_attr": 0o020644 << 16})])
zip_of("fifo.zip", [("fifo", b"", {"external_attr": 0o010644 << 16})])
# --- Clashes ---
zip_of("dup.zip", [("x.txt", b"1"), ("x.txt", b"2")])
zip_of("file_folder.zip", [("data", b"file"), ("data/x", b"inside")])
zip_of("file_folder_case.zip", [("a.txt", b"file"), ("A.TXT/b.txt", b"inside")])
zip_of("dir_then_file.zip", [("d/", None), ("d", b"file")])
# --- Sizes and bombs ---
zip_of("bomb.zip", [("zeros.bin", zeros_2m)])
zip_of("liar_bomb.zip", [("zeros.bin", zeros_2m)])
set_declared_size("liar_bomb.zip", "zeros.bin", 1000)
zip_of("liar.zip", [("liar.bin", incompressible)])
set_declared_size("liar.zip", "liar.bin", 10)
zip_of("big.zip", [("big.bin", os.urandom(2 * MiB))], zipfile.ZIP_STORED)
zip_of("two_big.zip", [("a.bin", bytes(2 * MiB)), ("b.bin", bytes(2 * MiB))])
# --- Damage ---
with open(path("not_a_zip.zip"), "wb") as f:
    f.write(b"this is text, not a zip archive\n" * 10)
zip_of("bad_local.zip", [("a.txt", b"a"), ("b.txt", b"b")])
with open(path("bad_local.zip"), "rb") as f:
    data = bytearray(f.read())
second = data.find(b"PK\x03\x04", 4)
data[second:second + 4] = b"XX\x03\x04"
with open(path("bad_local.zip"), "wb") as f:
    f.write(data)
# Local headers read many to a block: small entries on either side of a large one (whose header
# is read alone), the central directory in the reverse of the files' order, and a damaged
# header in the middle of a block.
spread = [("s%03d.txt" % i, b"small %d" % i) for i in range(200)]
spread.insert(100, ("large.bin", os.urandom(70_000)))
zip_of("headers_spread.zip", spread, zipfile.ZIP_STORED)
with open(path("headers_spread.zip"), "rb") as f:
    data = bytearray(f.read())
end = data.rfind(b"PK\x05\x06")
cd_size, cd_offset = struct.unpack_from("<II", data, end + 12)
records, at = [], cd_offset
while at < cd_offset + cd_size:
    n, m, k = struct.unpack_from("<HHH", data, at + 28)
    records.append(bytes(data[at:at + 46 + n + m + k]))
    at += 46 + n + m + k
with open(path("headers_reversed.zip"), "wb") as f:
    f.write(data[:cd_offset] + b"".join(reversed(records)) + data[cd_offset + cd_size:])
with zipfile.ZipFile(path("headers_spread.zip")) as z:
    damaged = z.getinfo("s150.txt").header_offset
data[damaged:damaged + 4] = b"XX\x03\x04"
with open(path("headers_damaged.zip"), "wb") as f:
    f.write(data)
zip_of("bad_crc.zip", [("c.txt", b"checksummed data " * 100)])
with zipfile.ZipFile(path("bad_crc.zip")) as z:
    crc = z.getinfo("c.txt").CRC
patch("bad_crc.zip", struct.pack("<I", crc), struct.pack("<I", crc ^ 0xFFFFFFFF))
zip_of("bad_data.zip", [("ok.txt", b"fine"), ("d.txt", os.urandom(50_000) + bytes(50_000))])
with open(path("bad_data.zip"), "rb") as f:
    data = bytearray(f.read())
with zipfile.ZipFile(path("bad_data.zip")) as z:
    info = z.getinfo("d.txt")
start = info.header_offset + 30 + len("d.txt")
for i in range(start + 100, start + 400):
    data[i] ^= 0x5A
with open(path("bad_data.zip"), "wb") as f:
    f.write(data)

# Encrypted: the zip program's classic encryption.
if shutil.which("zip"):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "secret.txt"), "wb") as f:
            f.write(b"the password is not here\n")
        subprocess.run(["zip", "-q", "-P", "pw", path("encrypted.zip"), "secret.txt"], cwd=tmp,
                       check=True)


# --- Tars ---
def tar_of(name, members, mode="w", fmt=tarfile.GNU_FORMAT):
    """members: (TarInfo fields dict, data or None)."""
    with tarfile.open(path(name), mode, format=fmt) as t:
        for fields, data in members:
            info = tarfile.TarInfo(fields["name"])
            for k, v in fields.items():
                setattr(info, k, v)
            if data is not None:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
            else:
                t.addfile(info)


def f(name, data):
    return ({"name": name, "mode": 0o644}, data)


def d(name):
    return ({"name": name, "type": tarfile.DIRTYPE, "mode": 0o755}, None)


good = [d("proj"), f("proj/x.txt", b"x"), f("proj/sub/y.txt", b"y")]
for ext, mode in (("tar", "w"), ("tar.gz", "w:gz"), ("tar.bz2", "w:bz2"), ("tar.xz", "w:xz")):
    tar_of("proj." + ext, good, mode)
tar_of("pax_names.tar", [f("p" * 120 + "/deep.txt", b"long"), f("Ölçüm.txt", b"u")],
       fmt=tarfile.PAX_FORMAT)
tar_of("gnu_names.tar", [f("g" * 150 + ".txt", b"gnu long name")], fmt=tarfile.GNU_FORMAT)
tar_of("three.tar", [f("a" * 110, b"1"), f("b" * 110, b"2"), f("c" * 110, b"3")],
       fmt=tarfile.PAX_FORMAT)
tar_of("four.tar", [f("a", b"1"), f("b", b"2"), f("c", b"3"), f("e", b"4")])
tar_of("thousand.tar", [f("f%04d" % i, b"x" * 10) for i in range(1000)])
tar_of("fifty.tar", [f("f%02d.txt" % i, b"x") for i in range(50)])
tar_of("fifty_one.tar", [f("f%02d.txt" % i, b"x") for i in range(51)])

many = [f("ok%05d.txt" % i, b"fine") for i in range(3000)]
tar_of("late_symlink.tar", many + [({"name": "link", "type": tarfile.SYMTYPE,
                                     "linkname": "/etc/passwd"}, None)])
tar_of("hardlink.tar", [f("a.txt", b"a"), ({"name": "b.txt", "type": tarfile.LNKTYPE,
                                             "linkname": "a.txt"}, None)])
tar_of("chr.tar", [({"name": "tty", "type": tarfile.CHRTYPE, "devmajor": 4, "devminor": 1}, None)])
tar_of("blk.tar", [({"name": "disk", "type": tarfile.BLKTYPE, "devmajor": 8, "devminor": 0}, None)])
tar_of("fifo.tar", [({"name": "pipe", "type": tarfile.FIFOTYPE}, None)])
tar_of("slip.tar", [f("ok.txt", b"ok"), f("../evil.txt", b"evil")])
tar_of("absolute.tar", [f("/etc/evil", b"evil")])
tar_of("backslash.tar", [f("dir\\evil.txt", b"x")])
tar_of("dup.tar", [f("x.txt", b"1"), f("x.txt", b"2")])
tar_of("file_folder.tar", [f("data", b"file"), f("data/x", b"inside")])
tar_of("bomb.tar.gz", [f("zeros.bin", zeros_2m)], "w:gz")
tar_of("ratio_floor.tar.gz", [f("zeros.bin", bytes(MiB - 10 * 512))], "w:gz")
tar_of("zeros.tar", [f("zeros.bin", zeros_2m)])
tar_of("budget.tar", [f("part%d.bin" % i, bytes(50_000)) for i in range(5)])
tar_of("big.tar.xz", [f("zeros.bin", bytes(4 * MiB))], "w:xz")
tar_of("random_2m.tar", [f("big.bin", os.urandom(2 * MiB))])
tar_of("random.tar.xz", [f("r.bin", os.urandom(MiB))], "w:xz")
# Entries the file system can't hold (a full disk, a name over its 255 bytes), on their own and
# before a link: the link's refusal is the answer then.
link_out = ({"name": "link", "type": tarfile.SYMTYPE, "linkname": "/etc/passwd"}, None)
tar_of("big_then_link.tar", [f("big.bin", os.urandom(2 * MiB)), link_out])
tar_of("long_component.tar", [d("proj"), f("proj/a.txt", b"a"), f("proj/" + "n" * 300, b"n")])
tar_of("long_component_then_link.tar", [f("n" * 300, b"n"), link_out])
shutil.copy(path("proj.tar"), path("plain_named.tar.gz"))
shutil.copy(path("proj.zip"), path("proj.zip.tar"))
with open(path("proj.tar.gz"), "rb") as src, open(path("truncated.tar.gz"), "wb") as dst:
    whole = src.read()
    dst.write(whole[: len(whole) // 2])
with open(path("random.tar"), "wb") as fh:
    fh.write(os.urandom(4096))

# Tars cut short inside an entry's data and inside a header (each member: a 512-byte header and
# 5120 bytes of data).
tar_of("five.tar", [f("p%d.bin" % i, bytes([65 + i]) * 5000) for i in range(5)])
with open(path("five.tar"), "rb") as fh:
    whole = fh.read()
with open(path("cut_in_data.tar"), "wb") as fh:
    fh.write(whole[: 2 * 5632 + 512 + 2000])
with open(path("cut_in_header.tar"), "wb") as fh:
    fh.write(whole[: 2 * 5632 + 100])

# GNU sparse ('S') from the tar program.
if shutil.which("tar"):
    with tempfile.TemporaryDirectory() as tmp:
        sparse = os.path.join(tmp, "sparse.img")
        with open(sparse, "wb") as fh:
            fh.truncate(4 * MiB)
            fh.seek(2 * MiB)
            fh.write(b"data")
        subprocess.run(["tar", "--format=gnu", "-cSf", path("sparse.tar"), "sparse.img"],
                       cwd=tmp, check=True)

# Every tar above again as a tar.xz (in xz/, so the names stay those of the tars), and xz
# streams damaged after the tar's end, in its middle and cut short, and one with bytes after it.
import lzma  # noqa: E402
os.makedirs(path("xz"), exist_ok=True)
for name in sorted(os.listdir(path(""))):
    if name.endswith(".tar"):
        with open(path(name), "rb") as src, open(path("xz/" + name + ".xz"), "wb") as dst:
            dst.write(lzma.compress(src.read()))
with open(path("thousand.tar"), "rb") as fh:
    xz = bytearray(lzma.compress(fh.read()))
with open(path("xz/damaged_end.tar.xz"), "wb") as fh:
    fh.write(xz[:-12] + bytes(12))
with open(path("xz/damaged_middle.tar.xz"), "wb") as fh:
    fh.write(xz[: len(xz) // 2] + bytes(64) + xz[len(xz) // 2 + 64:])
with open(path("xz/cut_short.tar.xz"), "wb") as fh:
    fh.write(xz[: len(xz) * 3 // 4])
with open(path("xz/trailing_bytes.tar.xz"), "wb") as fh:
    fh.write(xz + b"not xz at all")

# The same again as tar.gz (in gz/), with the same damage to a gzip stream.
import gzip  # noqa: E402
os.makedirs(path("gz"), exist_ok=True)
for name in sorted(os.listdir(path(""))):
    if name.endswith(".tar"):
        with open(path(name), "rb") as src, open(path("gz/" + name + ".gz"), "wb") as dst:
            dst.write(gzip.compress(src.read(), mtime=0))
with open(path("thousand.tar"), "rb") as fh:
    gz = bytearray(gzip.compress(fh.read(), mtime=0))
with open(path("gz/damaged_end.tar.gz"), "wb") as fh:
    fh.write(gz[:-8] + bytes(8))
with open(path("gz/damaged_middle.tar.gz"), "wb") as fh:
    fh.write(gz[: len(gz) // 2] + bytes(64) + gz[len(gz) // 2 + 64:])
with open(path("gz/cut_short.tar.gz"), "wb") as fh:
    fh.write(gz[: len(gz) * 3 // 4])
with open(path("gz/trailing_bytes.tar.gz"), "wb") as fh:
    fh.write(gz + b"not gzip at all")

# A link first and 48 MiB after it, compressed only: a refusal at the start ends the decoding.
long_tail = io.BytesIO()
with tarfile.open(fileobj=long_tail, mode="w", format=tarfile.GNU_FORMAT) as t:
    link = tarfile.TarInfo("link")
    link.type = tarfile.SYMTYPE
    link.linkname = "/etc/passwd"
    t.addfile(link)
    zeros = tarfile.TarInfo("zeros.bin")
    zeros.size = 48 * MiB
    t.addfile(zeros, io.BytesIO(bytes(48 * MiB)))
with open(path("early_link.tar.gz"), "wb") as fh:
    fh.write(gzip.compress(long_tail.getvalue(), mtime=0))
with open(path("early_link.tar.xz"), "wb") as fh:
    fh.write(lzma.compress(long_tail.getvalue(), preset=1))
