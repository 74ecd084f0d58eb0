"""The module's entry points with odd buffers, paths and Ctrl-C."""
import array
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import delvaro


def found(data, **options):
    return [f.as_dict() for f in delvaro.scan_bytes(data, "GAME.DAT", **options)]


def odd_buffers(data):
    """(what, a buffer, the bytes it holds in C order)."""
    spread = bytearray(2 * len(data))
    spread[::2] = data
    padded = data + bytes(-len(data) % 4)
    rows = memoryview(bytearray(padded)).cast("B", shape=[4, len(padded) // 4])
    cases = [
        ("every second byte", memoryview(spread)[::2], data),
        ("a negative stride", memoryview(data[::-1])[::-1], data),
        ("read-only", memoryview(bytearray(data)).toreadonly(), data),
        ("two dimensions", rows, padded),
        ("items of four bytes", array.array("I", padded), padded),
        ("empty", b"", b""),
        ("empty, reversed", memoryview(b"")[::-1], b""),
    ]
    try:
        import numpy
    except ImportError:
        return cases
    columns = numpy.frombuffer(padded, dtype=numpy.uint8).reshape(4, -1).T
    return cases + [("a transposed array", columns, columns.tobytes())]


def test_a_buffer_is_scanned_and_saved_as_the_bytes_it_holds(demo, tmp_path):
    path, modules = demo
    data = path.read_bytes()
    assert len(found(data)) == len(modules)
    for what, buffer, holds in odd_buffers(data):
        finds = delvaro.scan_bytes(buffer, "GAME.DAT")
        assert [f.as_dict() for f in finds] == found(holds), what
        if finds:
            saved = finds[0].save(tmp_path / "out")
            with open(saved, "rb") as f:
                assert f.read() == holds[finds[0].offset:finds[0].offset + finds[0].length], what


# A NUL ends a name for the system: scan("a\0x") scanned a, and a save into "dir\0elsewhere" took
# every name in dir as taken and spun for ever, without the interpreter lock (so in a child).
def test_paths_with_a_nul_are_refused_as_open_refuses_them(demo, tmp_path):
    path, _ = demo
    script = textwrap.dedent("""
        import sys, delvaro
        path, folder = sys.argv[1:]
        find = delvaro.scan(path)[0]
        calls = [lambda: delvaro.scan(path + "\\0x"),
                 lambda: delvaro.scan(path.encode() + b"\\0x"),
                 lambda: delvaro.scan_bytes(b"", "GAME\\0.DAT"),
                 lambda: find.save(folder + "\\0elsewhere"),
                 lambda: delvaro.scan_bytes(open(path, "rb").read())[0].save(folder + "\\0x")]
        for i, call in enumerate(calls):
            try:
                call()
                print(i, "no error")
            except ValueError as error:
                print(i, error)
    """)
    run = subprocess.run([sys.executable, "-c", script, str(path), str(tmp_path)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["%d embedded null byte" % i for i in range(5)]
    assert sorted(os.listdir(tmp_path)) == ["GAME.DAT", "manifest"]


def test_long_and_missing_paths_are_errors(demo, tmp_path):
    path, _ = demo
    find = delvaro.scan(path)[0]
    long_name = str(tmp_path / ("x" * 5000))
    for call, message in [
        (lambda: delvaro.scan(long_name), "File name too long"),
        (lambda: find.save(long_name), "File name too long"),
        (lambda: find.save(tmp_path / ("y" * 300)), "cannot create"),
    ]:
        with pytest.raises(delvaro.Error) as raised:
            call()
        assert message in str(raised.value)


# The child interrupts itself once the work is under way: the scan has read 64 MiB, the save has
# made its temporary file. SIGINT is set to Python's own handler, as a shell's background job
# starts with it ignored.
INTERRUPTED = textwrap.dedent("""
    import os, signal, sys, threading, time
    import delvaro
    signal.signal(signal.SIGINT, signal.default_int_handler)
    what, path, out = sys.argv[1:]

    def read_so_far():
        with open("/proc/self/io") as f:
            return int(f.read().split("rchar:")[1].split()[0])

    def interrupt_once(ready):
        while not ready():
            time.sleep(0.002)
        os.kill(os.getpid(), signal.SIGINT)

    if what == "scan":
        start = read_so_far()
        ready = lambda: read_so_far() - start > 64 << 20
        work = lambda: delvaro.scan(path)
    else:
        find = delvaro.scan(path, custom="DELVARO!", min_confidence="low")[0]
        assert find.length == os.path.getsize(path)
        ready = lambda: any(name.endswith(".part") for name in os.listdir(out))
        work = lambda: find.save(out)
    threading.Thread(target=interrupt_once, args=(ready,), daemon=True).start()
    try:
        work()
    except KeyboardInterrupt:
        print("interrupted")
""")


def sparse_file(path, size, head=b""):
    with open(path, "wb") as f:
        f.write(head)
        try:
            f.truncate(size)
        except OSError as error:
            pytest.skip("no sparse file of %d bytes here: %s" % (size, error))


@pytest.mark.skipif(not os.path.exists("/proc/self/io"), reason="needs /proc/self/io")
def test_ctrl_c_ends_a_scan_and_a_save_and_leaves_no_file(tmp_path):
    big = tmp_path / "BIG.IMG"
    out = tmp_path / "out"
    out.mkdir()
    # A scan of 8 TiB of holes would take hours.
    sparse_file(big, 8 << 40)
    run = subprocess.run([sys.executable, "-c", INTERRUPTED, "scan", str(big), str(out)],
                         capture_output=True, text=True, timeout=120)
    assert run.stdout == "interrupted\n", run.stderr

    # A save of 2 GiB from a file of holes, into a folder with room for it.
    size = 2 << 30
    if shutil.disk_usage(tmp_path).free < 4 * size:
        pytest.skip("too little free space for the save")
    sparse_file(big, size, b"DELVARO!")
    run = subprocess.run([sys.executable, "-c", INTERRUPTED, "save", str(big), str(out)],
                         capture_output=True, text=True, timeout=120)
    assert run.stdout == "interrupted\n", run.stderr
    assert os.listdir(out) == []
