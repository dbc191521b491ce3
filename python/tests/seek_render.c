/* seek_render: what the C API renders after one seek, as the reference the
 * Python package's seek is held to.
 * usage: seek_render SONG RATE OVERSAMPLE MS FRAMES [TRACK]
 * Writes FRAMES stereo frames (fewer at the end) of native int16 to standard output. */
#include <stdio.h>
#include <stdlib.h>

#include <quibel/quibel.h>

int main(int argc, char** argv) {
    quibel_settings settings = {0};
    quibel_song* song = NULL;
    quibel_status status;
    long left, got;
    int16_t block[2 * 4096];

    if (argc < 6) {
        fprintf(stderr, "usage: %s SONG RATE OVERSAMPLE MS FRAMES [TRACK]\n", argv[0]);
        return 2;
    }
    settings.version = QUIBEL_SETTINGS_VERSION;
    settings.sample_rate = (uint32_t)strtoul(argv[2], NULL, 10);
    settings.oversample = atoi(argv[3]);
    settings.track = argc > 6 ? atoi(argv[6]) : 0;
    status = quibel_open_file(argv[1], &settings, &song);
    if (status != QUIBEL_OK) {
        fprintf(stderr, "%s: %s\n", argv[1], quibel_last_error(song));
        quibel_close(song);
        return 1;
    }
    status = quibel_seek_ms(song, strtoll(argv[4], NULL, 10));
    if (status != QUIBEL_OK && status != QUIBEL_END) {
        fprintf(stderr, "seek: %s\n", quibel_last_error(song));
        quibel_close(song);
        return 1;
    }
    for (left = atol(argv[5]); left > 0 && status == QUIBEL_OK; left -= got) {
        got = quibel_render(song, block, left < 4096 ? (size_t)left : 4096);
        if (got <= 0) break;
        fwrite(block, 4, (size_t)got, stdout);
    }
    quibel_close(song);
    return 0;
}
