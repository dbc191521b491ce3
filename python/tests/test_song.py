"""The package against the C API and the programs: reading, blocks, seeking,
many-song files, sources, errors, threads, and the files it writes."""

from __future__ import annotations

import io
import os
import random
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest
from conftest import BUILD, REPOSITORY, SANITIZED, corpus_file, program, run_bytes

import quibel

DEMO = REPOSITORY / "examples" / "demo.psg"
# Its second song reads memory the player fills at random, seeded by the clock:
# described here, never compared sample by sample.
THREE_SONGS = REPOSITORY / "tests" / "fixtures" / "three_songs.ay"


def c_api_render(path: Path, ms: int, frames: int, rate: int = 44100, oversample: int = 2, track: int = 0) -> np.ndarray:
    """What the C API renders after quibel_seek_ms(ms), through the small C helper."""
    data = run_bytes(program("quibel_seek_render"), path, rate, oversample, ms, frames, track)
    return np.frombuffer(data, "=i2").reshape(-1, 2)


def first_difference(a: np.ndarray, b: np.ndarray) -> str:
    if a.shape != b.shape:
        return f"shapes {a.shape} and {b.shape}"
    rows = np.flatnonzero((a != b).reshape(len(a), -1).any(axis=1))
    return f"first differing frame {rows[0]}" if rows.size else "equal"


# ---- samples


@pytest.mark.parametrize("dtype", ["float32", "float64", np.float32])
def test_floats_are_the_int16_samples_over_32768(dtype: object) -> None:
    ints, rate = quibel.read(DEMO)
    floats, float_rate = quibel.read(DEMO, dtype=dtype)
    assert float_rate == rate == 44100
    assert floats.dtype == np.dtype(dtype) and floats.shape == ints.shape
    assert np.array_equal(floats, ints.astype(np.float64) / 32768)
    assert floats.min() >= -1 and floats.max() < 1


@pytest.mark.parametrize(
    "layout, always_2d, shape_tail",
    [("abc", True, (2,)), ("abc", False, (2,)), ("mono", True, (1,)), ("mono", False, ()), ("CBA", True, (2,))],
)
def test_shapes_follow_the_layout(layout: str, always_2d: bool, shape_tail: tuple) -> None:
    samples, _ = quibel.read(DEMO, layout=layout, always_2d=always_2d)
    assert samples.shape[1:] == shape_tail and len(samples) > 0


def test_layouts_move_the_channels() -> None:
    abc, _ = quibel.read(DEMO)
    cba, _ = quibel.read(DEMO, layout="cba")
    mono, _ = quibel.read(DEMO, layout="mono", always_2d=False)
    assert np.array_equal(abc[:, ::-1], cba)  # A and C swap sides, B stays in the middle
    assert np.array_equal(mono, np.trunc(abc.astype(np.float64).sum(axis=1) / 2))  # halved toward zero


@pytest.mark.parametrize("blocksize, overlap", [(1000, 0), (4096, 100), (44100, 0), (7, 6)])
@pytest.mark.parametrize("layout", ["abc", "mono"])
def test_blocks_put_together_are_one_read(blocksize: int, overlap: int, layout: str) -> None:
    whole, _ = quibel.read(DEMO, layout=layout, loops=1, fade=0.5)
    with quibel.Song(DEMO, layout=layout, loops=1, fade=0.5) as song:
        if blocksize == 7:  # one new frame a block: only the first half second
            song_blocks = [b for _, b in zip(range(22050), song.blocks(blocksize, overlap))]
        else:
            song_blocks = list(song.blocks(blocksize, overlap))
    assert all(len(b) == blocksize for b in song_blocks[:-1]) and 0 < len(song_blocks[-1]) <= blocksize
    for before, after in zip(song_blocks, song_blocks[1:]):
        assert np.array_equal(before[len(before) - overlap :], after[:overlap])
    joined = np.concatenate([song_blocks[0]] + [b[overlap:] for b in song_blocks[1:]])
    assert np.array_equal(joined, whole[: len(joined)])
    if blocksize != 7:
        assert len(joined) == len(whole)


def test_reads_of_any_size_make_the_whole() -> None:
    whole, _ = quibel.read(DEMO)
    sizes = random.Random(7).choices([1, 2, 99, 1000, 4096, 50000], k=400)
    parts = []
    with quibel.Song(DEMO) as song:
        for size in sizes:
            parts.append(song.read(size))
        parts.append(song.read())
        assert len(song.read()) == 0 and len(song.read(10)) == 0
    assert np.array_equal(np.concatenate(parts), whole)


def test_length_is_the_read_to_the_millisecond() -> None:
    for path, track in [(DEMO, 0), (THREE_SONGS, 2)]:
        with quibel.Song(path, track=track) as song:
            expected = len(song)
            got = len(song.read())
            z80 = song.info.z80
        slack = 44100 // 1000 + (got * 3 // 10000 if z80 else 0)  # Z80 code may stretch a frame
        assert expected <= got <= expected + slack, path


# ---- seeking


SEEKS = [
    pytest.param("demo", [2500], id="demo-2.5s"),
    pytest.param("demo", [0], id="demo-start"),
    pytest.param("demo", [3000, 1000], id="demo-back"),
    pytest.param("demo", [10**7], id="demo-past-the-end"),
    pytest.param("AYMD39.ay", [61234], id="ay-z80"),
    pytest.param("vt_Kroshka.pt3", [100000, 30017], id="pt3-back"),
    pytest.param("ANCOOL1.YM", [45001], id="ym"),
    pytest.param("Kurztech.ym", [20000], id="ym-effects"),
]


@pytest.mark.parametrize("name, positions", SEEKS)
def test_seek_gives_the_c_apis_samples(name: str, positions: list) -> None:
    path = DEMO if name == "demo" else corpus_file(name)
    frames = 30000
    with quibel.Song(path) as song:
        song.read(12345)  # somewhere first, as a player would be
        for ms in positions:
            song.seek(ms / 1000)
            if ms < 10**7:
                assert abs(song.tell() - ms / 1000) <= 0.0011
        got = song.read(frames)
    expected = c_api_render(path, positions[-1], frames)
    assert np.array_equal(got, expected), first_difference(got, expected)


def test_seek_refuses_a_negative_position() -> None:
    with quibel.Song(DEMO) as song:
        with pytest.raises(ValueError):
            song.seek(-1)


def test_tell_counts_what_was_read() -> None:
    with quibel.Song(DEMO, 22050) as song:
        assert song.tell() == 0
        song.read(22050 * 3)
        assert abs(song.tell() - 3) <= 0.0011


# ---- many-song files


def test_every_song_of_a_many_song_file() -> None:
    path = corpus_file("SongInLines5.ay")
    tracks = quibel.info(path).tracks
    assert len(tracks) > 1
    limit = 44100 * 20 if SANITIZED else 1 << 40
    renders = []
    for track in tracks:
        with quibel.Song(path, track=track.index) as song:
            assert song.info.track == track.index and song.info.title == track.title
            assert song.tracks == tracks
            samples = song.read(limit)
        expected = c_api_render(path, 0, limit, track=track.index)
        assert np.array_equal(samples, expected), f"song {track.index}: {first_difference(samples, expected)}"
        renders.append(samples.tobytes())
    assert len(set(renders)) == len(renders), "two songs of the file render alike"
    with pytest.raises(quibel.InvalidArgumentError, match=str(len(tracks))):
        quibel.read(path, track=len(tracks))


def test_info_describes_the_song() -> None:
    path = THREE_SONGS
    about = quibel.info(path, track=1)
    assert about.format == "AY" and about.z80 and about.track == 1
    assert all(isinstance(getattr(about, f), str) for f in ("format", "title", "author", "comment"))
    assert about.chips == 1 and about.chip in ("AY-3-8910", "YM2149") and about.clock > 0
    assert about.frames > 0 and about.frame_rate > 0 and about.seconds > 0
    assert [t.index for t in about.tracks] == list(range(len(about.tracks)))
    with quibel.Song(path, 48000, track=1) as song:
        # The seconds are of output at the song's rate: the same to a few milliseconds.
        assert [(t.index, t.title, t.frames) for t in song.tracks] == [(t.index, t.title, t.frames) for t in about.tracks]
        assert all(abs(a.seconds - b.seconds) < 0.05 for a, b in zip(song.tracks, about.tracks))
        assert song.samplerate == 48000 and song.channels == 2


def test_formats_and_version() -> None:
    rows = quibel.formats()
    assert {"PT3", "AY", "YM", "STC"} <= {r.name for r in rows}
    assert all(r.extension.startswith(".") and r.extension == r.extension.lower() for r in rows)
    assert re.fullmatch(r"\d+\.\d+\.\d+", quibel.version())


# ---- sources


def test_path_bytes_and_file_objects_give_the_same_samples() -> None:
    path = corpus_file("vt_Kroshka.pt3") if not SANITIZED else DEMO
    data = path.read_bytes()
    expected, _ = quibel.read(str(path), 22050)
    with open(path, "rb") as file:
        from_file, _ = quibel.read(file, 22050)
    sources = [path, data, bytearray(data), memoryview(data), io.BytesIO(data)]
    for source in sources:
        samples, _ = quibel.read(source, 22050)
        assert np.array_equal(samples, expected), type(source).__name__
    assert np.array_equal(from_file, expected)


# ---- errors


def c_api_error(path: Path) -> str:
    """quibel_last_error of the C API's open, as the helper prints it."""
    result = subprocess.run([str(program("quibel_seek_render")), str(path), "44100", "2", "0", "1"],
                            capture_output=True, text=True)
    assert result.returncode == 1
    return result.stderr.strip()


BAD_ARGUMENTS = [
    ({"samplerate": -44100}, quibel.InvalidArgumentError),
    ({"samplerate": 0}, quibel.InvalidArgumentError),
    ({"samplerate": 44100.5}, quibel.InvalidArgumentError),
    ({"samplerate": 10_000_000}, quibel.InvalidArgumentError),  # refused by the library for this clock
    ({"oversample": 0}, quibel.InvalidArgumentError),
    ({"track": -1}, quibel.InvalidArgumentError),
    ({"track": 1}, quibel.InvalidArgumentError),  # the library: the file holds one song
    ({"layout": "abcd"}, quibel.InvalidArgumentError),
    ({"loops": -2}, quibel.InvalidArgumentError),
    ({"fade": -1.0}, quibel.InvalidArgumentError),
    ({"max_minutes": 0}, quibel.InvalidArgumentError),
    ({"dtype": "int8"}, quibel.InvalidArgumentError),
]


@pytest.mark.parametrize("arguments, error", BAD_ARGUMENTS, ids=lambda a: str(a) if isinstance(a, dict) else "")
def test_bad_arguments_raise_value_errors(arguments: dict, error: type) -> None:
    with pytest.raises(error) as caught:
        quibel.read(DEMO, **arguments)
    assert isinstance(caught.value, ValueError) and isinstance(caught.value, quibel.Error)
    assert str(caught.value)


def test_the_librarys_message_is_carried() -> None:
    with pytest.raises(quibel.InvalidArgumentError) as caught:
        quibel.read(DEMO, 10_000_000)
    assert "10000000" in str(caught.value) and caught.value.status == 3


@pytest.mark.parametrize("seed", range(6))
def test_random_bytes_are_no_song(seed: int) -> None:
    data = random.Random(seed).randbytes(seed * 997)
    with pytest.raises(quibel.UnsupportedFormatError) as caught:
        quibel.read(data)
    assert caught.value.message.startswith("<bytes>: ") and caught.value.status == 1


def test_truncated_and_damaged_files_raise_or_play(tmp_path: Path) -> None:
    """Every cut and every damaged copy of a song either plays or raises a quibel.Error
    with the message the C API gives; nothing brings the interpreter down."""
    songs = [DEMO, THREE_SONGS] + sorted((REPOSITORY / "tests" / "fixtures").glob("*.*"))
    rng = random.Random(29)
    raised = 0
    for song in songs:
        data = song.read_bytes()
        for cut in {0, 1, 7, 16, 100, len(data) // 3, len(data) // 2, len(data) - 1}:
            variants = [data[:cut]]
            flipped = bytearray(data)
            for _ in range(8):
                flipped[rng.randrange(len(flipped))] = rng.randrange(256)
            variants.append(bytes(flipped))
            for variant in variants:
                target = tmp_path / ("cut" + song.suffix)
                target.write_bytes(variant)
                try:
                    with quibel.Song(target, 22050) as opened:
                        opened.read(22050 * 2)
                except quibel.Error as error:
                    raised += 1
                    if raised % 7 == 0:  # the message is the C API's, for a sample of them
                        assert str(error) == c_api_error(target)
    assert raised > 0


def test_damaged_file_message(tmp_path: Path) -> None:
    data = corpus_file("ANCOOL1.YM").read_bytes()
    target = tmp_path / "damaged.ym"
    target.write_bytes(data[: len(data) // 2])  # its packed data cut short
    with pytest.raises(quibel.DamagedFileError) as caught:
        quibel.read(target)
    assert str(caught.value) == c_api_error(target) and caught.value.status == 2


@pytest.mark.parametrize("where", ["folder", "missing"])
def test_unreadable_paths_raise_read_errors(tmp_path: Path, where: str) -> None:
    path = tmp_path if where == "folder" else tmp_path / "nothing.pt3"
    with pytest.raises(quibel.ReadError) as caught:
        quibel.read(path)
    assert isinstance(caught.value, OSError) and str(path) in str(caught.value)


def test_text_files_and_other_objects_are_refused() -> None:
    with open(DEMO, encoding="latin-1") as text, pytest.raises(TypeError):
        quibel.read(text)
    with pytest.raises(TypeError):
        quibel.read(12)


def test_a_closed_song_refuses_calls() -> None:
    song = quibel.Song(DEMO)
    song.close()
    song.close()
    assert song.closed
    for call in (song.read, lambda: song.seek(1), song.tell, lambda: next(song.blocks(10))):
        with pytest.raises(ValueError):
            call()


def test_library_not_found_says_where_it_looked(tmp_path: Path) -> None:
    probe = "import quibel\ntry:\n    quibel.version()\nexcept quibel.LibraryNotFoundError as e:\n    print(e)\n"
    environment = dict(os.environ, QUIBEL_LIBRARY=str(tmp_path / "libquibel.so"), PYTHONPATH=str(REPOSITORY / "python"))
    output = subprocess.run([sys.executable, "-c", probe], env=environment, capture_output=True, text=True).stdout
    if not output:
        pytest.skip("a libquibel.so is installed where the system's loader finds it")
    assert str(tmp_path / "libquibel.so") in output and "system's loader" in output and "QUIBEL_LIBRARY" in output


# ---- threads


def test_eight_threads_render_what_one_does() -> None:
    path = corpus_file("SongInLines5.ay")
    jobs = [(path, track) for track in (0, 1, 2, 3, 4, 0, 9, 10)]  # one song twice at once
    limit = 44100 * (10 if SANITIZED else 60)

    def render(job: tuple) -> bytes:
        with quibel.Song(job[0], track=job[1]) as song:
            return song.read(limit).tobytes()

    alone = [render(job) for job in jobs]
    with ThreadPoolExecutor(8) as pool:
        together = list(pool.map(render, jobs))
    assert together == alone


# ---- written files


def soundfile_or_skip() -> object:
    return pytest.importorskip("soundfile", reason="soundfile (python3-soundfile) not installed")


WRITES = [
    ("wav", []),
    ("flac", ["--loops", "1", "--fade", "3"]),
    ("ogg", ["--loops", "1", "--fade", "3"]),
    ("opus", []),
    ("wav", ["--layout", "mono", "-r", "22050"]),
    ("wav", ["--max-minutes", "0.1"]),  # cut, and faded over its last 5 seconds
    ("wav", ["--fade", "2"]),  # a song that loops fades at the end of its one pass too
]


@pytest.mark.parametrize("format, options", WRITES)
@pytest.mark.parametrize("name", ["tsd.sqt", "SongInLines5.ay"])
def test_written_files_are_convert_s_bytes(tmp_path: Path, format: str, options: list, name: str) -> None:
    soundfile_or_skip()
    path = corpus_file(name)
    track = 2 if name.endswith(".ay") else 0
    converted = tmp_path / "convert"
    subprocess.run([str(program("quibel")), "convert", "-q", "-f", format, "--track", str(track), *options,
                    "-o", str(converted), str(path)], check=True, capture_output=True)
    (expected,) = converted.iterdir()
    arguments = dict(zip(options[::2], options[1::2]))
    mine = tmp_path / expected.name
    quibel.write(
        mine, path, int(arguments["-r"]) if "-r" in arguments else None, track=track,
        loops=int(arguments.get("--loops", 0)), fade=float(arguments.get("--fade", 0)),
        layout=arguments.get("--layout", "abc"), max_minutes=float(arguments.get("--max-minutes", 60)),
    )
    assert mine.read_bytes() == expected.read_bytes()
    assert [p.name for p in tmp_path.iterdir()] in (["convert", mine.name], [mine.name, "convert"])


def test_a_written_wav_reads_back_as_read_gives(tmp_path: Path) -> None:
    soundfile = soundfile_or_skip()
    target = tmp_path / "sub" / "demo.wav"
    quibel.write(target, DEMO, 48000, loops=2, fade=1.5)
    back, rate = soundfile.read(str(target), dtype="int16")
    samples, _ = quibel.read(DEMO, 48000, loops=2, fade=1.5)
    assert rate == 48000 and np.array_equal(back, samples)


@pytest.mark.parametrize("arguments", [{"format": "aiff"}, {"samplerate": 44100, "format": "opus"}, {"quality": 0.5}])
def test_write_refuses_what_it_cannot_write(tmp_path: Path, arguments: dict) -> None:
    soundfile_or_skip()
    with pytest.raises(ValueError):
        quibel.write(tmp_path / "x.wav", DEMO, **arguments)
    assert list(tmp_path.iterdir()) == []


# ---- the command line, and the two ways of installing


def test_the_command_line(tmp_path: Path) -> None:
    soundfile_or_skip()
    environment = dict(os.environ, PYTHONPATH=str(REPOSITORY / "python"))
    shown = subprocess.run([sys.executable, "-m", "quibel", "info", str(THREE_SONGS), str(tmp_path)],
                           env=environment, capture_output=True, text=True)
    assert shown.returncode == 1 and "format: AY" in shown.stdout and "songs: " in shown.stdout
    assert str(tmp_path) in shown.stderr
    out = tmp_path / "demo.wav"
    subprocess.run([sys.executable, "-m", "quibel", "render", str(DEMO), str(out)], env=environment, check=True)
    quibel.write(tmp_path / "again.wav", DEMO)
    assert out.read_bytes() == (tmp_path / "again.wav").read_bytes()


def import_from(path_entry: Path, keep_variable: bool) -> str:
    """Imports the package found at `path_entry` in a fresh interpreter, renders the demo
    song with it, and returns the library it loaded."""
    environment = {k: v for k, v in os.environ.items() if keep_variable or k != "QUIBEL_LIBRARY"}
    environment["PYTHONPATH"] = str(path_entry)
    probe = f"import quibel; print(quibel.__file__); quibel.read({str(DEMO)!r}); print(quibel.library_path())"
    result = subprocess.run([sys.executable, "-c", probe], env=environment, capture_output=True, text=True, cwd="/")
    assert result.returncode == 0, result.stderr
    package, library = result.stdout.split("\n")[:2]
    assert Path(package).is_relative_to(path_entry)
    return library


def test_pip_installs_the_package(tmp_path: Path) -> None:
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        pytest.skip(f"pip (python3-pip) not installed for {sys.executable}")
    target = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-deps", "--no-index", "--target",
                    str(target), str(REPOSITORY / "python")], check=True, capture_output=True,
                   env=dict(os.environ, PIP_NO_CACHE_DIR="1"))
    assert not (REPOSITORY / "python" / "build").exists()
    # The build's library through the variable, as an installed one would come through the loader.
    assert import_from(target, keep_variable=True) == os.environ["QUIBEL_LIBRARY"]


def test_make_install_puts_it_where_it_finds_its_library(tmp_path: Path) -> None:
    if not (BUILD / "cmake_install.cmake").is_file():
        pytest.skip(f"no build tree at {BUILD}")
    prefix = tmp_path / "prefix"
    # cmake is no program of ours: the sanitizer runtime preloaded for the tests can hang it.
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], check=True, capture_output=True,
                   env=environment, timeout=300)
    (site,) = prefix.glob("lib/python3*/dist-packages")
    library = import_from(site, keep_variable=False)
    assert Path(library).resolve().is_relative_to(prefix.resolve())


def test_the_plot_example_draws_a_png(tmp_path: Path) -> None:
    pytest.importorskip("matplotlib", reason="matplotlib (python3-matplotlib) not installed")
    out = tmp_path / "demo.png"
    subprocess.run([sys.executable, str(REPOSITORY / "examples" / "plot_song.py"), str(DEMO), str(out),
                    "--seconds", "5", "--quibel", str(program("quibel"))], check=True, capture_output=True)
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_a_song_looping_for_ever_streams_but_has_no_end() -> None:
    path = corpus_file("tsd.sqt")
    assert quibel.info(path).loops
    with quibel.Song(path, 22050, loops=-1, max_minutes=None) as song:
        with pytest.raises(TypeError):
            len(song)
        with pytest.raises(ValueError):
            song.read()
        one_pass = len(quibel.read(path, 22050)[0])
        assert len(song.read(one_pass + 22050)) == one_pass + 22050  # on into the second pass
    with quibel.Song(path, 22050, loops=-1, max_minutes=0.05) as capped:
        samples = capped.read()
        assert len(capped) == len(samples) == 22050 * 3 and not samples[-1].any()  # cut, faded to silence
