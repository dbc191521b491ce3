/* quibel: ZX-Spectrum AY-3-8910 / YM2149 chip music to 16-bit PCM.
 *
 * Open a song from a file or from bytes, ask what it is, render it as
 * interleaved signed 16-bit samples (native byte order), move about in it,
 * close it. Songs are independent of each other: any number may be rendered
 * at once on different threads, each song by one thread at a time. No call
 * aborts, prints or keeps global state. Strings are UTF-8.
 *
 * Time has one clock, the rendered output: a millisecond is a thousandth of a
 * second of output, sample_rate / 1000 frames. Seek, tell and duration count it.
 */
#ifndef QUIBEL_QUIBEL_H
#define QUIBEL_QUIBEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(QUIBEL_BUILDING_LIBRARY) && defined(__GNUC__)
#define QUIBEL_API __attribute__((visibility("default")))
#else
#define QUIBEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QUIBEL_VERSION_MAJOR 1
#define QUIBEL_VERSION_MINOR 0
#define QUIBEL_VERSION_PATCH 0

/* The settings layout this header describes (a zero version means this one). */
#define QUIBEL_SETTINGS_VERSION 1

/* What a call did. */
typedef enum quibel_status {
    QUIBEL_OK = 0,
    QUIBEL_NOT_A_SONG = 1,       /* no format recognises the bytes */
    QUIBEL_UNSUPPORTED = 2,      /* a known format, in a variant (or with clocks) that is not played */
    QUIBEL_BAD_ARGUMENT = 3,     /* a null pointer, a value out of range, an unknown settings version;
                                    never the fault of a file's bytes */
    QUIBEL_OUT_OF_MEMORY = 4,
    QUIBEL_IO_ERROR = 5,         /* the file could not be opened or read, or is a folder or no regular file */
    QUIBEL_END = 6               /* the song has ended (or a seek target lies beyond its end) */
} quibel_status;

/* Where the three channels sit: left, centre, right. Mono is the ABC mix folded to one channel. */
typedef enum quibel_layout {
    QUIBEL_LAYOUT_ABC = 0,
    QUIBEL_LAYOUT_ACB = 1,
    QUIBEL_LAYOUT_BAC = 2,
    QUIBEL_LAYOUT_BCA = 3,
    QUIBEL_LAYOUT_CAB = 4,
    QUIBEL_LAYOUT_CBA = 5,
    QUIBEL_LAYOUT_MONO = 6  /* one channel: (left + right) / 2 of ABC, truncated toward zero */
} quibel_layout;

/* How to play a song. All zero (or a null pointer) means the converter's defaults. */
typedef struct quibel_settings {
    uint32_t version;      /* 0 or QUIBEL_SETTINGS_VERSION */
    uint32_t sample_rate;  /* output rate in Hz; 0 = 44100 */
    int32_t oversample;    /* chip ticks per output tick factor; 0 = 2 */
    int32_t layout;        /* a quibel_layout; 0 = ABC */
    int32_t track;         /* song of a many-song file, from 0 */
    int32_t repeat;        /* -1: loop for ever; 0: one pass; N: N more times through the loop */
} quibel_settings;

/* Bits of quibel_info.flags. */
#define QUIBEL_FLAG_Z80 1u      /* the song runs Z80 code (an AY file) */
#define QUIBEL_FLAG_EFFECTS 2u  /* the song has timer effects between frames (YM digidrums, SID voices, buzzer) */

/* What a song is; strings are owned by the song, valid until quibel_close, never null. */
typedef struct quibel_info {
    const char* format;       /* short format name, such as "PT3" */
    const char* title;
    const char* author;
    const char* comment;
    const char* program;      /* where the song was taken from */
    const char* tracker;      /* what it was made with */
    int32_t frames;           /* frames of one pass */
    int32_t loop_frame;       /* frame where a repeat resumes */
    double frame_rate;        /* frames per second */
    uint32_t chip_clock;      /* Hz */
    int32_t chip_type;        /* 0 = AY-3-8910, 1 = YM2149 */
    int32_t chip_count;       /* 1, or 2 for a two-chip song */
    int32_t track;            /* the chosen song, from 0 */
    int32_t track_count;      /* songs in the file */
    int64_t duration_ms;      /* playing time for the chosen repeat, as a render to the end gives it
                                 (frames x 1000 / sample_rate, rounded down); -1 when it loops for ever.
                                 Z80 songs (QUIBEL_FLAG_Z80) count their frames as if each interrupt came
                                 on time: their code stretches each by the few T-states its last instruction
                                 runs over, so a render runs on a little longer (measured: 5 to 10 ms
                                 after 1.5 to 2.5 minutes, under 0.01%) */
    uint32_t flags;           /* QUIBEL_FLAG_* */
} quibel_info;

/* One format the library plays; quibel_formats() ends its list with a null name. */
typedef struct quibel_format {
    const char* name;       /* such as "PT3" */
    const char* extension;  /* lower case with the dot, such as ".pt3" */
} quibel_format;

typedef struct quibel_song quibel_song;

/* The library's version as "major.minor.patch". */
QUIBEL_API const char* quibel_version(void);
/* The formats, in the order their content checks run; ends with {NULL, NULL}. */
QUIBEL_API const quibel_format* quibel_formats(void);
/* A short English text for a status. */
QUIBEL_API const char* quibel_status_string(quibel_status status);

/* Opens a song from `size` bytes (copied). *song is set on failure too, for quibel_last_error:
 * close it either way (it is null only when out of memory or when `song` is null). */
QUIBEL_API quibel_status quibel_open_memory(const void* bytes, size_t size, const quibel_settings* settings,
                                            quibel_song** song);
/* Opens a song from a file; its extension decides only when no content check accepts it.
 * Only regular files are read: a folder, FIFO or device is QUIBEL_IO_ERROR, an empty file QUIBEL_NOT_A_SONG. */
QUIBEL_API quibel_status quibel_open_file(const char* path, const quibel_settings* settings, quibel_song** song);
/* Frees the song and everything it owns; a null song is ignored. */
QUIBEL_API void quibel_close(quibel_song* song);

/* Fills *info; its strings stay valid until the song is closed. */
QUIBEL_API quibel_status quibel_get_info(const quibel_song* song, quibel_info* info);
/* Renders up to `frames` sample frames (2 samples each, 1 for mono) into `out`:
 * returns the frames written, 0 once the song has ended, or a negative quibel_status
 * (-QUIBEL_BAD_ARGUMENT for a null `out` or `frames` of 0). */
QUIBEL_API long quibel_render(quibel_song* song, int16_t* out, size_t frames);
/* Changes the repeat count while playing: -1 for ever; N stops at the end once N loops in all are played. */
QUIBEL_API quibel_status quibel_set_repeat(quibel_song* song, int32_t repeat);

/* Moves to `ms` ms from the start, across repeats: the next frame rendered is frame
 * ceil(ms x sample_rate / 1000) of a straight render, and from 10 ms after it on the samples equal that
 * render's. Forward it plays on without sound: far cheaper than rendering for tracker modules and
 * register streams, but Z80 songs (QUIBEL_FLAG_Z80) still run their code, so a seek costs up to about
 * as much as rendering the span (measured: 0.2 to 0.75 of it). Back, it starts again.
 * QUIBEL_END at or past the end. */
QUIBEL_API quibel_status quibel_seek_ms(quibel_song* song, int64_t ms);
/* Moves to `frame` song frames from the start, counted across repeats: to frame / frame_rate seconds
 * of output, as quibel_seek_ms does (at the defaults the song's own frames run about 0.01% slower). */
QUIBEL_API quibel_status quibel_seek_frame(quibel_song* song, int64_t frame);
/* The position: the frames rendered (or passed by seeks) x 1000 / sample_rate, rounded down;
 * right after quibel_seek_ms(ms) it is ms (at any sample rate of 1000 Hz or more). */
QUIBEL_API quibel_status quibel_tell_ms(const quibel_song* song, int64_t* ms);

/* The detail of the song's last failure, such as "YM4! files are not supported"; "" when none.
 * Every refused call on an open song sets it; a song that failed to open keeps why. The text stays
 * valid until the next call on this song that fails, or until quibel_close. */
QUIBEL_API const char* quibel_last_error(const quibel_song* song);

#ifdef __cplusplus
}
#endif

#endif
