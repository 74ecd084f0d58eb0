#!/usr/bin/env python3
"""How far the program's confidence levels can be trusted, measured on real files and on noise.

  calibrate.py full --program DELVAR --scratch DIR [--table FILE] [--random-mib N]
      the whole measure, over packages that run.sh unpacked in DIR/root; writes the table
  calibrate.py small --program DELVAR --work DIR
      the small set of the test suite, over installed packages: exits 1 when a real file of it
      is found below high or a noise find is high, unless known.tsv names it; 77 when none of
      its packages is installed

A real file is a file of a format the program knows, picked by its extension (left out where
file(1) calls it text) or by the program's own find of the file as a whole where file(1) agrees
on its format. It counts as found at a level when a find of a type its kind allows starts at its
first byte. Every find in the noise set is a noise find, save those exclude.tsv names.
"""
import argparse
import bz2
import fnmatch
import gzip
import hashlib
import io
import json
import lzma
import os
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile
from collections import Counter, defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(TOP, "..", "shared", "corpus-extra")
MiB = 1 << 20
GiB = 1 << 30
LEVELS = ("low", "medium", "high")
RANK = {"none": -1, "low": 0, "medium": 1, "high": 2}

# Extension: (kind, the types a find of that kind may have).
EXTENSIONS = {}
for names, kind, types in (
        ("mod", "MOD", "MOD"), ("s3m", "S3M", "S3M"), ("xm", "XM", "XM"), ("it", "IT", "IT"),
        ("stm", "STM", "STM"), ("669", "669", "669"), ("mtm", "MTM", "MTM"),
        ("amf", "AMF", "AMF"), ("pac", "PAC", "PAC"), ("dsm", "DSM", "DSM"),
        ("fnk", "FNK", "FNK"), ("gdm", "GDM", "GDM"), ("far", "FAR", "FAR"),
        ("ult", "ULT", "ULT"), ("mdl", "MDL", "MDL"), ("ptm", "PTM", "PTM"),
        ("dmf", "DMF", "DMF"), ("uni", "UNI", "UNI"), ("psm", "PSM", "PSM"),
        ("ams", "AMS", "AMS"), ("mxm", "MXM", "MXM"), ("mid midi smf", "MID", "MID"),
        ("xmi", "XMI", "XMI"), ("hmp", "HMP", "HMP"), ("mus", "MUS", "MUS"),
        ("cmf", "CMF", "CMF"), ("sat", "SAT", "SAT"), ("sa2", "SA2", "SA2"),
        ("rad", "RAD", "RAD"), ("d00", "D00", "D00"), ("wav", "WAV", "WAV"),
        ("voc", "VOC", "VOC"), ("8svx svx 8sx", "8SX", "8SX"), ("aif aiff aifc", "AIF", "AIF"),
        ("sf2 sbk", "SBK", "SBK"), ("au", "AU", "AU"), ("ogg oga ogv", "OGG", "OGG"),
        ("mp3", "MP3", "MP3"), ("flac", "FLAC", "FLAC"), ("bmp dib", "BMP", "BMP"),
        ("lbm ilbm", "LBM", "LBM"), ("iff", "IFF", "LBM 8SX AIF ANM IFF"), ("scx", "SCX", "SCX"),
        ("pcx", "PCX", "PCX"), ("gif", "GIF", "GIF"), ("jpg jpeg jpe jfif", "JPG", "JPG"),
        ("png apng", "PNG", "PNG"), ("fli", "FLI", "FLI"), ("flc", "FLC", "FLC"),
        ("avi", "AVI", "AVI"), ("anm", "ANM", "ANM"), ("mov qt", "MOV", "MOV MP4"),
        ("mp4 m4a m4v 3gp", "MP4", "MP4 MOV")):
    for name in names.split():
        EXTENSIONS[name] = (kind, frozenset(types.split()))

# What file(1) says of a type's files, for the files picked by the program's own listing.
MAGIC = {
    "MOD": r"protracker|startrekker|fasttracker(?! ii)|noisetracker|soundtracker|\bmod\b",
    "S3M": r"scream ?tracker iii", "XM": r"fasttracker ii", "IT": r"impulse tracker", "MTM":
    r"multitracker", "STM": r"scream ?tracker(?! ?iii)", "ULT": r"ultratracker", "FAR": r"farandole",
    "PTM": r"poly ?tracker", "MDL": r"digitrakker", "GDM": r"general digital music",
    "MID": r"midi", "WAV": r"wave audio", "VOC": r"creative labs voice", "AU":
    r"sun/next audio", "AIF": r"aiff", "8SX": r"8svx", "OGG": r"ogg data", "MP3":
    r"mpeg adts, layer iii|audio file with id3", "FLAC": r"flac audio", "BMP": r"pc bitmap",
    "PCX": r"pcx", "GIF": r"gif image", "JPG": r"jpeg image", "PNG": r"png image", "LBM":
    r"ilbm|pbm", "AVI": r"\bavi\b", "MOV": r"quicktime", "MP4": r"iso media|mp4", "FLI":
    r"\bfli\b", "FLC": r"\bflc\b", "SBK": r"soundfont|sfbk",
}
COMPRESSED_TYPES = {"ZIP", "GZ", "ZLIB", "BZ2", "XZ", "ZST", "LZ4"}
TEXT = re.compile(r"\btext\b|\bxml\b|html|sgml|^empty$|^very short file", re.I)


def run_program(program, paths, flags):
    """The program's finds in paths, as its JSON lines, by file; a few thousand names a run."""
    by_file = defaultdict(list)
    for start in range(0, len(paths), 2000):
        # --nested: a find inside another counts too, so that no noise find hides under another.
        run = subprocess.run([program, "--list", "--json", "--all", "--nested", "-j", "8", *flags,
                              "--", *paths[start:start + 2000]],
                             capture_output=True, text=True, check=False)
        if run.returncode not in (0, 1):
            sys.exit(f"{program} failed ({run.returncode}): {run.stderr.strip()[-500:]}")
        for line in run.stdout.splitlines():
            if line.strip():
                find = json.loads(line)
                by_file[find["file"]].append(find)
    return by_file


def find_types(program):
    """The program's format labels as patterns, with the types each may stand for."""
    lines = subprocess.run([program, "--list-types"], capture_output=True, text=True,
                           check=True).stdout.splitlines()[1:]
    table = []
    for line in lines:
        words = line.split()
        if len(words) < 4:
            continue
        label = " ".join(words[2:-1])
        pattern = re.escape(label).replace(re.escape("<n>"), r"\d+")
        pattern = pattern.replace(re.escape("<TYPE>"), ".*").replace(re.escape("<TEXT>"), ".*")
        table.append((re.compile(pattern + "$"), words[0]))
    cache = {}

    def types_of(label):
        if label not in cache:
            cache[label] = frozenset(t for p, t in table if p.match(label)) or frozenset({label})
        return cache[label]
    return types_of


def magic(paths):
    """file(1)'s word on each path."""
    said = {}
    for start in range(0, len(paths), 2000):
        chunk = paths[start:start + 2000]
        run = subprocess.run(["file", "-b", "-N", "--", *chunk], capture_output=True,
                             text=True, check=False, errors="replace")
        for path, line in zip(chunk, run.stdout.splitlines()):
            said[path] = line
    return said


def regular_files(root):
    """The regular files below root (no links followed), in name order. Hidden files are left
    out: the program takes a name that starts with a dot for no file."""
    out = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.startswith("."):
                continue
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) > 0:
                out.append(path)
    return out


def installed_files(package):
    """The regular files an installed package owns, or None where it is not installed."""
    run = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True,
                         check=False)
    if run.returncode != 0:
        return None
    return sorted(p for p in run.stdout.splitlines() if os.path.isfile(p)
                  and not os.path.islink(p) and os.path.getsize(p) > 0
                  and not os.path.basename(p).startswith("."))


def packages(set_name, ci_only):
    out = []
    with open(os.path.join(HERE, "packages.tsv")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            kind, name, ci, _ = line.rstrip("\n").split("\t")
            if kind == set_name and (ci == "yes" or not ci_only):
                out.append(name)
    return out


def read_list(name):
    """A reviewed list beside this script: its rows without the comments."""
    rows = []
    with open(os.path.join(HERE, name)) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                rows.append(line.rstrip("\n").split("\t"))
    return rows


# The real set.

def own_files():
    """The committed fixtures made by real tools and the corpus, with their labels."""
    out = []
    for folder, _, files in os.walk(os.path.join(TOP, "tests")):
        if "/fixtures" not in folder:
            continue
        for name in files:
            if not name.endswith((".md", ".csv")):
                path = os.path.join(folder, name)
                out.append((os.path.relpath(path, TOP), path))
    if os.path.isdir(CORPUS):
        for path in regular_files(CORPUS):
            if not path.endswith((".md", ".tsv")):
                out.append(("corpus-extra/" + os.path.relpath(path, CORPUS), path))
    return sorted(out)


def gather_reals(program, types_of, sources):
    """The real files of sources ((label, path) pairs): by extension or by the program's own
    whole-file find, with their kinds; and what was left out, counted by why."""
    paths = [p for _, p in sources]
    label_of = {p: label for label, p in sources}
    finds = run_program(program, paths, ["-x"])
    picked, left_out = [], Counter()
    by_extension = [p for p in paths if os.path.splitext(p)[1][1:].lower() in EXTENSIONS]
    whole = {}
    for p in paths:
        if p in by_extension:
            continue
        size = os.path.getsize(p)
        for x in finds.get(p, []):
            if x["offset"] == 0 and x["length"] == size:
                whole[p] = sorted(types_of(x["format"]))[0]
                break
    said = magic(by_extension + sorted(whole))
    not_kind = [(r[0], r[2]) for r in read_list("reviewed.tsv") if r[1] == "not-kind"]
    for p in by_extension:
        kind, allowed = EXTENSIONS[os.path.splitext(p)[1][1:].lower()]
        if TEXT.search(said.get(p, "")):
            left_out[f"{kind} by extension, text to file(1)"] += 1
            continue
        if any(fnmatch.fnmatchcase(label_of[p], pattern) for pattern, _ in not_kind):
            left_out[f"{kind} by extension, of another format (reviewed.tsv)"] += 1
            continue
        # A file whose bytes file(1) names as another known format than its extension's
        # (a PNG named .jpg) is a real file of that format.
        if not re.search(MAGIC.get(kind, "^$"), said.get(p, ""), re.I):
            others = [t for t, m in MAGIC.items() if re.search(m, said.get(p, ""), re.I)]
            if len(others) == 1:
                kind, allowed = others[0], frozenset(others)
        picked.append(dict(label=label_of[p], path=p, kind=kind, allowed=allowed, by="extension"))
    for p, kind in sorted(whole.items()):
        if kind in MAGIC and re.search(MAGIC[kind], said.get(p, ""), re.I):
            picked.append(dict(label=label_of[p], path=p, kind=kind, allowed=frozenset({kind}),
                               by="listing"))
        else:
            left_out[f"{kind} by listing, not so to file(1)"] += 1
    for r in picked:
        size = os.path.getsize(r["path"])
        mine = [x for x in finds.get(r["path"], [])
                if x["offset"] == 0 and types_of(x["format"]) & r["allowed"]]
        best = max(mine, key=lambda x: (RANK[x["confidence"]], x["length"]), default=None)
        r["level"] = best["confidence"] if best else "none"
        r["whole"] = bool(best and best["length"] == size)
        if best:
            r["reason"] = best["reason"]
        else:
            other = [x for x in finds.get(r["path"], []) if x["offset"] == 0]
            r["reason"] = ("found as " + ", ".join(sorted({x["ext"] for x in other}))
                           if other else "no find at the first byte")
    return picked, left_out


# The noise set.

def random_file(path, seed, size):
    """Seeded random bytes, the same on every machine: SHAKE-256 of the seed and block number."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    with open(path, "wb") as f:
        for block in range(0, size, MiB):
            f.write(hashlib.shake_256(f"delvaro {seed} {block}".encode()).digest(
                min(MiB, size - block)))


def packed(out_dir, name, members):
    """One tar of members ((name, path) pairs) compressed three ways, and a zip of them; fixed
    times, so that the bytes are the same on every run."""
    os.makedirs(out_dir, exist_ok=True)
    made = []
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for arcname, path in members:
            info = tar.gettarinfo(path, arcname)
            info.mtime, info.uid, info.gid, info.uname, info.gname = 0, 0, 0, "", ""
            with open(path, "rb") as f:
                tar.addfile(info, f)
    data = buffer.getvalue()
    for ext, pack in (("tar.gz", lambda d: gzip.compress(d, 9, mtime=0)),
                      ("tar.xz", lzma.compress), ("tar.bz2", bz2.compress)):
        target = os.path.join(out_dir, f"{name}.{ext}")
        if not os.path.exists(target):
            with open(target, "wb") as f:
                f.write(pack(data))
        made.append(target)
    target = os.path.join(out_dir, f"{name}.zip")
    if not os.path.exists(target):
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
            for arcname, path in members:
                info = zipfile.ZipInfo(arcname, (1980, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    z.writestr(info, f.read())
    made.append(target)
    return made


def ext4_image(path, folder, mib):
    """An ext4 image of folder's files, made without mounting it (mke2fs -d); fixed UUID, hash
    seed and time so that its bytes stay the same."""
    if os.path.exists(path):
        return True
    env = dict(os.environ, E2FSPROGS_FAKE_TIME="1700000000")
    mke2fs = shutil.which("mke2fs") or "/sbin/mke2fs"
    run = subprocess.run([mke2fs, "-q", "-F", "-t", "ext4", "-U",
                          "c0ffee00-0000-4000-8000-000000000001", "-E",
                          "hash_seed=c0ffee00-0000-4000-8000-000000000002,root_owner=0:0",
                          "-d", folder, path, f"{mib}M"], env=env, capture_output=True,
                         text=True, check=False)
    if run.returncode != 0:
        print(f"ext4 image not made: {run.stderr.strip()}", file=sys.stderr)
        if os.path.exists(path):
            os.remove(path)
        return False
    return True


def fat_image(path, folder, mib, tools):
    """A FAT image of folder's files through mkfs.fat and mcopy (no mount), from the unpacked
    dosfstools and mtools."""
    if os.path.exists(path):
        return True
    mkfs = os.path.join(tools, "dosfstools", "sbin", "mkfs.fat")
    mcopy = os.path.join(tools, "mtools", "usr", "bin", "mcopy")
    if not (os.path.exists(mkfs) and os.path.exists(mcopy)):
        return False
    subprocess.run([mkfs, "-C", "-i", "c0ffee01", "-n", "NOISE", path, str(mib * 1024)],
                   check=True, capture_output=True)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", SOURCE_DATE_EPOCH="1700000000")
    for name in sorted(os.listdir(folder)):
        subprocess.run([mcopy, "-s", "-m", "-i", path, os.path.join(folder, name), "::"],
                       check=True, capture_output=True, env=env)
    return True


def image_folder(folder, groups, budget):
    """A folder of copies of the groups' files (each group's share of budget bytes, in name
    order), for the file-system images."""
    if os.path.isdir(folder):
        return folder
    os.makedirs(folder)
    for group, files in groups:
        used = 0
        for i, path in enumerate(files):
            size = os.path.getsize(path)
            if used + size > budget // len(groups):
                continue
            used += size
            target = os.path.join(folder, group, f"{i:05d}-{os.path.basename(path)[:40]}")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(path, target)
    return folder


def gunzipped(out_dir, sources):
    """The text inside the .gz files of sources, beside the compressed files themselves."""
    out = []
    for label, path in sources:
        if not path.endswith(".gz"):
            continue
        target = os.path.join(out_dir, hashlib.sha1(label.encode()).hexdigest()[:16])
        if not os.path.exists(target):
            os.makedirs(out_dir, exist_ok=True)
            try:
                with gzip.open(path) as f, open(target, "wb") as o:
                    shutil.copyfileobj(f, o)
            except (OSError, EOFError):
                continue
        out.append(("gunzip:" + label, target))
    return out


def without_media(files):
    """files ((label, path) pairs) less those of a media extension or that file(1) takes for a
    picture, sound or movie: the icons of a documentation package are no noise."""
    kept = [(label, p) for label, p in files
            if os.path.splitext(p)[1][1:].lower() not in EXTENSIONS]
    said = {}
    paths = [p for _, p in kept]
    for start in range(0, len(paths), 2000):
        chunk = paths[start:start + 2000]
        run = subprocess.run(["file", "-b", "-N", "--mime-type", "--", *chunk],
                             capture_output=True, text=True, check=False, errors="replace")
        said.update(zip(chunk, run.stdout.splitlines()))
    return [(label, p) for label, p in kept
            if not said.get(p, "").startswith(("image/", "audio/", "video/"))]


def gather_noise(work, package_files, random_mib, random_files, image_mib, tools):
    """The noise set: (label, path) pairs. package_files: (package, [(label, path)])."""
    noise = []
    os.makedirs(os.path.join(work, "random"), exist_ok=True)
    for i in range(random_files):
        path = os.path.join(work, "random", f"{i:02d}.bin")
        random_file(path, i, random_mib * MiB // random_files)
        noise.append((f"random:{i:02d}.bin", path))
    texts = []
    for package, files in package_files:
        noise += files
        noise += gunzipped(os.path.join(work, "gunzip", package), files)
        if not any(os.access(p, os.X_OK) or ".so" in p for _, p in files):
            texts.append((package, files))
    members = [(label.replace(":", "/"), path) for _, files in texts for label, path in files
               if not path.endswith(".gz")]
    # What is made from the packages' files is kept under a name of what it was made from,
    # so that a changed package list makes it anew.
    made = os.path.join(work, "made-" + hashlib.sha1(repr(
        [(label, os.path.getsize(p)) for _, files in package_files for label, p in files]
        ).encode()).hexdigest()[:12])
    for path in packed(os.path.join(made, "packed"), "text", members):
        noise.append(("packed:" + os.path.basename(path), path))
    groups = [(package, [p for _, p in files]) for package, files in package_files]
    folder = image_folder(os.path.join(made, "image-files"), groups, image_mib * MiB * 3 // 4)
    if ext4_image(os.path.join(made, "ext4.img"), folder, image_mib):
        noise.append(("image:ext4.img", os.path.join(made, "ext4.img")))
    if tools and fat_image(os.path.join(made, "fat.img"), folder, image_mib, tools):
        noise.append(("image:fat.img", os.path.join(made, "fat.img")))
    return noise


def noise_finds(program, types_of, noise):
    """Every find in the noise set, with its input's label, less the reviewed exclusions."""
    label_of = {p: label for label, p in noise}
    finds = run_program(program, [p for _, p in noise], [])
    excluded = {(r[0], int(r[1]), r[2]): r[3] for r in read_list("exclude.tsv")}
    kept, left = [], []
    for path, listing in finds.items():
        for x in listing:
            x["label"] = label_of[path]
            x["type"] = sorted(types_of(x["format"]))[0]
            # A compressed find rated high (its stream's own check verified, an archive's
            # directory matching its entries) is data that the noise really holds: a packed
            # archive, a stream in a library or an image; what it unpacks to is judged as noise
            # like the rest. One rated lower is a noise find like any other.
            if x["type"] in COMPRESSED_TYPES and x["confidence"] == "high":
                continue
            key = (x["label"], x["offset"], x["type"])
            (left if key in excluded else kept).append(x)
            if key in excluded:
                x["why"] = excluded[key]
    return kept, left


# The figures.

def per_mib(count, size):
    return count / (size / GiB) if size else 0.0


def write_table(out, reals, left_out, found, excluded, noise, sources):
    noise_bytes = sum(os.path.getsize(p) for _, p in noise)
    kinds = sorted({r["kind"] for r in reals} | {x["type"] for x in found})
    real_at = defaultdict(Counter)
    for r in reals:
        real_at[r["kind"]][r["level"]] += 1
    noise_at = defaultdict(Counter)
    for x in found:
        noise_at[x["type"]][x["confidence"]] += 1
    lines = []
    w = lines.append
    w("# Calibration")
    w("")
    w("Made by `bench/calibration/run.sh` (do not edit by hand); the lists it reads are beside it.")
    w("How far each confidence level can be trusted: the program's batch listing (`--list --json")
    w("--all --nested`, with `-x` for the real files so that 669, FLI and FLC count too) over real")
    w("files of the formats it knows and over noise that holds no media.")
    w("")
    w(f"- Real files: {len(reals)} of {len({r['kind'] for r in reals})} formats, from "
      f"{sources['real packages']} Debian packages, the test fixtures and corpus-extra. A file "
      "is picked by its extension or, without a known one, where the program finds it whole and "
      "file(1) agrees on its format. It counts at a level when a find of its kind starts at its "
      "first byte; *whole* counts those whose find is the whole file.")
    if left_out:
        w("- Left out of the real set: " + "; ".join(f"{n} {why}" for why, n in
                                                     sorted(left_out.items())) + ".")
    w(f"- Noise: {noise_bytes / GiB:.2f} GiB in {len(noise)} inputs: seeded random bytes, "
      f"the files of {sources['noise packages']} Debian packages (text in several languages and "
      "scripts, XML, translation catalogues, executables and libraries) and the text inside their "
      ".gz files, a tar of their text packed with gzip, xz and bzip2 and a zip of it, and "
      "file-system images (ext4 by `mke2fs -d`, FAT by `mkfs.fat` and `mcopy`) of their files. "
      f"Their {sources['media left out']} files of a media extension or that file(1) takes for "
      "pictures, sounds or movies are left out. Scanned without `-x`, as the program runs by "
      "default.")
    w("")
    w("## Per format")
    w("")
    w("| format | real files | high | medium | low | not found | whole | noise high | noise "
      "medium | noise low |")
    w("|---|---|---|---|---|---|---|---|---|---|")
    for k in kinds:
        c, n = real_at[k], noise_at[k]
        total = sum(c.values())
        whole = sum(1 for r in reals if r["kind"] == k and r["whole"])
        w(f"| {k} | {total} | {c['high']} | {c['medium']} | {c['low']} | {c['none']} | {whole} "
          f"| {n['high']} | {n['medium']} | {n['low']} |")
    w("")
    w("## Per level")
    w("")
    w("Precision: real files found at the level over those and the noise finds at it.")
    w("")
    w("| level | real files | noise finds | precision |")
    w("|---|---|---|---|")
    for level in ("high", "medium", "low"):
        r = sum(c[level] for c in real_at.values())
        n = sum(c[level] for c in noise_at.values())
        w(f"| {level} | {r} | {n} | {r / (r + n) if r + n else 1:.4f} |")
    default = [x for x in found if x["confidence"] in ("medium", "high")]
    r = sum(c["medium"] + c["high"] for c in real_at.values())
    w(f"| medium and up (the default) | {r} | {len(default)} | "
      f"{r / (r + len(default)) if r + len(default) else 1:.4f} |")
    w("")
    size = sum(x["length"] for x in default)
    w(f"At the default level: {per_mib(len(default), noise_bytes):.2f} noise finds per GiB of "
      f"noise (target at most 1) and {per_mib(size, noise_bytes) / MiB:.3f} MiB of would-be "
      "extracts per GiB (target at most 1).")
    w("")
    w("## Noise finds at medium and high")
    w("")
    if not default:
        w("None.")
    else:
        w("| input | offset | format | length | level | reason |")
        w("|---|---|---|---|---|---|")
        for x in sorted(default, key=lambda x: (x["label"], x["offset"])):
            w(f"| {x['label']} | {x['offset']} | {x['format']} | {x['length']} | "
              f"{x['confidence']} | {x['reason']} |")
    w("")
    low = Counter(x["type"] for x in found if x["confidence"] == "low")
    w("Low noise finds by format: " + (", ".join(f"{n} {t}" for t, n in low.most_common())
                                         or "none") + ".")
    if excluded:
        w("")
        w("Left out as real media inside a noise input (`exclude.tsv`):")
        w("")
        for x in excluded:
            w(f"- {x['label']} at {x['offset']}: {x['format']}, {x['confidence']}: {x['why']}")
    w("")
    w("## Real files not high")
    w("")
    reviewed = [r for r in read_list("reviewed.tsv") if r[1] != "not-kind"]

    def review(label):
        return next((f"{r[1]}: {r[2]}" for r in reviewed if fnmatch.fnmatchcase(label, r[0])), "")
    below = [r for r in reals if r["level"] != "high"]
    if not below:
        w("None.")
    else:
        w("The reason is the program's; *review* (`reviewed.tsv`, by hand) says where the file's "
          "own bytes are broken (*broken*), where the program does not know the variant "
          "(*miss*), or where a valid file fails one of its checks (*check*).")
        w("")
        w("| file | kind | level | reason | review |")
        w("|---|---|---|---|---|")
        # The files of one package alike in all but their names share a row.
        groups = defaultdict(list)
        for r in below:
            groups[(r["kind"], r["label"].split(":")[0], r["level"], r["reason"],
                    review(r["label"]))].append(r["label"])
        for (kind, _, level, reason, said), names in sorted(groups.items()):
            names.sort()
            where = (", ".join(names) if len(names) <= 3 else
                     f"{len(names)} files: {names[0]} ... {names[-1]}")
            w(f"| {where} | {kind} | {level} | {reason} | {said} |")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")
    return len(default), per_mib(len(default), noise_bytes), per_mib(size, noise_bytes) / MiB


def full(a):
    types_of = find_types(a.program)
    root = os.path.join(a.scratch, "root")
    real_sources = own_files()
    real_packages = [p for p in packages("real", False) if os.path.isdir(os.path.join(root, p))]
    for p in real_packages:
        base = os.path.join(root, p)
        real_sources += [(f"{p}:/" + os.path.relpath(f, base), f) for f in regular_files(base)]
    reals, left_out = gather_reals(a.program, types_of, real_sources)
    noise_packages = [p for p in packages("noise", False) if os.path.isdir(os.path.join(root, p))]
    package_files, media = [], 0
    for p in noise_packages:
        base = os.path.join(root, p)
        files = [(f"{p}:/" + os.path.relpath(f, base), f) for f in regular_files(base)]
        package_files.append((p, without_media(files)))
        media += len(files) - len(package_files[-1][1])
    noise = gather_noise(os.path.join(a.scratch, "noise"), package_files, a.random_mib,
                         max(1, a.random_mib // 128), 128, root)
    found, excluded = noise_finds(a.program, types_of, noise)
    at_default, per_gib, mib_per_gib = write_table(
        a.table, reals, left_out, found, excluded, noise,
        {"real packages": len(real_packages), "noise packages": len(noise_packages),
         "media left out": media})
    high = sum(1 for r in reals if r["level"] == "high")
    print(f"real files {len(reals)} ({len(Counter(r['kind'] for r in reals))} formats), "
          f"{high} high; noise finds {len(found)}, {at_default} at medium and up "
          f"({per_gib:.2f} per GiB, {mib_per_gib:.3f} MiB per GiB), "
          f"{sum(1 for x in found if x['confidence'] == 'high')} high; table in {a.table}")


def small(a):
    """The small set: fails on a real file below high or a high noise find that known.tsv does
    not name, and says which of its entries no longer occur."""
    types_of = find_types(a.program)
    missing, real_sources = [], own_files()
    for p in packages("real", True):
        files = installed_files(p)
        if files is None:
            missing.append(p)
        else:
            real_sources += [(f"{p}:{f}", f) for f in files]
    package_files = []
    for p in packages("noise", True):
        files = installed_files(p)
        if files is None:
            missing.append(p)
        else:
            package_files.append((p, without_media([(f"{p}:{f}", f) for f in files])))
    if missing:
        print("not installed (tools/run test installs them): " + " ".join(missing))
        if len(missing) == len(packages("real", True)) + len(packages("noise", True)):
            return 77
        if os.environ.get("DELVARO_REQUIRE_CORPUS"):
            return 1
    reals, _ = gather_reals(a.program, types_of, real_sources)
    noise = gather_noise(a.work, package_files, 64, 2, 32, None)
    found, _ = noise_finds(a.program, types_of, noise)
    known = read_list("known.tsv")
    known_real = [r for r in known if r[0] == "real"]
    known_noise = {(r[1], r[2]): r for r in known if r[0] == "noise"}
    labels = {label for label, _ in real_sources} | {label for label, _ in noise}
    failures, notes, seen = [], [], set()
    for r in reals:
        entry = next((k for k in known_real if fnmatch.fnmatchcase(r["label"], k[1])), None)
        if r["level"] == "high":
            continue
        said = f"{r['label']} ({r['kind']}, {r['level']}: {r['reason']})"
        if entry is None:
            failures.append(f"real file below high: {said}")
            continue
        seen.add(id(entry))
        if RANK[r["level"]] < RANK[entry[2]]:
            failures.append(f"real file below its known level {entry[2]}: {said}")
        elif RANK[r["level"]] > RANK[entry[2]]:
            notes.append(f"known.tsv: now {r['level']}, tighten its level: {r['label']}")
    for x in found:
        if x["confidence"] != "high":
            continue
        entry = known_noise.get((x["label"], f"{x['offset']}:{x['type']}"))
        if entry:
            seen.add(id(entry))
        else:
            failures.append(f"noise find at high: {x['label']} at {x['offset']}: {x['format']}, "
                            f"{x['length']} bytes ({x['reason']})")
    for entry in known:
        if id(entry) not in seen and any(fnmatch.fnmatchcase(label, entry[1]) for label in labels):
            notes.append(f"known.tsv: no longer occurs, trim it: {' '.join(entry[:3])}")
    high = sum(1 for r in reals if r["level"] == "high")
    print(f"small set: {len(reals)} real files ({len(Counter(r['kind'] for r in reals))} "
          f"formats), {high} high; {sum(os.path.getsize(p) for _, p in noise) / MiB:.0f} MiB of "
          f"noise, {len(found)} finds, "
          f"{sum(1 for x in found if x['confidence'] == 'high')} high")
    for line in notes + failures:
        print(line)
    return 1 if failures else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="mode", required=True)
    f = sub.add_parser("full")
    f.add_argument("--program", required=True)
    f.add_argument("--scratch", required=True)
    f.add_argument("--table", default=os.path.join(TOP, "docs", "CALIBRATION.md"))
    f.add_argument("--random-mib", type=int, default=1024)
    s = sub.add_parser("small")
    s.add_argument("--program", required=True)
    s.add_argument("--work", required=True)
    a = p.parse_args()
    if a.mode == "full":
        full(a)
        return 0
    os.makedirs(a.work, exist_ok=True)
    return small(a)


if __name__ == "__main__":
    sys.exit(main())
