"""The GStreamer plugin in GStreamer's own pipelines and tools, against the
converter's bytes and the C API's samples.

Run by CTest with GST_PLUGIN_PATH at the built plugin, GST_REGISTRY at a
registry of the test's own, and the paths below in the environment."""
import array
import ctypes
import math
import os
import pathlib
import subprocess
import sys
import types

import pytest

CORPUS = pathlib.Path(os.environ.get("QUIBEL_CORPUS_DIR", ""))
CONVERTER = os.environ.get("QUIBEL_CONVERTER", "")
LIBRARY = os.environ.get("QUIBEL_LIBRARY", "")
FIXTURES = pathlib.Path(os.environ.get("QUIBEL_FIXTURES", ""))
# Sanitized builds run far slower; a hang still ends the test.
TIMEOUT = 900
RAW_CAPS = "audio/x-raw,format=S16LE,rate=44100,channels=2"


def corpus_songs():
    if not CORPUS.is_dir():
        return []
    return sorted(p for p in CORPUS.iterdir()
                  if p.is_file() and p.suffix.lower() not in (".debugay", ".md"))


def one_per_format():
    chosen = {}
    for song in corpus_songs():
        chosen.setdefault(song.suffix.lower(), song)
    return [chosen[k] for k in sorted(chosen)]


def song_params(songs):
    if not songs:
        return [pytest.param(None, marks=pytest.mark.skip(reason=f"no corpus at '{CORPUS}'"))]
    return [pytest.param(s, id=s.name) for s in songs]


def corpus_file(name):
    path = CORPUS / name
    if not path.is_file():
        pytest.skip(f"{name} is not in the corpus at '{CORPUS}'")
    return path


def run(args, timeout=TIMEOUT):
    result = subprocess.run(args, capture_output=True, text=True, errors="replace", timeout=timeout)
    assert "Sanitizer" not in result.stderr and "runtime error:" not in result.stderr, result.stderr
    return result


def launch(*pipeline):
    result = run(["gst-launch-1.0", "-q", *pipeline])
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def take(path):
    """A written file's bytes; the file goes, or a run over the corpus fills the disk."""
    data = path.read_bytes()
    path.unlink()
    return data


def converter_bytes(song, tmp_path):
    out = tmp_path / "converter.raw"
    result = run([CONVERTER, str(song), str(out)])
    assert result.returncode == 0, result.stderr
    return take(out)


# The C API through ctypes, for what the converter cannot say.
class Settings(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint32), ("sample_rate", ctypes.c_uint32),
                ("oversample", ctypes.c_int32), ("layout", ctypes.c_int32),
                ("track", ctypes.c_int32), ("repeat", ctypes.c_int32)]


class Info(ctypes.Structure):
    _fields_ = [("format", ctypes.c_char_p), ("title", ctypes.c_char_p),
                ("author", ctypes.c_char_p), ("comment", ctypes.c_char_p),
                ("program", ctypes.c_char_p), ("tracker", ctypes.c_char_p),
                ("frames", ctypes.c_int32), ("loop_frame", ctypes.c_int32),
                ("frame_rate", ctypes.c_double), ("chip_clock", ctypes.c_uint32),
                ("chip_type", ctypes.c_int32), ("chip_count", ctypes.c_int32),
                ("track", ctypes.c_int32), ("track_count", ctypes.c_int32),
                ("duration_ms", ctypes.c_int64), ("flags", ctypes.c_uint32)]


class Song:
    """One song opened through the C API."""

    def __init__(self, path, rate=44100, track=0, repeat=0):
        self.lib = ctypes.CDLL(LIBRARY)
        self.lib.quibel_open_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(Settings),
                                              ctypes.POINTER(ctypes.c_void_p)]
        self.lib.quibel_close.argtypes = [ctypes.c_void_p]
        self.lib.quibel_get_info.argtypes = [ctypes.c_void_p, ctypes.POINTER(Info)]
        self.lib.quibel_render.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
        self.lib.quibel_render.restype = ctypes.c_long
        self.lib.quibel_seek_ms.argtypes = [ctypes.c_void_p, ctypes.c_int64]
        self.lib.quibel_last_error.argtypes = [ctypes.c_void_p]
        self.lib.quibel_last_error.restype = ctypes.c_char_p
        self.handle = ctypes.c_void_p()
        settings = Settings(1, rate, 0, 0, track, repeat)
        status = self.lib.quibel_open_file(os.fsencode(path), ctypes.byref(settings),
                                           ctypes.byref(self.handle))
        assert status == 0, self.lib.quibel_last_error(self.handle)

    def info(self):
        """The song's description, copied: its texts die with the song."""
        info = Info()
        assert self.lib.quibel_get_info(self.handle, ctypes.byref(info)) == 0
        copy = {name: getattr(info, name) for name, _ in Info._fields_}
        for name, kind in Info._fields_:
            if kind is ctypes.c_char_p:
                copy[name] = copy[name].decode("utf-8")
        return types.SimpleNamespace(**copy)

    def seek_ms(self, ms):
        assert self.lib.quibel_seek_ms(self.handle, ms) == 0

    def render(self, frames=None):
        chunks, buffer = [], ctypes.create_string_buffer(4 * 8192)
        left = frames
        while left is None or left > 0:
            want = 8192 if left is None else min(8192, left)
            got = self.lib.quibel_render(self.handle, buffer, want)
            assert got >= 0
            if got == 0:
                break
            chunks.append(buffer.raw[:4 * got])
            if left is not None:
                left -= got
        return b"".join(chunks)

    def close(self):
        self.lib.quibel_close(self.handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def level_dbfs(pcm):
    samples = array.array("h")
    samples.frombytes(pcm)
    mean_square = sum(s * s for s in samples) / max(len(samples), 1)
    return 10 * math.log10(mean_square / 32768.0 ** 2) if mean_square > 0 else -math.inf


@pytest.mark.parametrize("song", song_params(corpus_songs()))
def test_decodebin_gives_the_converters_bytes(song, tmp_path):
    out = tmp_path / "decodebin.raw"
    launch("filesrc", f"location={song}", "!", "decodebin", "!", RAW_CAPS,
           "!", "filesink", f"location={out}")
    assert take(out) == converter_bytes(song, tmp_path)


@pytest.mark.parametrize("song", song_params(one_per_format()))
def test_uridecodebin_and_playbin_give_the_converters_bytes(song, tmp_path):
    expected = converter_bytes(song, tmp_path)
    uri = song.resolve().as_uri()
    via_uridecodebin = tmp_path / "uridecodebin.raw"
    launch("uridecodebin", f"uri={uri}", "!", RAW_CAPS, "!", "filesink",
           f"location={via_uridecodebin}")
    assert take(via_uridecodebin) == expected
    # playbin as a player builds it, its audio sink a file instead of a device.
    via_playbin = tmp_path / "playbin.raw"
    launch("playbin", f"uri={uri}", "video-sink=fakesink",
           f"audio-sink=capsfilter caps={RAW_CAPS} ! filesink location={via_playbin}")
    assert take(via_playbin) == expected


def discover(song):
    result = run(["gst-discoverer-1.0", "-v", str(song)])
    assert result.returncode == 0, result.stdout + result.stderr
    found = {}
    for line in result.stdout.splitlines():
        key, sep, value = line.strip().partition(": ")
        if sep and key not in found:
            found[key] = value
    return found


@pytest.mark.parametrize("song", song_params(one_per_format()))
def test_discoverer_reports_duration_title_and_artist(song):
    with Song(song) as api:
        info = api.info()
    found = discover(song)
    ms = info.duration_ms
    assert found["Duration"] == f"{ms // 3600000}:{ms // 60000 % 60:02}:{ms // 1000 % 60:02}.{ms % 1000:03}000000"
    assert found["container format"] == info.format
    assert found["encoder"] == "quibel"
    for key, text in (("title", info.title), ("artist", info.author)):
        if text:
            assert found[key] == text
        else:
            assert key not in found


def pipeline_pcm(description, seek_ns=None, frames=None):
    """The S16LE bytes an appsink gets, after an optional flushing seek."""
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    pipeline = Gst.parse_launch(description + f" ! {RAW_CAPS} ! appsink name=out sync=false")
    sink = pipeline.get_by_name("out")
    bus = pipeline.get_bus()
    pipeline.set_state(Gst.State.PAUSED)
    assert pipeline.get_state(TIMEOUT * Gst.SECOND)[0] == Gst.StateChangeReturn.SUCCESS
    if seek_ns is not None:
        assert pipeline.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE, seek_ns)
        pipeline.get_state(TIMEOUT * Gst.SECOND)
    pipeline.set_state(Gst.State.PLAYING)
    chunks, have = [], 0
    try:
        while frames is None or have < 4 * frames:
            sample = sink.emit("try-pull-sample", 10 * Gst.SECOND)
            if sample is None:
                message = bus.pop_filtered(Gst.MessageType.ERROR)
                assert message is None, message.parse_error()
                assert sink.get_property("eos"), "no sample within 10 s"
                break
            buffer = sample.get_buffer()
            chunks.append(buffer.extract_dup(0, buffer.get_size()))
            have += buffer.get_size()
    finally:
        pipeline.set_state(Gst.State.NULL)
    pcm = b"".join(chunks)
    return pcm if frames is None else pcm[:4 * frames]


@pytest.mark.parametrize("name", ["Speccy2.pt3", "AYMD39.ay", "Illusion.psg", "Enlight3.vtx", "BLUEBIRD.asc"])
def test_a_seek_to_60_s_gives_the_c_apis_samples(name):
    song = corpus_file(name)
    frames = 44100 * 5
    with Song(song) as api:
        api.seek_ms(60000)
        expected = api.render(frames)
    got = pipeline_pcm(f"filesrc location={song} ! decodebin", seek_ns=60 * 10**9, frames=frames)
    assert len(expected) == 4 * frames
    assert got == expected


def test_each_song_of_a_many_song_ay_file_plays_that_song(tmp_path):
    song = corpus_file("SongInLines5.ay")
    with Song(song) as api:
        count = api.info().track_count
        first = api.render(44100)
    assert count > 3
    for track in (1, count // 2, count - 1):
        out = tmp_path / f"track{track}.raw"
        launch("filesrc", f"location={song}", "!", "quibeldec", f"current-subsong={track}",
               "!", RAW_CAPS, "!", "filesink", f"location={out}")
        with Song(song, track=track) as api:
            expected = api.render()
            title = api.info().title
        assert take(out) == expected
        assert expected[:4 * 44100] != first
        assert title


def test_the_subsong_title_is_tagged():
    song = corpus_file("SongInLines5.ay")
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    with Song(song, track=2) as api:
        expected = api.info().title
    pipeline = Gst.parse_launch(f"filesrc location={song} ! quibeldec name=dec current-subsong=2 ! fakesink")
    pipeline.set_state(Gst.State.PAUSED)
    titles = []
    try:
        bus = pipeline.get_bus()
        while True:
            message = bus.timed_pop_filtered(10 * Gst.SECOND, Gst.MessageType.TAG | Gst.MessageType.ASYNC_DONE
                                             | Gst.MessageType.ERROR)
            assert message is not None and message.type != Gst.MessageType.ERROR
            if message.type == Gst.MessageType.ASYNC_DONE:
                break
            ok, title = message.parse_tag().get_string(Gst.TAG_TITLE)
            if ok:
                titles.append(title)
    finally:
        pipeline.set_state(Gst.State.NULL)
    assert expected in titles


def test_aymd39_is_not_silent(tmp_path):
    song = corpus_file("AYMD39.ay")
    out = tmp_path / "playbin.raw"
    launch("playbin", f"uri={song.resolve().as_uri()}", "video-sink=fakesink",
           f"audio-sink=capsfilter caps={RAW_CAPS} ! filesink location={out}")
    pcm = take(out)
    assert len(pcm) > 4 * 44100 * 60
    level = level_dbfs(pcm)
    print(f"AYMD39.ay through playbin: {len(pcm) // 4 / 44100:.1f} s at {level:.1f} dBFS RMS")
    assert level > -40.0


@pytest.mark.parametrize("caps, repeat, rate", [
    ("audio/x-raw,format=S16LE,rate=48000,channels=2", 0, 48000),
    ("audio/x-raw,format=S16LE,rate=22050,channels=2", 1, 22050),
])
def test_the_rate_downstream_asks_for_and_the_loop_count(caps, repeat, rate, tmp_path):
    song = corpus_file("Lat_mix2.pt3")
    out = tmp_path / "out.raw"
    launch("filesrc", f"location={song}", "!", "quibeldec", f"num-loops={repeat}", "!", caps,
           "!", "filesink", f"location={out}")
    with Song(song, rate=rate, repeat=repeat) as api:
        assert take(out) == api.render()


@pytest.mark.parametrize("loops", [0, 2, -1])
def test_the_duration_counts_the_loops(loops):
    song = corpus_file("Lat_mix2.pt3")
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    with Song(song, repeat=loops) as api:
        ms = api.info().duration_ms
    pipeline = Gst.parse_launch(f"filesrc location={song} ! quibeldec num-loops={loops} ! fakesink")
    try:
        pipeline.set_state(Gst.State.PAUSED)
        assert pipeline.get_state(60 * Gst.SECOND)[0] == Gst.StateChangeReturn.SUCCESS
        known, duration = pipeline.query_duration(Gst.Format.TIME)
    finally:
        pipeline.set_state(Gst.State.NULL)
    if ms < 0:
        assert not known or duration < 0
    else:
        assert known and duration == ms * Gst.MSECOND


def test_f32le_is_the_s16le_samples_scaled(tmp_path):
    song = corpus_file("Lat_mix2.pt3")
    out = tmp_path / "out.raw"
    launch("filesrc", f"location={song}", "!", "decodebin", "!",
           "audio/x-raw,format=F32LE,rate=44100,channels=2", "!", "filesink", f"location={out}")
    floats, ints = array.array("f"), array.array("h")
    floats.frombytes(take(out))
    ints.frombytes(converter_bytes(song, tmp_path))
    assert len(floats) == len(ints)
    assert all(f == i / 32768.0 for f, i in zip(floats, ints))


def damaged_ym(tmp_path):
    source = corpus_file("Scout.ym")
    data = bytearray(source.read_bytes())
    data[len(data) // 2] ^= 0xFF  # inside the packed data
    path = tmp_path / "damaged.ym"
    path.write_bytes(bytes(data))
    return path


def refusal(path):
    """The library's own text for a file it refuses."""
    lib = ctypes.CDLL(LIBRARY)
    lib.quibel_open_file.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    lib.quibel_last_error.argtypes = [ctypes.c_void_p]
    lib.quibel_last_error.restype = ctypes.c_char_p
    lib.quibel_close.argtypes = [ctypes.c_void_p]
    handle = ctypes.c_void_p()
    status = lib.quibel_open_file(os.fsencode(path), None, ctypes.byref(handle))
    text = lib.quibel_last_error(handle).decode()
    lib.quibel_close(handle)
    assert status != 0 and text
    return text


@pytest.mark.parametrize("make, refused", [
    (damaged_ym, True),
    (lambda tmp: FIXTURES / "ym4_refused.ym", True),
    (lambda tmp: (tmp / "notes.txt").write_text("Not a song, just a few words.\n" * 40) and tmp / "notes.txt", False),
    (lambda tmp: (tmp / "noise.bin").write_bytes(bytes(range(256)) * 40) and tmp / "noise.bin", False),
    (lambda tmp: (tmp / "empty.pt3").write_bytes(b"") or tmp / "empty.pt3", False),
], ids=["damaged-ym", "refused-ym", "text", "binary", "empty"])
def test_bad_input_gives_an_error_on_the_bus_and_no_crash(make, refused, tmp_path):
    path = make(tmp_path)
    says = refusal(path) if refused else None
    # In a process of its own, so that a crash is seen as one; not gst-launch-1.0,
    # which now and then waits on after an error while prerolling, plugin or none.
    for pipeline in (f"filesrc location={path} ! decodebin ! fakesink",
                     f"playbin uri={pathlib.Path(path).resolve().as_uri()} video-sink=fakesink audio-sink=fakesink"):
        result = run([sys.executable, __file__, "--first-error", pipeline], timeout=300)
        output = result.stdout + result.stderr
        assert result.returncode == 1, output  # an error, not a signal or the end
        assert output.startswith("ERROR"), output
        if says is not None:
            assert "quibeldec" in output and says in output, output


@pytest.mark.parametrize("name, bare, expected", [
    ("PITON.pt2", "module.bin", "audio/x-quibel-pt2"),   # claimed as H.264 without us
    ("sol.psm", "module.bin", "audio/x-quibel-psm"),     # claimed as H.265 without us
    ("C_IMPROV.txt", "module.bin", "audio/x-quibel-txt"),  # claimed as plain text without us
    ("AYMD39.ay", "song.bin", "audio/x-ay"),
    ("Scout.ym", "song.bin", "audio/x-quibel-ym"),
])
def test_content_decides_the_type_whatever_the_name(name, bare, expected, tmp_path):
    copy = tmp_path / bare
    copy.write_bytes(corpus_file(name).read_bytes())
    result = run(["gst-typefind-1.0", str(copy)])
    assert result.stdout.strip().endswith(expected), result.stdout + result.stderr


def test_the_extension_decides_where_no_content_check_is_sure(tmp_path):
    path = tmp_path / "damaged.ym"
    path.write_bytes(damaged_ym(tmp_path).read_bytes())
    result = run(["gst-typefind-1.0", str(path)])
    assert result.stdout.strip().endswith("audio/x-quibel-ym"), result.stdout + result.stderr
    text = tmp_path / "words.txt"
    text.write_text("Not a song, just a few words.\n" * 40)
    result = run(["gst-typefind-1.0", str(text)])
    assert result.stdout.strip().endswith("text/plain"), result.stdout + result.stderr


def test_gst_inspect_documents_the_element():
    result = run(["gst-inspect-1.0", "quibeldec"])
    assert result.returncode == 0, result.stderr
    for text in ("primary + 1", "Codec/Decoder/Audio", "audio/x-ay", "audio/x-quibel-pt3",
                 "S16LE", "F32LE", "num-loops", "current-subsong", "output-mode"):
        assert text in result.stdout
    result = run(["gst-inspect-1.0", "quibel"])
    assert result.returncode == 0, result.stderr
    assert "quibeldec" in result.stdout and "quibel-content" in result.stdout


def first_error(description):
    """The first error a pipeline posts while it plays, or None at its end."""
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    pipeline = Gst.parse_launch(description)
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(
        240 * Gst.SECOND, Gst.MessageType.ERROR | Gst.MessageType.EOS)
    assert message is not None, "neither an error nor the end within 240 s"
    if message.type != Gst.MessageType.ERROR:
        return None
    error, debug = message.parse_error()
    return f"ERROR from {message.src.get_path_string()}: {error.message}\n{debug}"


if __name__ == "__main__" and len(sys.argv) == 3 and sys.argv[1] == "--first-error":
    text = first_error(sys.argv[2])
    print(text or "no error", flush=True)
    os._exit(1 if text else 0)  # no teardown: only the error is asked about
