"""Every corpus song through the package gives quibel_converter's samples."""

from __future__ import annotations

import threading

import numpy as np
import pytest
from conftest import SANITIZED, corpus_file, corpus_songs, program, run_bytes

import quibel

RATES = [pytest.param(44100, 2, id="r44100"), pytest.param(22050, 1, id="r22050")]


@pytest.mark.parametrize("rate, oversample", RATES)
@pytest.mark.parametrize("name", corpus_songs())
def test_corpus_pcm_equals_the_converters(name: str, rate: int, oversample: int) -> None:
    path = corpus_file(name)
    # The sanitizer build compares the first 20 seconds: the rest exercises nothing new.
    limit = 20 * rate if SANITIZED else -1
    converted: list = []
    command = [program("quibel_converter"), "-r", rate, "-os", oversample, path, "-"]
    reader = threading.Thread(target=lambda: converted.append(run_bytes(*command, limit=4 * limit)))
    reader.start()  # the converter runs beside the package
    try:
        with quibel.Song(path, rate, oversample=oversample, max_minutes=None) as song:
            samples = song.read(limit)
    except quibel.Error as error:
        reader.join()
        assert converted[0] == b"", f"the converter plays {name}, the package says: {error}"
        return
    reader.join()
    expected = np.frombuffer(converted[0], "<i2").reshape(-1, 2)
    assert samples.dtype == np.int16 and samples.shape[1] == 2
    assert len(samples) == len(expected), f"{name}: {len(samples)} frames, the converter {len(expected)}"
    differ = np.flatnonzero((samples != expected).any(axis=1))
    assert differ.size == 0, f"{name} at {rate} Hz differs from frame {differ[0] if differ.size else 0}"
