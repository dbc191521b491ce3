/* render_to_wav: one song to a 16-bit stereo WAV file through the quibel C API.
 * usage: render_to_wav SONG OUT.wav [TRACK] */
#include <stdio.h>
#include <stdlib.h>

#include <quibel/quibel.h>

/* Shifting stores the lowest byte first whatever the machine's byte order, as RIFF requires: 44100
   (0xAC44) becomes 44 AC 00 00. */
static void put_u32(unsigned char* p, unsigned long v) {
    p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16); p[3] = (unsigned char)(v >> 24);
}

/* The RIFF header of `data_bytes` bytes of 16-bit stereo at `rate`. */
static void wav_header(unsigned char h[44], unsigned long rate, unsigned long data_bytes) {
    /* Chunk length 16, format 1 (PCM) and 2 channels; the zeros are filled in by the writes from
       offset 24 on, which must therefore follow the copy. */
    static const unsigned char fmt[16] = {16, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int i;
    h[0] = 'R'; h[1] = 'I'; h[2] = 'F'; h[3] = 'F';
    /* The RIFF size leaves out its own 8-byte chunk header, so 44 - 8 = 36 header bytes count. */
    put_u32(h + 4, 36 + data_bytes);
    h[8] = 'W'; h[9] = 'A'; h[10] = 'V'; h[11] = 'E';
    h[12] = 'f'; h[13] = 'm'; h[14] = 't'; h[15] = ' ';
    for (i = 0; i < 16; ++i) h[16 + i] = fmt[i];
    put_u32(h + 24, rate);
    /* Bytes per second at 4 bytes a frame: 44100 gives 176400. */
    put_u32(h + 28, rate * 4);
    h[32] = 4; h[33] = 0; h[34] = 16; h[35] = 0;
    h[36] = 'd'; h[37] = 'a'; h[38] = 't'; h[39] = 'a';
    put_u32(h + 40, data_bytes);
}

int main(int argc, char** argv) {
    quibel_settings settings = {0};
    quibel_song* song = NULL;
    quibel_info info;
    quibel_status status;
    unsigned char header[44];
    int16_t block[2 * 1024];
    unsigned long frames = 0;
    long n;
    FILE* out;

    if (argc < 3) {
        fprintf(stderr, "usage: %s SONG OUT.wav [TRACK]\n", argv[0]);
        return 2;
    }
    settings.version = QUIBEL_SETTINGS_VERSION;
    settings.sample_rate = 44100;
    /* atoi gives 0 for text that is not a number, the same as leaving the track out. */
    settings.track = argc > 3 ? atoi(argv[3]) : 0;
    status = quibel_open_file(argv[1], &settings, &song);
    if (status != QUIBEL_OK) {
        fprintf(stderr, "%s: %s (%s)\n", argv[1], quibel_status_string(status), quibel_last_error(song));
        quibel_close(song);
        return 1;
    }
    quibel_get_info(song, &info);
    fprintf(stderr, "%s: %s \"%s\" by \"%s\", %ld ms\n", argv[1], info.format, info.title, info.author,
            (long)info.duration_ms);

    out = fopen(argv[2], "wb");
    if (out == NULL) {
        quibel_close(song);
        return 1;
    }
    /* The length is unknown until the song has been rendered, so this header with a length of 0
       only holds the first 44 bytes. */
    wav_header(header, settings.sample_rate, 0);
    fwrite(header, 1, sizeof header, out);
    /* Samples in native order: little-endian on the machines this example targets. */
    while ((n = quibel_render(song, block, 1024)) > 0) {
        fwrite(block, 4, (size_t)n, out);
        frames += (unsigned long)n;
    }
    /* One second, 44100 frames, gives 176400 data bytes and a RIFF size of 176436. */
    wav_header(header, settings.sample_rate, frames * 4);
    fseek(out, 0, SEEK_SET);
    fwrite(header, 1, sizeof header, out);
    fclose(out);
    quibel_close(song);
    /* n keeps the last render result: 0 ends the song normally, while a negative value gives exit
       status 1 after the header has been completed for the frames already written. */
    return n < 0 ? 1 : 0;
}
