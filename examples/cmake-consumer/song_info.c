/* song_info: what a song is, and the first second of it rendered. */
#include <stdio.h>

#include <quibel/quibel.h>

int main(int argc, char** argv) {
    quibel_song* song = NULL;
    quibel_info info;
    /* Two samples, left and right, for each of the 44100 frames requested below, since the render
       call counts frames. */
    int16_t pcm[2 * 44100];
    long frames;
    quibel_status status;

    if (argc < 2) {
        fprintf(stderr, "usage: %s SONG\n", argv[0]);
        return 2;
    }
    status = quibel_open_file(argv[1], NULL, &song);
    if (status != QUIBEL_OK) {
        /* The message is fetched through the song handle, so the close has to come after it. */
        fprintf(stderr, "%s: %s\n", argv[1], quibel_last_error(song));
        quibel_close(song);
        return 1;
    }
    quibel_get_info(song, &info);
    frames = quibel_render(song, pcm, 44100);
    printf("quibel %s: %s, %d frames at %.0f Hz, %ld ms, first second: %ld sample frames\n", quibel_version(),
           info.format, (int)info.frames, info.frame_rate, (long)info.duration_ms, frames);
    quibel_close(song);
    /* A song that yields no frames also ends with exit status 1. */
    return frames > 0 ? 0 : 1;
}
