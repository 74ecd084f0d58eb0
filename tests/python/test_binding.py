import json
import os
import struct
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import delvaro


def listing(path, *options):
    """What `delvar --list --json` says of the file, one dict a find."""
    run = subprocess.run([os.environ["DELVARO_BINARY"], "--list", "--json", *options, str(path)],
                         capture_output=True, text=True, check=True)
    return [json.loads(line) for line in run.stdout.splitlines()]


def test_finds_are_the_listings(demo):
    path, modules = demo
    finds = delvaro.scan(path)
    assert [(f.offset, f.length, f.ext) for f in finds] == modules
    assert [f.as_dict() for f in finds] == listing(path)
    assert all(f.type and f.label == f.format and f.confidence == "high" for f in finds)


def test_ranges_that_follow_one_another_give_the_whole_scan(demo):
    path, modules = demo
    size = os.path.getsize(path)
    step = 32768
    merged = []
    for begin in range(0, size, step):
        merged += delvaro.scan(path, begin=begin, end=None if begin + step >= size else begin + step)
    assert [(f.offset, f.length, f.ext) for f in merged] == modules


def test_types_and_confidence_choose_like_the_program(demo):
    path, modules = demo
    second = modules[1]
    cases = [
        ({"types": ["mod", "xm"]}, ["-t", "mod,xm"]),
        ({"types": ["mod"], "exclude_types": True}, ["-t", "-mod"]),
        ({"min_confidence": "low"}, ["--min-confidence", "low"]),
        ({"min_confidence": "High"}, ["--min-confidence", "HIGH"]),
        ({"extended": True}, ["-x"]),
        ({"custom": "M.K.", "custom_offset": 1080}, ["--custom", "M.K.:1080"]),
        ({"window_start": modules[0][0] + 1}, ["--offset", str(modules[0][0] + 1)]),
        ({"window_start": second[0], "window_length": second[1]},
         ["--offset", str(second[0]), "--length", str(second[1])]),
    ]
    for options, words in cases:
        assert [f.as_dict() for f in delvaro.scan(path, **options)] == listing(path, *words), words


def test_the_least_confidence_is_read_in_any_case(tmp_path):
    # A MOD module whose one sample holds no data: rated medium.
    mod = bytearray(1084 + 1024)
    mod[45] = 64  # that sample's volume
    mod[950] = 1
    mod[1080:1084] = b"M.K."
    data = bytes(b"\x80" * 300 + mod + b"\x80" * 50)
    path = tmp_path / "QUIET.DAT"
    path.write_bytes(data)
    for word, kept in [("Medium", 1), ("LOW", 1), ("high", 0), (None, 1)]:
        options = {} if word is None else {"min_confidence": word}
        finds = delvaro.scan_bytes(data, "QUIET.DAT", **options)
        assert [f.confidence for f in finds] == ["medium"] * kept, word
        words = [] if word is None else ["--min-confidence", word]
        assert [f.as_dict() for f in delvaro.scan(path, **options)] == listing(path, *words), word


def test_saves_hold_the_finds_bytes_and_never_overwrite(demo, tmp_path):
    path, modules = demo
    data = path.read_bytes()
    out = tmp_path / "out"
    saved = [f.save(out) for f in delvaro.scan(path, types=["mod"])]
    again = [f.save(str(out)) for f in delvaro.scan_bytes(data, "GAME.DAT", types=["mod"])]
    expected = [data[o:o + n] for o, n, ext in modules if ext == "MOD"]
    assert expected
    assert len(set(saved + again)) == 2 * len(expected)
    for name, want in zip(saved + again, expected + expected):
        with open(name, "rb") as f:
            assert f.read() == want
    assert sorted(os.listdir(out)) == sorted(os.path.basename(n) for n in saved + again)


def test_names_that_are_not_utf8_pass_through(demo, tmp_path):
    path, modules = demo
    odd = os.path.join(os.fsencode(tmp_path), b"GAME\xff.DAT")
    with open(odd, "wb") as f:
        f.write(path.read_bytes())
    by_bytes = delvaro.scan(odd)
    by_text = delvaro.scan(os.fsdecode(odd))
    assert [f.offset for f in by_bytes] == [f.offset for f in by_text] == [m[0] for m in modules]
    assert by_text[0].file == os.fsdecode(odd)
    assert [f.as_dict() for f in by_text] == listing(os.fsdecode(odd))
    saved = by_text[0].save(tmp_path / "out")
    assert os.path.basename(os.fsencode(saved)).startswith(b"GAME\xff.DAT-")


def test_errors_carry_the_programs_messages(demo, tmp_path):
    path, _ = demo
    missing = tmp_path / "missing.dat"
    cases = [
        (lambda: delvaro.scan(missing), str(missing) + ": no such file"),
        (lambda: delvaro.scan(tmp_path), "cannot read " + str(tmp_path) + ": Is a directory"),
        (lambda: delvaro.scan(path, types=["nosuch"]), "unknown type nosuch"),
        (lambda: delvaro.scan(path, min_confidence="some"),
         "min_confidence takes high, medium or low"),
        (lambda: delvaro.scan(path, extended=True, custom="TEXT"),
         "a custom search and the extended search cannot be combined"),
        (lambda: delvaro.scan(path, custom=""), "a custom search needs a text of 1 to 255 characters"),
        (lambda: delvaro.scan(path, window_start=-1), "a window's start cannot be negative"),
    ]
    for call, message in cases:
        with pytest.raises(delvaro.Error) as raised:
            call()
        assert str(raised.value) == message


def chunk(name, body):
    """A RIFF chunk, padded to an even length."""
    return name + struct.pack("<I", len(body)) + body + b"\0" * (len(body) % 2)


def test_nested_finds_come_only_when_asked_for_with_their_host(tmp_path):
    picture = (Path(__file__).parent.parent / "detect/media/fixtures/baseline.jpg").read_bytes()
    fmt = struct.pack("<HHIIHH", 1, 1, 8000, 8000, 1, 8)
    data = (b"\x80" * 100 + chunk(b"RIFF", b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"data", picture))
            + b"\x80" * 50)
    path = tmp_path / "SOUND.DAT"
    path.write_bytes(data)
    alone = delvaro.scan_bytes(data, str(path))
    assert [(f.ext, f.inside) for f in alone] == [("WAV", None)]
    nested = delvaro.scan(path, nested=True)
    assert [(f.offset, f.ext, f.inside) for f in nested] == [(100, "WAV", None), (144, "JPG", 100)]
    assert list(nested[1].as_dict())[-1] == "inside"
    assert [f.as_dict() for f in nested] == listing(path, "--nested")
    assert [f.as_dict() for f in alone] == listing(path)


def test_threads_scan_at_once_with_the_same_finds(demo):
    path, _ = demo
    alone = [f.as_dict() for f in delvaro.scan(path)]
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: [f.as_dict() for f in delvaro.scan(path)], range(8)))
    assert all(r == alone for r in results)


def test_format_table():
    rows = delvaro.formats()
    mod = [r for r in rows if r["type"] == "MOD"]
    assert len(mod) == 1 and mod[0]["extension"] == "MOD" and mod[0]["family"] == "module"
    assert delvaro.__version__


def test_finds_inside_compressed_data_carry_their_chain_and_save_unpacked(tmp_path):
    tests = Path(__file__).parent.parent
    path = tests / "unpack/fixtures/nested.zip"
    wave = (tests / "detect/media/fixtures/float.wav").read_bytes()
    finds = delvaro.scan(path)
    assert [f.as_dict() for f in finds] == listing(path)
    inner = [f for f in finds if f.ext == "WAV"]
    assert len(inner) == 1
    assert inner[0].within == [{"offset": 0, "format": "zip", "member": "deflated.zip.gz"},
                               {"offset": 0, "format": "gzip"},
                               {"offset": 0, "format": "zip", "member": "float.wav"}]
    assert (inner[0].offset, inner[0].length) == (0, len(wave))
    with open(inner[0].save(tmp_path / "out"), "rb") as f:
        assert f.read() == wave
    from_bytes = [f for f in delvaro.scan_bytes(path.read_bytes(), "nested.zip") if f.ext == "WAV"]
    with open(from_bytes[0].save(tmp_path / "bytes"), "rb") as f:
        assert f.read() == wave
    for depth in (0, 1, 2):
        deepest = max(len(f.within) for f in delvaro.scan(path, depth=depth))
        assert deepest == depth
        assert [f.as_dict() for f in delvaro.scan(path, depth=depth)] == \
            listing(path, "--depth", str(depth))
    assert max(len(f.within) for f in delvaro.scan(path, max_unpacked=7000)) == 1

    # A member's name that is not UTF-8 (zipfile writes a placeholder, its bytes then replaced):
    # its bad bytes stand as U+FFFD, as in the program's listing.
    import zipfile
    odd = tmp_path / "odd.zip"
    with zipfile.ZipFile(odd, "w") as z:
        z.writestr("abc.wav", wave)
    odd.write_bytes(odd.read_bytes().replace(b"abc.wav", b"\xff\xfe\x80.wav"))
    named = [f for f in delvaro.scan(odd) if f.ext == "WAV"]
    assert named[0].within[0]["member"] == "\ufffd\ufffd\ufffd.wav"
    assert [f.as_dict() for f in delvaro.scan(odd)] == listing(odd)
    with pytest.raises(delvaro.Error):
        delvaro.scan(path, depth=17)
    with pytest.raises(delvaro.Error):
        delvaro.scan(path, max_ratio=0)
